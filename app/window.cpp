/*
 * Ends a timed wait at a deadline or an interrupt: the handler sets a flag under the mutex and
 * wakes the waiter. The other methods measure from what start stores, so it must run first.
 */
#include "app/window.h"

#include "platform/interrupt.h"

namespace vopa::app {

void Window::start(std::chrono::steady_clock::duration length) {
  platform::takeOverInterrupts([this] {
    std::lock_guard lock(mutex_);
    interrupted_ = true;  // one pending interrupt is enough; more change nothing
    changed_.notify_all();
  });
  started_ = std::chrono::steady_clock::now();
  startedWallNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  deadline_ = started_ + length;
}

bool Window::waitForEnd() {
  std::unique_lock lock(mutex_);
  // The predicate lets an interrupt noted before the wait end it at once; past the deadline the
  // result is false even with the flag set.
  return changed_.wait_until(lock, deadline_, [this] { return interrupted_; }) &&
         std::chrono::steady_clock::now() < deadline_;
}

int64_t Window::wallAheadNs() const {
  using std::chrono::nanoseconds;
  const int64_t steady =
      std::chrono::duration_cast<nanoseconds>(std::chrono::steady_clock::now() - started_).count();
  const int64_t wall =
      std::chrono::duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
      startedWallNs_;
  // Negative after a step back: 7 s wall against 10 s steady gives -3,000,000,000.
  return wall - steady;
}

double Window::secondsSinceStart() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

}  // namespace vopa::app
