// The capture task: records the game's traffic on one interface into its capture file until it
// is told to stop.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace vopa::capture {

// The stop token of one capture task. Delivering it more than once, or to a task that has
// already ended, changes nothing.
class StopSignal {
 public:
  void deliver();
  bool delivered() const;
  // The task's side: wake runs when the token is delivered (at once if it already was), until the
  // task replaces it with an empty function.
  void onDeliver(std::function<void()> wake);

 private:
  mutable std::mutex mutex_;
  bool delivered_ = false;
  std::function<void()> wake_;
};

constexpr const char* kCaptureFilter = "tcp port 64717 or tcp port 64017";
constexpr int kSnapLength = 1024;
constexpr int kReadTimeoutMs = 10;

// Runs the capture task on the calling thread until its stop signal, a failed open or a failed
// file creation. The capture file is created in the current folder. Failures are logged; nothing
// is returned.
void capturePackets(const std::string& interfaceName, StopSignal& stop);

}  // namespace vopa::capture
