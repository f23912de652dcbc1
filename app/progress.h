// The status line of the diagnostic window: time left and what is still running, rewritten in
// place about once a second while a person watches the console.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "path/monitor.h"

namespace vopa::app {

// The status text, each piece in Traditional Chinese then English, such as
// "剩餘時間 1m37s left · 進行中 running: ping tracert".
std::string progressText(std::chrono::seconds left, const std::vector<std::string>& running);

// The path watch's piece of the status line, such as "路徑 path 9 個躍點 hops 0%"; empty when it is
// not watching.
std::string pathStatusText(const path::PathProgress& p);

class Progress {
 public:
  Progress() = default;
  ~Progress() { stop(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Starts drawing until stop(); does nothing unless `show` (standard output is a terminal).
  void start(std::chrono::steady_clock::time_point windowEnd, bool show);
  // Something began or ended; callable from any thread.
  void started(const std::string& what);
  void finished(const std::string& what);
  // A piece drawn after the rest at every tick while it is not empty (asked on the ticker's
  // thread); set before start().
  void setDetail(std::function<std::string()> detail) { detail_ = std::move(detail); }
  // Stops drawing and removes the line; the console is as if it had never been there.
  void stop();

 private:
  void draw();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> running_;
  std::function<std::string()> detail_;
  std::chrono::steady_clock::time_point windowEnd_;
  bool stopping_ = false;
  std::thread ticker_;
};

}  // namespace vopa::app
