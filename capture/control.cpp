#include "capture/control.h"
#include "platform/thread.h"

#include <algorithm>
#include <system_error>

#include "capture/pcap_file.h"
#include "platform/files.h"
#include "runlog/runlog.h"

namespace vopa::capture {

namespace {
constexpr int64_t kHeaderOnlySize = 24;
}

std::vector<platform::CaptureInterface> listInterfaces(const InterfaceSource& source,
                                                       Error* listError,
                                                       CaptureFailureCause* listCause) {
  auto [all, err] = source();
  if (listError) *listError = err;
  if (listCause) {
    *listCause = err.empty() ? CaptureFailureCause::None : causeOf(platform::captureFailureOf(err));
  }
  if (!err.empty()) {
    runlog::log("網路卡獲取失敗: %v\n", err);
    runlog::log("Get network interface fail: %v\n", err);
  }
  std::vector<platform::CaptureInterface> kept;
  for (auto& entry : all) {
    // The library's loopback flag as well as the name: Wine lists the host's loopback as "lo",
    // which Npcap's rule by name would capture.
    if (entry.name.find("Loopback") == std::string::npos && !entry.loopback)
      kept.push_back(std::move(entry));
  }
  if (kept.empty()) {
    runlog::log("沒有找到網路卡\n");
    runlog::log("Can not found any network interface\n");
  }
  return kept;
}

void Captures::start(const std::vector<platform::CaptureInterface>& interfaces,
                     std::chrono::steady_clock::time_point origin,
                     const std::vector<int>& bufferBytes) {
  for (size_t i = 0; i < interfaces.size(); ++i) {
    const platform::CaptureInterface& entry = interfaces[i];
    // Two tasks never write one file: an interface whose file name an earlier one has (their
    // names differ only in characters the file name replaces) gets a numbered name.
    std::string fileName = captureFileName(entry.name);
    int copy = 1 + static_cast<int>(std::count_if(
                       interfaces.begin(), interfaces.begin() + static_cast<std::ptrdiff_t>(i),
                       [&](const auto& earlier) { return captureFileName(earlier.name) == fileName; }));
    Task task{std::make_unique<StopSignal>(), std::make_unique<CaptureFacts>(), {}};
    task.facts->interfaceName = entry.name;
    task.facts->description = entry.description;
    task.facts->addresses = entry.addresses;
    const int buffer = i < bufferBytes.size() ? bufferBytes[i] : 0;
    StopSignal* stop = task.stop.get();
    CaptureFacts* facts = task.facts.get();
    Error err = platform::startThread(task.thread, [name = entry.name, stop, facts, copy, origin, buffer] {
      CaptureFacts done = capturePackets(name, *stop, copy, origin, buffer);
      done.description = std::move(facts->description);
      done.addresses = std::move(facts->addresses);
      *facts = std::move(done);
    });
    if (!err.empty()) {
      runlog::log("無法開啟網路卡 %s: %v", entry.name, err);
      runlog::log("Network interface %s can not open: %v", entry.name, err);
      facts->error = err;
      facts->errorCause = CaptureFailureCause::Other;
    }
    tasks_.push_back(std::move(task));
  }
}

std::vector<CaptureFacts> Captures::stop() {
  for (auto& task : tasks_) task.stop->deliver();
  // Every task has its token now; waiting for them means no file changes after this returns.
  std::vector<CaptureFacts> facts;
  for (auto& task : tasks_) {
    if (task.thread.joinable()) task.thread.join();
    facts.push_back(std::move(*task.facts));
  }
  tasks_.clear();
  return facts;
}

bool removeEmptyCaptures(const std::string& folder, std::vector<CaptureFacts>* facts) {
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
    if (size != kHeaderOnlySize) continue;
    // A failed deletion is not reported, and the file is not counted as removed.
    if (!platform::removePath(platform::joinPath(folder, entry.name)).empty() || !facts) continue;
    for (auto& f : *facts) f.removedAsEmpty |= f.fileName == entry.name;
  }
  return true;
}

std::string keptCaptureFile(const std::string& folder, const CaptureFacts& facts) {
  if (facts.fileName.empty() || facts.removedAsEmpty) return {};
  return platform::joinPath(folder, platform::baseName(facts.fileName));
}

}  // namespace vopa::capture
