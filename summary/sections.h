// The summary's sections that come from one subsystem each, kept out of summary.cpp so each reads
// on its own: never included outside summary/.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "facts/run.h"
#include "findings/finding.h"

namespace vopa::summary::detail {

using nlohmann::ordered_json;
using findings::FindingId;

// null for an empty optional, else the value; figures rounded to what they mean.
ordered_json orNull(const std::optional<double>& v, int decimals = 3);
// null for an empty optional, else the value as it is (counts, whole figures).
template <typename T>
ordered_json orNull(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json();
}
ordered_json textOrNull(const std::string& s);
// The closing lines as they are written, and the findings that explain what they show: a
// finding's pair appears once, either among the leading ones or beside its figures.
struct Closing {
  explicit Closing(const std::vector<findings::Finding>& all) : found(all) {}
  const std::vector<findings::Finding>& found;
  std::vector<std::string> lines;
  std::set<findings::FindingId> shown;  // the findings already among the lines

  void add(std::string zh, std::string en);
  void add(const findings::Finding& finding);
  // Adds the first finding with one of the ids unless it is already shown.
  void explain(std::initializer_list<findings::FindingId> ids);
};

// The path to the game server: target, hops, where the loss starts, the MTU.
ordered_json pathJson(const facts::RunFacts& f);
// One or two console pairs about the path (Traditional Chinese, then English).
void pathLines(const facts::RunFacts& f, Closing& out);

// The local link that carries the route to the game server, and the other active interfaces.
ordered_json linkJson(const facts::RunFacts& f);

// The game's connections read back from the captures, the run's own probes apart, and what each
// file's reading found.
ordered_json connectionsJson(const facts::RunFacts& f);
// The capture file's frames that belong to the game, and to the run's own probes; empty when the
// file was not read back.
struct FrameSplit {
  uint64_t game = 0, own = 0;
};
std::optional<FrameSplit> frameSplit(const facts::CaptureRecord& c);
// A console pair about the game's own connection, or the finding that none was seen.
void connectionLines(const facts::RunFacts& f, Closing& out);

}  // namespace vopa::summary::detail
