#include "capture/load.h"

#include <optional>

#include "platform/thread.h"

namespace vopa::capture {

using Clock = std::chrono::steady_clock;

LoadSampler::LoadSampler(std::chrono::milliseconds interval, Reader read)
    : interval_(interval), read_(std::move(read)) {}

LoadSampler::~LoadSampler() { stop(); }

void LoadSampler::start(const platform::RouteInterface& route, std::optional<uint64_t> speedBps,
                        Clock::time_point origin, Clock::time_point deadline) {
  std::lock_guard lock(mutex_);
  if (started_) return;
  started_ = true;
  route_ = route;
  facts_.interfaceName = route.name;
  facts_.speedBps = speedBps;
  if (!route.error.empty()) {
    facts_.error = route.error;
    return;
  }
  if (Error err = platform::startThread(thread_, [this, origin, deadline] { sample(origin, deadline); });
      !err.empty())
    facts_.error = err;
}

void LoadSampler::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

InterfaceLoadFacts LoadSampler::results() const {
  std::lock_guard lock(mutex_);
  return facts_;
}

void LoadSampler::sample(Clock::time_point origin, Clock::time_point deadline) {
  std::optional<std::pair<int64_t, platform::InterfaceCounters>> previous;
  for (int64_t step = 0;; ++step) {
    const Clock::time_point at = origin + interval_ * step;
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_until(lock, at, [this] { return stopping_; })) return;
    }
    const Clock::time_point now = Clock::now();
    if (now > deadline) return;
    // A computer that was suspended or a thread held up skips the steps it missed rather than
    // reading in a burst; the second is the one the reading was due in.
    if (now >= at + interval_) {
      step = (now - origin) / interval_;
      previous.reset();
    }
    platform::ReadCounters read = read_(route_);
    std::lock_guard lock(mutex_);
    if (!read.error.empty()) {
      if (facts_.error.empty()) facts_.error = read.error;
      previous.reset();
      continue;
    }
    const platform::InterfaceCounters& c = read.counters;
    if (previous) {
      const platform::InterfaceCounters& p = previous->second;
      // Counters that went back were reset (the interface came back, a 32-bit counter wrapped):
      // that second's traffic is not known.
      const bool forward = c.bytesIn >= p.bytesIn && c.bytesOut >= p.bytesOut &&
                           c.packetsIn >= p.packetsIn && c.packetsOut >= p.packetsOut;
      if (forward && facts_.seconds.size() < kMaxLoadSeconds) {
        facts_.seconds.push_back({previous->first, c.bytesIn - p.bytesIn, c.bytesOut - p.bytesOut,
                                  c.packetsIn - p.packetsIn, c.packetsOut - p.packetsOut});
      }
    }
    previous.emplace(step, c);
  }
}

}  // namespace vopa::capture
