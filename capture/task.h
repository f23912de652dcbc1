// The capture task: records the game's traffic on one interface into its capture file until it
// is told to stop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "capture/facts.h"
#include "platform/pcap.h"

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
  // Waits until the token is delivered, at most for the given time; says whether it was.
  bool waitFor(std::chrono::milliseconds time);

 private:
  std::mutex mutex_;
  std::condition_variable delivery_;
  std::atomic<bool> delivered_{false};  // read by the task between reads, without the lock
  std::function<void()> wake_;
};

constexpr const char* kCaptureFilter = "tcp port 64717 or tcp port 64017";
constexpr int kSnapLength = 1024;
constexpr int kReadTimeoutMs = 10;

// Runs the capture task on the calling thread until its stop signal, a failed open, a failed
// file creation or the end of the capture stream. The capture file is created in the current
// folder. Frames are read in batches, each written with one write before the next read, so a
// crash loses at most the batch in hand. Failures are logged; what the task did is returned
// (the interface's description and addresses are left to the caller). The file is named by
// captureFileName(interfaceName, copy).
// The interface's state is looked at once a second and when a read fails: the second it was
// first seen down or gone is counted from `origin` (the window's start), and a gone interface ends
// the task. bufferBytes is the kernel buffer asked for, 0 for Pacing::kBufferBytes.
CaptureFacts capturePackets(const std::string& interfaceName, StopSignal& stop, int copy = 1,
                            std::chrono::steady_clock::time_point origin =
                                std::chrono::steady_clock::now(),
                            int bufferBytes = 0);

// Says on the console, never in the run log, how many frames the capture library dropped for want
// of buffer room, when it dropped any; the task does so once as it ends.
void tellBufferLoss(const CaptureFacts& facts);

// The capture library's cause of a failure, in the capture's own terms.
CaptureFailureCause causeOf(platform::CaptureFailure failure);

}  // namespace vopa::capture
