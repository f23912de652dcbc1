// The game-port latency series: during the window, one fresh TCP handshake every 2 seconds to
// each address that accepted the probe, timed, so the path to the game port is measured in the
// game's own protocol rather than by ICMP echo, which networks often filter or deprioritise.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "server/facts.h"
#include "server/probe.h"

namespace vopa::server {

// One handshake of the series.
struct LatencyAttempt {
  ConnectClass outcome = ConnectClass::Other;
  double ms = 0;           // from the start of connect to the outcome
  std::string error;       // empty when connected
  uint16_t localPort = 0;  // 0 when no socket got one
  // False for a handshake that the end cut short: it says nothing about the network and is not
  // counted, but its frames may be in the captures all the same.
  bool counted = true;
  // The SYNs the system sent again, when it says (see platform::ConnectAttempt::synResends).
  std::optional<int> synResends{};
  // When it started, in seconds from the series' origin; empty without one.
  std::optional<double> startedS{};
};

// Statistics of handshake times in milliseconds, given in the order they were made. All are
// empty without any time; jitter needs two. The median of an even count is the mean of the two
// middle values; p95 is the nearest-rank percentile: the value at rank ceil(0.95 * n) of the
// sorted times (so the maximum up to 19 times, the second largest from 20 to 39).
HandshakeStats handshakeStats(const std::vector<double>& ms);

// Both systems send an unanswered SYN again 1 s after it. Windows then waits 2 s more, doubling
// each time, so a handshake that lost n first packets waits 1 + 2 + ... + 2^(n-1) s before its
// answer; that is the schedule read below. Linux from 6.x waits 1 s for each of its first few
// resends instead (net.ipv4.tcp_syn_linear_timeouts), which that reading undercounts from the
// second resend on; the first, and so every lost first packet, reads the same. Linux counts its
// own resends on the socket anyway: the steps serve where the system does not count.
inline constexpr double kFirstSynResendMs = 1000;

// The SYNs sent again during a connected handshake of `ms`, read from those steps where the system
// did not count them, given the series' typical time (the median of its handshakes that ended
// before the first resend, else of all). A handshake lost n when it took at least the n-th step's
// wait (no answer to a SYN can come before it was sent) and was nearer the typical time after n
// steps than after n - 1: a network whose every handshake takes most of a second is slow, and
// does not read as loss.
int synResendsFromTime(double ms, double typicalMs);

// The facts of one address from its attempts in the order they were made: counts per class, the
// distinct error texts in order of first appearance, the statistics over the connected attempts
// and over those that lost no first packet, the lost first packets (the system's count, else the
// one read from the time's steps), the local port of every attempt that had one and the second
// each counted attempt started in.
LatencyFacts summarizeLatency(const std::string& address,
                              const std::vector<LatencyAttempt>& attempts);

// How often and how long; the defaults are the product's values. Tests shorten them and may
// wrap the connector to watch the attempts.
struct LatencySchedule {
  std::chrono::milliseconds interval{2000};  // between the starts of two attempts to one address
  std::chrono::milliseconds limit{kProbeLimit};  // for one handshake, as the probe's
  int maxAttempts = 50;                          // per address
  Connector connect = platform::connectTcpTimed;
};

// The series over the given addresses (dotted decimal, at most kLatencyAddresses) and port. Every
// method is called from one thread, the one that owns the series. Each
// address has a thread of its own, so a time-out on one never delays the others' cadence; an
// attempt that runs past the interval is followed at once by the next. Nothing is logged. A port
// outside 1..65535 makes no attempt.
class LatencySeries {
 public:
  LatencySeries(std::vector<std::string> addresses, int64_t port, LatencySchedule schedule = {});
  ~LatencySeries();  // stops
  LatencySeries(const LatencySeries&) = delete;
  LatencySeries& operator=(const LatencySeries&) = delete;

  // Starts the threads; a second call does nothing. No attempt starts at or after `until`, and
  // one still pending then is cut short and, like a cancelled one, not counted: the window's
  // timer can bound the series without the caller having to wake up for it.
  // The attempts' start times count from `origin` (the window's start) when given.
  void start(
      std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max(),
      std::optional<std::chrono::steady_clock::time_point> origin = std::nullopt);
  // Ends the series at once: a pending handshake is cancelled (and not counted), a wait for the
  // next attempt ends, and the threads are joined. Safe to call more than once, or never started.
  void stop();
  // Blocks until every address has made its attempts or the series was stopped.
  void waitForEnd();
  // The facts per address in the order given; may be called at any time.
  std::vector<LatencyFacts> results() const;

 private:
  void run(size_t index, std::chrono::steady_clock::time_point until);

  std::optional<std::chrono::steady_clock::time_point> origin_;
  std::vector<std::string> addresses_;
  int64_t port_;
  LatencySchedule schedule_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::vector<LatencyAttempt>> attempts_;  // per address, under mutex_
  std::vector<Error> startErrors_;  // per address: why its series could not start, under mutex_
  std::vector<std::thread> threads_;
  bool started_ = false;
};

}  // namespace vopa::server
