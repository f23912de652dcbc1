#include "path/monitor.h"

#include <algorithm>
#include <cmath>

#include "path/mtu.h"
#include "path/reading.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace vopa::path {

namespace {
using Clock = std::chrono::steady_clock;
using platform::EchoOutcome;
using platform::EchoResult;

// A look at the stop flag and the deadline at least this often, so a stop is never kept waiting.
constexpr std::chrono::milliseconds kSlice{50};

double ms(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A probe's tag: a number of its own above the time-to-live, so the watch can tell which of a
// hop's probes are still in flight.
uint64_t tagOf(uint64_t serial, int ttl) { return serial << 8 | static_cast<uint64_t>(ttl); }
int ttlOf(uint64_t tag) { return static_cast<int>(tag & 0xff); }
}  // namespace

// Running figures of one hop: Welford's mean and variance, so nothing grows with the window.
struct PathMonitor::Hop {
  std::vector<AddressCount> addresses;
  uint64_t sent = 0, received = 0, unreachable = 0, late = 0;
  uint64_t timed = 0;
  double mean = 0, m2 = 0, best = 0, worst = 0, last = 0;
  double changes = 0;  // the sum of the differences between answers in a row, for the jitter
  struct Second {
    int64_t second;
    uint64_t sent = 0, received = 0, timed = 0;
    double sum = 0, squares = 0, min = 0, max = 0, last = 0;
    double changes = 0;  // of the hop's answers in a row whose later answer is this second's
    uint64_t changed = 0;
  };
  std::vector<Second> seconds;  // in order of second, at most kMaxSeconds

  // The second a probe sent then belongs to; null before the origin or past the limit.
  Second* secondOf(int64_t second) {
    if (second < 0 || second >= kMaxSeconds) return nullptr;
    auto it = std::lower_bound(seconds.begin(), seconds.end(), second,
                               [](const Second& x, int64_t v) { return x.second < v; });
    if (it == seconds.end() || it->second != second) it = seconds.insert(it, Second{second});
    return &*it;
  }
  std::vector<HopSecond> secondFacts() const {
    std::vector<HopSecond> out;
    for (const Second& s : seconds) {
      HopSecond h{s.second, s.sent, s.received, {}, {}};
      if (s.timed > 0) {
        const double n = static_cast<double>(s.timed), average = s.sum / n;
        h.meanMs = average;
        h.maxMs = s.max;
        h.minMs = s.min;
        h.lastMs = s.last;
        h.stdDevMs = std::sqrt(std::max(s.squares / n - average * average, 0.0));
      }
      h.jitterSumMs = s.changes;
      h.jitterCount = s.changed;
      out.push_back(h);
    }
    return out;
  }

  void add(double rtt) {
    if (timed > 0) changes += std::abs(rtt - last);
    ++timed;
    double delta = rtt - mean;
    mean += delta / static_cast<double>(timed);
    m2 += delta * (rtt - mean);
    best = timed == 1 ? rtt : std::min(best, rtt);
    worst = timed == 1 ? rtt : std::max(worst, rtt);
    last = rtt;
  }
  RttFacts rtt() const {
    RttFacts f;
    if (timed == 0) return f;
    f.bestMs = best;
    f.meanMs = mean;
    f.worstMs = worst;
    f.lastMs = last;
    f.stdDevMs = std::sqrt(m2 / static_cast<double>(timed));
    if (timed > 1) f.jitterMs = changes / static_cast<double>(timed - 1);
    return f;
  }
};

PathMonitor::PathMonitor(PathSchedule schedule) : schedule_(std::move(schedule)) {
  hops_.resize(kMaxHops);
}

PathMonitor::~PathMonitor() { stop(); }

void PathMonitor::start(const std::string& target, Clock::time_point deadline,
                        std::optional<Clock::time_point> origin) {
  std::lock_guard lock(mutex_);
  if (started_) return;
  started_ = true;
  target_ = target;
  facts_.target = target;
  startedAt_ = Clock::now();
  origin_ = origin.value_or(startedAt_);
  if (!parseIpv4(target)) {
    facts_.error = format("the path to %s could not be watched: it is not an IPv4 address",
                          visibleText(target));
    facts_.mtu.error = facts_.error;
    return;
  }
  watching_ = true;
  if (Error err = platform::startThread(watcher_, [this, deadline] { watch(deadline); });
      !err.empty()) {
    facts_.error = err;
    watching_ = false;
    return;
  }
  if (schedule_.probeMtu) {
    mtuRunning_ = true;
    if (Error err = platform::startThread(mtu_, [this, deadline] { probeMtu(deadline); });
        !err.empty()) {
      facts_.mtu.error = err;
      mtuRunning_ = false;
    }
  }
}

void PathMonitor::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  if (mtu_.joinable()) mtu_.join();
}

void PathMonitor::waitForEnd() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return !watching_ && !mtuRunning_; });
}

int PathMonitor::hopLimit() const { return targetTtl_ > 0 ? targetTtl_ : kMaxHops; }

