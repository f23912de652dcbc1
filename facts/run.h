// Everything one run found, gathered from the subsystems' plain facts: what the summary writes
// and what the findings read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/facts.h"
#include "capture/facts.h"
#include "link/facts.h"
#include "netenv/facts.h"
#include "path/facts.h"
#include "server/facts.h"

namespace vopa::facts {

struct ProgramFacts {
  std::string version;  // project version and commit
  std::string build;    // "Windows" or "Linux"
  std::string operatingSystem;
  std::string captureLibrary;  // the library's version text, or "not loaded"
};

struct WindowFacts {
  std::string start, end;     // local time with UTC offset, from the program's start to the summary
  int64_t windowSeconds = 0;  // the window's fixed length
  double windowLastedSeconds = 0;  // from the announcement to the end of the window
  bool endedByInterrupt = false;   // Ctrl+C or Ctrl+Break ended the window
  // When the handshake series started and ended: it stops with the environment report.
  std::string seriesStart, seriesEnd;
};

enum class DescriptorOutcome {
  Fetched,
  Failed,  // the run ended there
};
// "fetched", "failed".
inline const char* toText(DescriptorOutcome outcome) {
  return outcome == DescriptorOutcome::Failed ? "failed" : "fetched";
}

struct DescriptorFacts {
  std::string url;  // the address fetched, without any proxy's credentials
  std::string proxy;  // the proxy that carried the requests, without credentials; empty for none
  DescriptorOutcome outcome = DescriptorOutcome::Fetched;
  std::string host;
  int64_t port = 0;
  std::string error;  // why the descriptor could not be fetched or used
  // With Failed: what the run checked while it paused, to tell the cause.
  std::optional<server::DescriptorChecks> checks{};
};

// One interface's capture as the run knows it: what the task did and, when its file was kept and
// read back after the window, what that reading found.
struct CaptureRecord : capture::CaptureFacts {
  CaptureRecord() = default;
  CaptureRecord(capture::CaptureFacts task) : capture::CaptureFacts(std::move(task)) {}
  // The game's own TCP connections in the file; the run's own handshake probes are marked
  // (ConnectionFacts::probe) and never the game's.
  std::optional<analysis::CaptureHealth> health;
};

struct RunFacts {
  ProgramFacts program;
  WindowFacts window;
  DescriptorFacts descriptor;
  server::ResolutionFacts resolution;
  std::vector<server::ProbeFact> probes;
  std::vector<server::LatencyFacts> latency;
  std::string captureListError;  // why no interface could be listed, if so
  std::vector<CaptureRecord> captures;
  netenv::ReportFacts report;
  std::string sendFile;  // the zip archive of the run's files to send to support, if written
  std::optional<server::Verdict> verdict;  // empty when the run ended before the probes
  path::PathFacts path;
  std::string pathTargetError;  // why no path was watched: no address to watch
  link::LinkFacts link;  // the interface that carries the route to the game server
};

}  // namespace vopa::facts
