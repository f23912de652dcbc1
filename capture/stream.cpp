#include "capture/stream.h"

#include <chrono>
#include <system_error>

#include "app/runlog.h"

namespace vopa::capture {

CaptureStream::CaptureStream(platform::LiveCapture& handle) : handle_(handle) {
  try {
    reader_ = std::thread([this] { read(); });
  } catch (const std::system_error& e) {
    // Without a reader nothing can be recorded: the stream counts as ended, so the task ends.
    ended_ = true;
    runlog::log("無法記錄數據: %v", e.what());
    runlog::log("Can not record network data: %v", e.what());
  }
}

void CaptureStream::read() {
  Frame frame;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
    }
    // Only this thread calls the library on the handle, and stop() waits for it to be gone, so
    // the handle is never closed under a read.
    platform::ReadResult result = handle_.next(frame);
    if (result == platform::ReadResult::Timeout) continue;
    if (result == platform::ReadResult::Error) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    std::unique_lock lock(mutex_);
    if (result == platform::ReadResult::End) {
      ended_ = true;
      changed_.notify_all();
      return;
    }
    // A frame already read is kept even when the stream is being stopped: the task writes it.
    while (frames_.size() >= kRoom && !stopped_) {
      readerWaiting_ = true;
      changed_.wait(lock);
      readerWaiting_ = false;
    }
    frames_.push_back(std::move(frame));
    frame = Frame();
    // Waking the task costs a system call; it is needed only when the task sleeps.
    if (taskWaiting_) changed_.notify_all();
  }
}

CaptureStream::Taken CaptureStream::take(std::vector<Frame>& frames) {
  std::unique_lock lock(mutex_);
  while (frames_.empty() && !woken_ && !ended_) {
    taskWaiting_ = true;
    changed_.wait(lock);
    taskWaiting_ = false;
  }
  bool hadRoom = frames_.size() < kRoom;
  for (auto& f : frames_) frames.push_back(std::move(f));
  frames_.clear();
  if (!hadRoom && readerWaiting_) changed_.notify_all();
  return {woken_, ended_};
}

void CaptureStream::wake() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  changed_.notify_all();
}

void CaptureStream::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  if (!reader_.joinable()) return;
  // A read may wait for a frame without end (Linux's ring buffer wakes the reader only when
  // frames arrive), so it is broken off rather than waited out.
  handle_.breakLoop();
  reader_.join();
}

std::vector<Frame> CaptureStream::drain() {
  std::lock_guard lock(mutex_);
  std::vector<Frame> out(std::make_move_iterator(frames_.begin()),
                         std::make_move_iterator(frames_.end()));
  frames_.clear();
  return out;
}

}  // namespace vopa::capture
