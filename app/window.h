// The diagnostic window: it ends when its timer has run out or an interrupt has been noted,
// whichever the controller finds first once the environment report is done.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>

namespace vopa::app {

class Window {
 public:
  // Starts the timer and from now on takes Ctrl+C and Ctrl+Break as the end of the window. The
  // interrupt registration lasts as long as the process, so the window must too.
  void start(std::chrono::steady_clock::duration length);

  std::chrono::steady_clock::time_point deadline() const { return deadline_; }

  // Waits for the window's end; returns whether an interrupt, rather than the timer, ended it.
  bool waitForEnd();

  double secondsSinceStart() const;
  // The window's start on the steady clock (the watches') and on the wall clock (the captures'
  // time stamps, nanoseconds since 1970), read together so the two can be laid side by side.
  std::chrono::steady_clock::time_point startedAt() const { return started_; }
  int64_t startedWallNs() const { return startedWallNs_; }
  // How much further the wall clock has run than the steady clock since the start, in
  // nanoseconds: about 0 unless the wall clock was set (a step) in between.
  int64_t wallAheadNs() const;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool interrupted_ = false;
  std::chrono::steady_clock::time_point started_, deadline_;
  int64_t startedWallNs_ = 0;
};

}  // namespace vopa::app
