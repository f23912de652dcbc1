#include "app/progress.h"
#include "platform/thread.h"

#include <algorithm>

#include "runlog/runlog.h"
#include "platform/text.h"

namespace vopa::app {

namespace {
constexpr auto kTick = std::chrono::seconds(1);
}

std::string progressText(std::chrono::seconds left, const std::vector<std::string>& running) {
  if (left.count() < 0) left = std::chrono::seconds(0);
  std::string list;
  for (const auto& r : running) list += (list.empty() ? "" : " ") + r;
  // Each piece in both languages side by side: two whole sentences would not fit one line of an
  // 80-column console, and a wrapped line cannot be cleared in place.
  std::string head = "剩餘時間 " + toText(left) + " left";
  if (running.empty()) return head + " · 擷取中 capturing";
  return head + " · 進行中 running: " + list;
}

std::string pathStatusText(const path::PathProgress& p) {
  if (!p.watching) return {};
  std::string text = format("路徑 path %d 個躍點 hops", p.hops);
  if (p.targetLossPct) text += format(" %s%%", std::to_string(static_cast<int>(*p.targetLossPct + 0.5)));
  return text;
}

void Progress::start(std::chrono::steady_clock::time_point windowEnd, bool show) {
  if (!show || ticker_.joinable()) return;
  windowEnd_ = windowEnd;
  Error err = platform::startThread(ticker_, [this] {
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, kTick, [this] { return stopping_; })) {
      lock.unlock();
      draw();
      lock.lock();
    }
  });
  // Without its ticker the line would stand still: better none at all.
  if (err.empty()) draw();  // at once, so the line is there from the announcement on
}

void Progress::started(const std::string& what) {
  std::lock_guard lock(mutex_);
  running_.push_back(what);
}

void Progress::finished(const std::string& what) {
  std::lock_guard lock(mutex_);
  auto at = std::find(running_.begin(), running_.end(), what);
  if (at != running_.end()) running_.erase(at);
}

void Progress::stop() {
  if (!ticker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  ticker_.join();
  runlog::clearStatus();
}

void Progress::draw() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    auto left =
        std::chrono::ceil<std::chrono::seconds>(windowEnd_ - std::chrono::steady_clock::now());
    text = progressText(left, running_);
  }
  if (detail_) {
    if (std::string piece = detail_(); !piece.empty()) text += " · " + piece;
  }
  runlog::showStatus(text);
}

}  // namespace vopa::app
