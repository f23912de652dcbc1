// The capture stream: reads frames from an open capture handle on a thread of its own and keeps
// them for the capture task.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/pcap.h"

namespace vopa::capture {

using Frame = platform::CapturedFrame;

class CaptureStream {
 public:
  // How many read frames may wait for the task; the reader waits while that many do.
  static constexpr size_t kRoom = 1000;

  // Starts reading from the handle, which must stay open until stop() has returned.
  explicit CaptureStream(platform::LiveCapture& handle);
  ~CaptureStream() { stop(); }
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;

  struct Taken {
    bool woken = false;  // wake() was called
    bool ended = false;  // the library reported the end of the stream
  };
  // Waits until frames are waiting, wake() has been called or the stream has ended, and moves
  // every waiting frame into frames.
  Taken take(std::vector<Frame>& frames);
  // Ends the wait of take(), now or the next time it is called.
  void wake();
  // Marks the stream stopped and returns once the read in progress has returned and the reader
  // is gone, so the handle may be closed. Frames read until then stay for drain().
  void stop();
  // The frames still waiting.
  std::vector<Frame> drain();

 private:
  void read();

  platform::LiveCapture& handle_;
  std::mutex mutex_;
  std::condition_variable changed_;  // the task waits here for frames, the reader for room
  std::deque<Frame> frames_;
  bool stopped_ = false;
  bool ended_ = false;
  bool woken_ = false;
  bool taskWaiting_ = false;
  bool readerWaiting_ = false;
  std::thread reader_;
};

}  // namespace vopa::capture
