// Everything one run found, gathered from the subsystems' plain facts: what the summary writes
// and what the findings read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/facts.h"
#include "analysis/run_traffic.h"
#include "capture/facts.h"
#include "facts/game.h"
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
  // Local time with UTC offset: the program's start, and the run's end, stamped by the run's one
  // ending before anything is concluded or written from the facts.
  std::string start, end;
  int64_t windowSeconds = 0;  // the window's fixed length
  double windowLastedSeconds = 0;  // from the announcement to the end of the window
  bool endedByInterrupt = false;   // Ctrl+C or Ctrl+Break ended the window
  // When the handshake series started and ended: it stops with the environment report.
  std::string seriesStart, seriesEnd;
  // The window's start on the wall clock (milliseconds since 1970 UTC; 0 when the window never
  // started) and the local time's offset from UTC then, in minutes: what turns a second of the
  // window into the clock time a person reads.
  int64_t startedUnixMs = 0;
  int utcOffsetMinutes = 0;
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
  // The port as the descriptor wrote it (ServerRecord::portText); empty when not known.
  std::string portText{};
};

// One interface's capture as the run knows it: what the task did and, when its file was kept and
// read back after the window, what that reading found.
struct CaptureRecord : capture::CaptureFacts {
  CaptureRecord() = default;
  CaptureRecord(capture::CaptureFacts task) : capture::CaptureFacts(std::move(task)) {}
  // The game's own TCP connections in the file; the run's own handshake probes are marked
  // (ConnectionFacts::probe) and never the game's.
  std::optional<analysis::CaptureHealth> health;
  // Its connections told apart once the file is read (tellGameApart); empty without health.
  GameView game{};
};

// The game's view of every capture together.
struct GameTotals {
  uint64_t connections = 0;  // the game's connections in every capture read
  uint64_t refused = 0;      // the game's attempts that the server's port refused at the handshake
  OwnHandshakes own;         // the run's own handshakes in every capture read
};

// One hop's probes in one second of the window.
struct ProbeSecond {
  uint64_t sent = 0, received = 0;
  std::optional<double> meanMs, maxMs;
};

// What happened in one second of the window, from the window's start (the watch's steady clock
// and the captures' wall clock both counted from it).
struct TimelineSecond {
  int64_t second = 0;
  // The path watch's probes of the game server (empty when it never answered), of hop 1, and of
  // the hop where loss starts (the first answering hop showing it; empty without loss).
  std::optional<ProbeSecond> server, firstHop, lossHop;
  // The game's connections together.
  uint64_t gameBytesToServer = 0, gameBytesFromServer = 0;
  uint64_t gameResent = 0, gameMissing = 0;
  std::optional<double> gameMaxRttMs;
  bool gameFreeze = false;
  int handshakes = 0;  // of the handshake series, started this second
  std::optional<capture::LoadSecond> load;  // the route interface's traffic, when read
};

struct RunFacts {
  ProgramFacts program;
  WindowFacts window;
  DescriptorFacts descriptor;
  server::ResolutionFacts resolution;
  std::vector<server::ProbeFact> probes;
  std::vector<server::LatencyFacts> latency;
  std::string captureListError;  // why no interface could be listed, if so
  capture::CaptureFailureCause captureListCause = capture::CaptureFailureCause::None;
  // Listed interfaces not captured on, so the run's capture memory stays bounded.
  std::vector<capture::LeftOutInterface> captureLeftOut;
  std::vector<CaptureRecord> captures;
  netenv::ReportFacts report;
  std::string sendFile;  // the zip archive of the run's files to send to support, if written
  std::optional<server::Verdict> verdict;  // empty when the run ended before the probes
  path::PathFacts path;
  std::string pathTargetError;  // why no path was watched: no address to watch
  link::LinkFacts link;  // the interface that carries the route to the game server
  capture::InterfaceLoadFacts load;  // the traffic of the interface toward the game server
  GameTotals gameTotals;  // from every capture's game view (tellGameApart)
  // Second by second over the window (at most its length); the hop lossHop figures are of.
  std::vector<TimelineSecond> timeline;
  std::optional<int> timelineLossTtl;
};

// Every capture's game view (CaptureRecord::game) from its health, and their totals: done once,
// when the captures have been read back, before the timeline, the findings and the renderers,
// which all read them.
void tellGameApart(RunFacts& facts);

// What the run tells a reading of its captures (analysis::readAsTheRun): the local ports of the
// handshake series and of the port probes, and every address the server resolved to or was
// probed at, on the descriptor's port. vopa-pcap-health reads the same from summary.json.
analysis::RunTraffic runTraffic(const RunFacts& facts);

// The timeline of the run's facts: one entry per second of the window as it lasted (at most its
// fixed length, and never past kMaxTimelineSeconds), with the figures each subsystem kept per
// second; the game's seconds are those of each capture's game view (tellGameApart first).
inline constexpr int64_t kMaxTimelineSeconds = 600;
void buildTimeline(RunFacts& facts);

// A timeline of one capture's game connections alone, from its second 0 to the last second any
// of them kept (at most kMaxTimelineSeconds); empty when none kept seconds.
std::vector<TimelineSecond> captureTimeline(const analysis::CaptureHealth& health, const GameView& view);

}  // namespace vopa::facts
