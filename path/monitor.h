// Watching the path to the game server for the whole window, hop by hop, with ICMP echoes of
// rising time-to-live (as mtr, WinMTR or pathping do), and its MTU once at the start.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "path/facts.h"
#include "platform/icmp.h"

namespace vopa::path {

inline constexpr int kMaxHops = 30;
inline constexpr size_t kPayloadBytes = 56;
// A hop keeps at most this many seconds of figures: the window and room for a long one.
inline constexpr int64_t kMaxSeconds = 600;

// How often and how long; the defaults are the product's values. Tests shorten them and may hand
// in their own prober.
struct PathSchedule {
  std::chrono::milliseconds interval{1000};  // between two probes of one hop
  std::chrono::milliseconds limit{2000};     // an answer after this is late
  // How long a probe waits for a late answer; without one by then it is lost. The probes of the
  // next rounds leave meanwhile, so a hop that answers late is still probed once per interval.
  std::chrono::milliseconds lateLimit{10000};
  std::chrono::milliseconds mtuLimit{1000};  // how long one MTU probe waits
  std::chrono::milliseconds mtuBudget{10000};  // for the whole MTU probe
  bool probeMtu = true;
  // The length of a second of the hops' per-second figures (HopFacts::seconds).
  std::chrono::milliseconds bucket{1000};
  std::function<platform::OpenedProber()> open = platform::openEchoProber;
};

// Where the watch stands, for a status line.
struct PathProgress {
  bool watching = false;          // started, not yet ended
  int hops = 0;                   // hops known so far (up to the target once it answered)
  bool targetAnswered = false;
  std::optional<double> targetLossPct;
  uint64_t answers = 0;  // answers from every hop so far
};

// From start until the deadline (never past it) the hops up to the target, found by sending with
// time-to-live 1 to kMaxHops and stopping at the lowest at which the target itself answers, are
// probed once per interval each, their probes spread over the interval. An answer after the
// schedule's limit and within its late limit counts as an answer, and as late. At the deadline or
// the stop a probe still waiting is not counted while it is within the limit, or within the
// slowest answer its hop has given; past both it is lost. Nothing is logged. Every method may be
// called from any thread.
class PathMonitor {
 public:
  explicit PathMonitor(PathSchedule schedule = {});
  ~PathMonitor();  // stops
  PathMonitor(const PathMonitor&) = delete;
  PathMonitor& operator=(const PathMonitor&) = delete;

  // Starts watching the IPv4 address (dotted decimal) in threads of its own; a second call does
  // nothing. A target that is not an IPv4 address, or a computer where echoes cannot be sent,
  // ends the watch at once with the reason in the facts' error.
  // The hops' seconds count from `origin` (the window's start; the start of the watch when not
  // given), by the time each probe was sent.
  void start(const std::string& target, std::chrono::steady_clock::time_point deadline,
             std::optional<std::chrono::steady_clock::time_point> origin = std::nullopt);
  // Ends the watch at once, whatever is pending, and joins the threads. Safe to call more than
  // once, or never started.
  void stop();
  // Blocks until the watch and the MTU probe have ended (at the deadline at the latest).
  void waitForEnd();
  // The facts so far (complete after the end); may be called at any time.
  PathFacts results() const;
  PathProgress progress() const;

 private:
  struct Hop;
  void watch(std::chrono::steady_clock::time_point deadline);
  void probeMtu(std::chrono::steady_clock::time_point deadline);
  void account(const platform::EchoResult& r, std::chrono::steady_clock::time_point sent);
  // The probes sent whose outcome never came, at the end of the watch (see above).
  void settle(const std::vector<std::pair<uint64_t, std::chrono::steady_clock::time_point>>&
                  inFlight);
  int hopLimit() const;  // under mutex_

  PathSchedule schedule_;
  std::string target_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // Under mutex_:
  std::vector<Hop> hops_;  // index ttl - 1, kMaxHops of them
  int targetTtl_ = 0;      // the lowest time-to-live at which the target answered; 0 before
  PathFacts facts_;        // target, error, watched time and MTU; hops filled by results()
  std::string firstProbeError_;  // the first probe that could not be sent, if any
  bool watching_ = false, mtuRunning_ = false;
  std::chrono::steady_clock::time_point startedAt_, origin_;
  std::thread watcher_, mtu_;
  bool started_ = false;
};

}  // namespace vopa::path
