// What the environment report found, as plain facts for the run's summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vopa::netenv {

// How one diagnostic tool ended.
enum class ToolOutcome {
  Finished,       // it ended by itself (see exitStatus)
  NotFound,
  Refused,        // not started: found in the current folder, or a host it must not be given
  Killed,         // killed after the limit
  FailedToStart,
  Signaled,       // ended by a signal (POSIX)
  Failed,         // its output or its end could not be collected
};
// "finished", "not found", "refused", "killed after the limit", "failed to start", "ended by a
// signal", "failed".
const char* toText(ToolOutcome outcome);

struct CommandFacts {
  std::string commandLine;  // program and arguments as run, blank-separated, made visible
  ToolOutcome outcome = ToolOutcome::Finished;
  std::optional<int64_t> exitStatus;  // when it finished
  double seconds = 0;                 // from start to end
  uint64_t outputBytes = 0;
  std::string error;  // as logged in the failure entry; empty when it finished with status 0
};

struct ReportFacts {
  std::vector<CommandFacts> commands;     // in the order nslookup, ping, route trace
  std::string publicAddress;              // as reported (trimmed, made visible), empty when none
  std::string publicAddressError;  // why no answer or only part of one arrived; empty when whole
  // What kind of address the service reported (see addressKind): "none" until it is read.
  std::string publicAddressKind = "none";
  std::optional<double> pingLossPercent;  // read off the echo tool's statistics, when it has them
  // The echo tool's round trips in milliseconds, when its statistics give them.
  std::optional<double> pingMinMs, pingMeanMs, pingMaxMs;
  // The route trace: hop lines it printed, and the address its last hop line names, if any.
  int traceHops = 0;
  std::string traceLastAddress;
  // The route trace's last hop is the server: one of its addresses, or its name as given.
  bool traceReachedServer = false;
  // This run opened the report file (created it, or on Windows appended to one it could not
  // remove) and wrote to it as far as writing went; false when it could not be opened.
  bool fileOpened = false;
};

}  // namespace vopa::netenv
