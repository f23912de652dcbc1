#include "server/latency.h"
#include "platform/thread.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

#include "platform/stats.h"

namespace vopa::server {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

HandshakeStats handshakeStats(const std::vector<double>& ms) {
  HandshakeStats s;
  if (ms.empty()) return s;
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  s.minMs = sorted.front();
  s.maxMs = sorted.back();
  s.meanMs = std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(n);
  const platform::Spread spread = platform::medianAndP95(sorted);
  s.medianMs = spread.median;
  s.p95Ms = spread.p95;
  if (n >= 2) {
    double sum = 0;
    for (size_t i = 1; i < n; ++i) sum += std::fabs(ms[i] - ms[i - 1]);
    s.jitterMs = sum / static_cast<double>(n - 1);
  }
  return s;
}

int synResendsFromTime(double ms, double typicalMs) {
  // The wait before the n-th resend: 1 s, 3 s, 7 s, ... A handshake lasts seconds at most, so the
  // bound only keeps a nonsense time from looping long.
  auto step = [](int n) { return kFirstSynResendMs * (std::exp2(n) - 1); };
  int n = 0;
  while (n < 16 && ms >= step(n + 1) && ms >= typicalMs + (step(n) + step(n + 1)) / 2) ++n;
  return n;
}

namespace {

// The typical handshake time of a series, against which the steps are read: the median of the
// handshakes that ended before any SYN could have been resent, else of all of them.
double typicalTime(const std::vector<double>& times) {
  std::vector<double> early;
  std::copy_if(times.begin(), times.end(), std::back_inserter(early),
               [](double ms) { return ms < kFirstSynResendMs; });
  return platform::medianAndP95(early.empty() ? times : early).median;
}

}  // namespace

LatencyFacts summarizeLatency(const std::string& address,
                              const std::vector<LatencyAttempt>& attempts) {
  LatencyFacts f;
  f.address = address;
  std::vector<double> times;
  for (const LatencyAttempt& a : attempts) {
    if (a.localPort != 0) f.localPorts.push_back(a.localPort);
    if (!a.counted) continue;
    ++f.attempts;
    if (a.startedS && *a.startedS >= 0)
      f.attemptSeconds.push_back(static_cast<int64_t>(std::floor(*a.startedS)));
    switch (a.outcome) {
      case ConnectClass::Connected:
        ++f.successes;
        times.push_back(a.ms);
        break;
      case ConnectClass::Refused:
        ++f.refused;
        break;
      case ConnectClass::TimedOut:
        ++f.timedOut;
        break;
      case ConnectClass::Unreachable:
        ++f.unreachable;
        break;
      case ConnectClass::Other:
      case ConnectClass::NotProbed:  // never an attempt's outcome: the series counts attempts made
        ++f.other;
        break;
    }
    if (!a.error.empty() && std::find(f.errors.begin(), f.errors.end(), a.error) == f.errors.end())
      f.errors.push_back(a.error);
  }
  static_cast<HandshakeStats&>(f) = handshakeStats(times);

  const double typical = typicalTime(times);
  std::vector<double> clean;
  for (const LatencyAttempt& a : attempts) {
    if (!a.counted || a.outcome != ConnectClass::Connected) continue;
    f.synResendsEstimated += !a.synResends.has_value();
    const int resends = a.synResends.value_or(synResendsFromTime(a.ms, typical));
    f.synResends += resends;
    if (resends > 0) {
      ++f.lostFirstPackets;
    } else {
      clean.push_back(a.ms);
    }
  }
  f.withoutLoss = handshakeStats(clean);
  return f;
}

LatencySeries::LatencySeries(std::vector<std::string> addresses, int64_t port,
                             LatencySchedule schedule)
    : addresses_(std::move(addresses)), port_(port), schedule_(std::move(schedule)) {
  if (addresses_.size() > kLatencyAddresses) addresses_.resize(kLatencyAddresses);
  attempts_.resize(addresses_.size());
  startErrors_.resize(addresses_.size());
}

LatencySeries::~LatencySeries() { stop(); }

void LatencySeries::start(Clock::time_point until, std::optional<Clock::time_point> origin) {
  if (started_) return;
  started_ = true;
  origin_ = origin;
  if (!usablePort(port_)) return;
  for (size_t i = 0; i < addresses_.size(); ++i) {
    std::thread worker;
    // An address whose series cannot run says why in its figures; the others still run.
    if (Error err = platform::startThread(worker, [this, i, until] { run(i, until); });
        !err.empty()) {
      std::lock_guard lock(mutex_);
      startErrors_[i] = err;
      continue;
    }
    threads_.push_back(std::move(worker));
  }
}

void LatencySeries::stop() {
  {
    // Raised under the lock, so a thread between its check and its wait cannot miss the wake.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  waitForEnd();
}

void LatencySeries::waitForEnd() {
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

std::vector<LatencyFacts> LatencySeries::results() const {
  std::lock_guard lock(mutex_);
  std::vector<LatencyFacts> out;
  for (size_t i = 0; i < addresses_.size(); ++i) {
    out.push_back(summarizeLatency(addresses_[i], attempts_[i]));
    if (!startErrors_[i].empty()) out.back().errors.push_back(startErrors_[i]);
  }
  return out;
}

void LatencySeries::run(size_t index, Clock::time_point until) {
  const std::string& address = addresses_[index];
  Clock::time_point next = Clock::now();
  for (int i = 0; i < schedule_.maxAttempts; ++i) {
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_until(lock, std::min(next, until), [this] { return stopping_.load(); }))
        return;
    }
    const Clock::time_point now = Clock::now();
    if (now >= until) return;
    std::optional<double> startedS;
    if (origin_) startedS = std::chrono::duration<double>(now - *origin_).count();
    // The attempt's own limit, shortened where the end comes first.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    const bool shortened = left < schedule_.limit;
    platform::ConnectAttempt a = schedule_.connect(address, static_cast<uint16_t>(port_),
                                                   shortened ? left : schedule_.limit, &stopping_);
    // An attempt cut short by the end of the window says nothing about the network; only its
    // local port is kept.
    const bool cut = a.outcome == platform::ConnectOutcome::Cancelled ||
                     (shortened && a.outcome == platform::ConnectOutcome::TimedOut);
    {
      std::lock_guard lock(mutex_);
      attempts_[index].push_back({connectClass(a.outcome),
                                  std::chrono::duration<double, std::milli>(a.elapsed).count(),
                                  a.error, a.localPort, !cut, a.synResends, startedS});
    }
    if (cut) return;
    // Starts stay at least an interval apart; one that ran late is not made up for by a burst.
    next = std::max(next + schedule_.interval, Clock::now());
  }
}

}  // namespace vopa::server