void PathMonitor::watch(Clock::time_point deadline) {
  platform::OpenedProber opened = schedule_.open();
  auto finish = [&] {
    std::lock_guard lock(mutex_);
    facts_.watchedSeconds = std::chrono::duration<double>(Clock::now() - startedAt_).count();
    watching_ = false;
    wake_.notify_all();
  };
  if (!opened.prober) {
    std::lock_guard lock(mutex_);
    facts_.error = opened.error;
    watching_ = false;
    wake_.notify_all();
    return;
  }
  platform::EchoProber& prober = *opened.prober;
  // Each round sends one probe per hop, hop 1 first, spread evenly over the interval; the
  // spacing is fixed at the round's start from the hops known then.
  Clock::time_point roundStart = Clock::now();
  int ttl = 1;
  int roundHops = kMaxHops;
  Clock::time_point nextSend = roundStart;
  uint64_t serial = 0;
  std::vector<std::pair<uint64_t, Clock::time_point>> inFlight;  // tag, sent; in order of sending
  auto take = [&](std::chrono::milliseconds wait) {
    for (const EchoResult& r : prober.collect(wait)) {
      auto it = std::find_if(inFlight.begin(), inFlight.end(),
                             [&](const auto& f) { return f.first == r.tag; });
      Clock::time_point sent = Clock::now() - r.rtt;
      if (it != inFlight.end()) {
        sent = it->second;
        inFlight.erase(it);
      }
      account(r, sent);
    }
  };
  while (!stopping_) {
    Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    // A probe is sent only when its answer can still come before the deadline, so every probe
    // sent is counted and the last seconds do not favour the answered ones.
    const bool maySend = now + schedule_.limit <= deadline;
    if (maySend && now >= nextSend) {
      int limit;
      {
        std::lock_guard lock(mutex_);
        limit = hopLimit();
      }
      if (ttl > limit) {
        roundStart += schedule_.interval;
        // A round that fell far behind (a suspended computer) starts afresh rather than
        // sending the missed rounds in a burst.
        if (roundStart + schedule_.interval < now) roundStart = now;
        ttl = 1;
        roundHops = limit;
        nextSend = roundStart;
        continue;
      }
      platform::EchoRequest request;
      request.target = target_;
      request.ttl = ttl;
      request.payload = kPayloadBytes;
      // The prober waits out the late limit; the watch tells a late answer by its time.
      request.limit = schedule_.lateLimit;
      uint64_t tag = tagOf(++serial, ttl);
      inFlight.emplace_back(tag, Clock::now());
      prober.send(tag, request);
      nextSend = roundStart + schedule_.interval * ttl / roundHops;
      ++ttl;
    }
    Clock::time_point until = std::min(deadline, now + kSlice);
    if (maySend) until = std::min(until, nextSend);
    if (prober.pending() == 0) {
      // Nothing in flight, so the prober would not wait: the stop may wake this wait instead.
      std::unique_lock lock(mutex_);
      wake_.wait_until(lock, until, [this] { return stopping_.load(); });
      continue;
    }
    take(std::chrono::ceil<std::chrono::milliseconds>(std::max(until - now, Clock::duration(0))));
  }
  // Answers that came while the watch was busy are counted before the rest is judged.
  take(std::chrono::milliseconds(0));
  settle(inFlight);
  finish();
}

void PathMonitor::settle(const std::vector<std::pair<uint64_t, Clock::time_point>>& inFlight) {
  const Clock::time_point now = Clock::now();
  for (const auto& [tag, sent] : inFlight) {
    const auto waited = now - sent;
    if (waited <= schedule_.limit) continue;  // its answer may come in time yet
    {
      // A hop that has answered this late before may still answer this probe: not counted, so
      // the end of the window does not read a late hop's answers as loss.
      std::lock_guard lock(mutex_);
      const int ttl = ttlOf(tag);
      if (ttl < 1 || ttl > kMaxHops) continue;
      const Hop& hop = hops_[ttl - 1];
      if (hop.timed > 0 && ms(waited) <= hop.worst) continue;
    }
    EchoResult lost;
    lost.tag = tag;
    lost.outcome = EchoOutcome::TimedOut;
    lost.rtt = waited;
    account(lost, sent);
  }
}

