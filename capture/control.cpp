#include "capture/control.h"

#include <system_error>

#include "app/runlog.h"
#include "platform/files.h"

namespace vopa::capture {

namespace {
constexpr int64_t kHeaderOnlySize = 24;
}

std::vector<std::string> listInterfaces(const InterfaceSource& source) {
  auto [all, err] = source();
  if (!err.empty()) {
    runlog::log("網路卡獲取失敗: %v\n", err);
    runlog::log("Get network interface fail: %v\n", err);
  }
  std::vector<std::string> kept;
  for (const auto& entry : all) {
    if (entry.name.find("Loopback") == std::string::npos) kept.push_back(entry.name);
  }
  if (kept.empty()) {
    runlog::log("沒有找到網路卡\n");
    runlog::log("Can not found any network interface\n");
  }
  return kept;
}

void Captures::start(const std::vector<std::string>& interfaces) {
  for (const auto& name : interfaces) {
    Task task{std::make_unique<StopSignal>(), {}};
    StopSignal* stop = task.stop.get();
    try {
      task.thread = std::thread([name, stop] { capturePackets(name, *stop); });
    } catch (const std::system_error& e) {
      runlog::log("無法開啟網路卡 %s: %v", name, e.what());
      runlog::log("Network interface %s can not open: %v", name, e.what());
      continue;
    }
    tasks_.push_back(std::move(task));
  }
}

void Captures::stop() {
  for (auto& task : tasks_) task.stop->deliver();
  // Every task has its token now; waiting for them means no file changes after this returns.
  for (auto& task : tasks_) {
    if (task.thread.joinable()) task.thread.join();
  }
  tasks_.clear();
}

bool removeEmptyCaptures(const std::string& folder) {
  auto [entries, listError] = platform::listFolder(folder);
  if (!listError.empty()) {
    runlog::log("讀取目錄失敗: %v\n", listError);
    runlog::log("Failed to read directory: %v\n", listError);
    runlog::pause();
    return false;
  }
  for (const auto& entry : entries) {
    if (entry.isFolder || !endsWith(entry.name, "NET.db")) continue;
    auto [size, statError] = platform::fileSize(platform::joinPath(folder, entry.name));
    if (!statError.empty()) {
      runlog::log("取得檔案資訊失敗: %v\n", statError);
      runlog::log("Failed to obtain file information: %v\n", statError);
      continue;
    }
    if (size == kHeaderOnlySize) platform::removePath(platform::joinPath(folder, entry.name));
  }
  return true;
}

}  // namespace vopa::capture
