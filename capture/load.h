// The traffic counters of the interface that carries the route to the game server, read once a second during the
// window, so a run can tell the seconds when this computer was busy with other traffic.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "capture/facts.h"
#include "platform/counters.h"

namespace vopa::capture {

// Seconds kept at most: a window of 120 seconds and room for a long one, never more.
inline constexpr size_t kMaxLoadSeconds = 600;

// Reads the counters every interval from the origin until the deadline or the stop, in a thread
// of its own, and keeps what passed between two readings as the earlier one's second. Nothing is
// logged. A reading that fails is a gap; the first failure is kept in the facts.
class LoadSampler {
 public:
  using Reader = std::function<platform::ReadCounters(const platform::RouteInterface&)>;
  explicit LoadSampler(std::chrono::milliseconds interval = std::chrono::seconds(1),
                       Reader read = platform::readCounters);
  ~LoadSampler();  // stops
  LoadSampler(const LoadSampler&) = delete;
  LoadSampler& operator=(const LoadSampler&) = delete;

  // Starts sampling the interface the route goes out of, whose link speed (when the system
  // reports one) the facts carry beside its seconds; a route that could not be found (its error
  // set) is kept in the facts and nothing is sampled. A second call does nothing.
  void start(const platform::RouteInterface& route, std::optional<uint64_t> speedBps,
             std::chrono::steady_clock::time_point origin,
             std::chrono::steady_clock::time_point deadline);
  // Ends the sampling and joins the thread; safe to call more than once, or never started.
  void stop();
  InterfaceLoadFacts results() const;

 private:
  void sample(std::chrono::steady_clock::time_point origin,
              std::chrono::steady_clock::time_point deadline);

  std::chrono::milliseconds interval_;
  Reader read_;
  platform::RouteInterface route_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool started_ = false, stopping_ = false;
  InterfaceLoadFacts facts_;  // under mutex_
  std::thread thread_;
};

}  // namespace vopa::capture
