// What the environment report found, as plain facts for the run's summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vopa::netenv {

struct CommandFacts {
  std::string commandLine;  // program and arguments as run, blank-separated, made visible
  // "finished" (see exitStatus), "not found", "refused" (not started: found in the current
  // folder, or a host the tools must not be given), "killed after the limit", "failed to start",
  // and, rarely, "ended by a signal" (POSIX) or "failed" (its output or its end could not be
  // collected).
  std::string outcome;
  std::optional<int64_t> exitStatus;  // when it finished
  double seconds = 0;                 // from start to end
  uint64_t outputBytes = 0;
  std::string error;  // as logged in the failure entry; empty when it finished with status 0
};

struct ReportFacts {
  std::vector<CommandFacts> commands;     // in the order nslookup, ping, route trace
  std::string publicAddress;              // as reported (trimmed, made visible), empty when none
  std::string publicAddressError;  // why no answer or only part of one arrived; empty when whole
  std::optional<double> pingLossPercent;  // read off the echo tool's statistics, when it has them
  // The echo tool's round trips in milliseconds, when its statistics give them.
  std::optional<double> pingMinMs, pingMeanMs, pingMaxMs;
  // The route trace: hop lines it printed, and the address its last hop line names, if any.
  int traceHops = 0;
  std::string traceLastAddress;
  // This run opened the report file (created it, or on Windows appended to one it could not
  // remove) and wrote to it as far as writing went; false when it could not be opened.
  bool fileOpened = false;
};

}  // namespace vopa::netenv