void PathMonitor::account(const EchoResult& r, Clock::time_point sent) {
  std::lock_guard lock(mutex_);
  int ttl = ttlOf(r.tag);
  if (ttl < 1 || ttl > hopLimit()) return;  // beyond the target, found meanwhile
  const auto fromOrigin = sent - origin_;
  if (r.outcome == EchoOutcome::Error) {
    if (firstProbeError_.empty()) firstProbeError_ = r.error;
    ++facts_.unsentProbes;
    if (facts_.unsentReason.empty()) facts_.unsentReason = r.error;
    return;
  }
  if (r.outcome == EchoOutcome::NoRoute) {
    if (firstProbeError_.empty()) firstProbeError_ = r.error;
    ++facts_.noRouteProbes;
    const int64_t s = fromOrigin < Clock::duration(0) ? 0 : fromOrigin / std::chrono::seconds(1);
    if (!facts_.noRouteFromSecond) facts_.noRouteFromSecond = s;
    facts_.noRouteToSecond = std::max(s, facts_.noRouteToSecond.value_or(s));
    return;
  }
  Hop& hop = hops_[ttl - 1];
  ++hop.sent;
  Hop::Second* second =
      fromOrigin < Clock::duration(0) ? nullptr : hop.secondOf(fromOrigin / schedule_.bucket);
  if (second) ++second->sent;
  if (r.outcome == EchoOutcome::TimedOut) return;
  ++hop.received;
  const double rtt = ms(r.rtt);
  if (second) {
    ++second->received;
    ++second->timed;
    second->sum += rtt;
    second->squares += rtt * rtt;
    second->min = second->timed == 1 ? rtt : std::min(second->min, rtt);
    second->max = second->timed == 1 ? rtt : std::max(second->max, rtt);
    second->last = rtt;
    if (hop.timed > 0) {
      second->changes += std::abs(rtt - hop.last);
      ++second->changed;
    }
  }
  if (r.outcome == EchoOutcome::Unreachable) ++hop.unreachable;
  if (r.rtt > schedule_.limit) ++hop.late;
  if (!r.from.empty()) {
    auto it = std::find_if(hop.addresses.begin(), hop.addresses.end(),
                           [&](const AddressCount& a) { return a.address == r.from; });
    if (it == hop.addresses.end()) {
      hop.addresses.push_back({r.from, 1});
    } else {
      ++it->answers;
    }
  }
  hop.add(rtt);
  if (r.outcome == EchoOutcome::Reply && r.from == target_) {
    if (targetTtl_ == 0 || ttl < targetTtl_) targetTtl_ = ttl;
  }
}

void PathMonitor::probeMtu(Clock::time_point deadline) {
  platform::OpenedProber opened = schedule_.open();
  MtuFacts found;
  if (!opened.prober) {
    found.error = opened.error;
  } else {
    platform::EchoProber& prober = *opened.prober;
    auto echo = [&](int bytes, std::chrono::milliseconds limit) {
      platform::EchoRequest request;
      request.target = target_;
      request.payload = static_cast<size_t>(bytes - 28);  // IP and ICMP headers
      request.dontFragment = true;
      request.limit = limit;
      return platform::sendEcho(prober, request, &stopping_);
    };
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    found = findPathMtu(echo, schedule_.mtuLimit, std::min(schedule_.mtuBudget, left));
    if (stopping_) found = MtuFacts{};  // cut short: what it found proves nothing
  }
  std::lock_guard lock(mutex_);
  facts_.mtu = found;
  mtuRunning_ = false;
  wake_.notify_all();
}

PathFacts PathMonitor::results() const {
  std::lock_guard lock(mutex_);
  PathFacts f = facts_;
  if (f.error.empty() && !firstProbeError_.empty() && targetTtl_ == 0) {
    bool anyAnswer = std::any_of(hops_.begin(), hops_.end(),
                                 [](const Hop& h) { return h.received > 0; });
    if (!anyAnswer) f.error = firstProbeError_;
  }
  // Up to the target, or up to the last hop that ever answered when it never did; hop 1 alone
  // when nothing answered, so its unanswered probes are seen second by second.
  int last = targetTtl_;
  if (last == 0) {
    for (int t = kMaxHops; t >= 1 && last == 0; --t)
      if (hops_[t - 1].received > 0) last = t;
    if (last == 0 && hops_[0].sent > 0) last = 1;
  }
  for (const Hop& h : hops_) f.probesSent += h.sent;
  for (int t = 1; t <= last; ++t) {
    const Hop& h = hops_[t - 1];
    HopFacts hop;
    hop.ttl = t;
    hop.addresses = h.addresses;
    hop.sent = h.sent;
    hop.received = h.received;
    hop.unreachable = h.unreachable;
    hop.late = h.late;
    if (h.sent > 0) hop.lossPct = 100.0 * static_cast<double>(h.sent - h.received) / h.sent;
    hop.rtt = h.rtt();
    hop.isTarget = t == targetTtl_;
    hop.seconds = h.secondFacts();
    f.hops.push_back(hop);
  }
  f.targetAnswered = targetTtl_ > 0;
  if (f.targetAnswered) {
    const HopFacts& t = f.hops.back();
    f.targetSent = t.sent;
    f.targetReceived = t.received;
    f.targetLossPct = t.lossPct;
    f.targetRtt = t.rtt;
  }
  f.reading = readPath(f);
  return f;
}

PathProgress PathMonitor::progress() const {
  PathProgress p;
  {
    std::lock_guard lock(mutex_);
    p.watching = watching_;
    for (const Hop& h : hops_) p.answers += h.received;
  }
  PathFacts f = results();
  p.hops = static_cast<int>(f.hops.size());
  p.targetAnswered = f.targetAnswered;
  p.targetLossPct = f.targetLossPct;
  return p;
}

}  // namespace vopa::path
