// The diagnostic window: it ends when its timer has run out or an interrupt has been noted,
// whichever the controller finds first once the environment report is done.
#pragma once

#include <chrono>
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

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool interrupted_ = false;
  std::chrono::steady_clock::time_point started_, deadline_;
};

}  // namespace vopa::app
