// vopa-fleet's commands (ingest, report, sql, generate) behind one entry that tests call too.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vopa::fleet {

struct Output {
  std::function<void(std::string_view)> write;  // standard output
  bool terminal = false;                          // it is a terminal: a progress line is shown
};

// The exit status: 0 done, 1 done with files skipped, 2 a usage or store error.
int runFleet(const std::vector<std::string>& args, const Output& out);

}  // namespace vopa::fleet
