#include "app/controller.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/addresses.h"
#include "app/progress.h"
#include "app/runlog.h"
#include "capture/control.h"
#include "netenv/report.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/sysinfo.h"
#include "server/descriptor.h"
#include "server/latency.h"
#include "server/probe.h"
#include "summary/summary.h"
#include "version.h"

namespace vopa::app {

namespace {

constexpr const char* kWorkFolderName = "QV_GAME_Test";
constexpr const char* kRunLogName = "check.db";
constexpr const char* kRecordMarker = "IP:16:";
constexpr std::chrono::seconds kWindow{120};

// The diagnostic window: it ends when its timer has run out or an interrupt has been noted,
// whichever the controller finds first once the environment report is done. The state lives as
// long as the process, because the interrupt registration does.
class Window {
 public:
  void start() {
    platform::takeOverInterrupts([this] {
      std::lock_guard lock(mutex_);
      interrupted_ = true;  // one pending interrupt is enough; more change nothing
      changed_.notify_all();
    });
    started_ = std::chrono::steady_clock::now();
    deadline_ = started_ + kWindow;
  }

  std::chrono::steady_clock::time_point deadline() const { return deadline_; }

  // Returns whether an interrupt, rather than the timer, ended the window.
  bool waitForEnd() {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline_, [this] { return interrupted_; }) &&
           std::chrono::steady_clock::now() < deadline_;
  }

  double secondsSinceStart() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool interrupted_ = false;
  std::chrono::steady_clock::time_point started_, deadline_;
};

// The verdict as the summary tells it; the same cases as the logged verdict pair.
summary::VerdictFacts verdictFacts(const server::ProbeResult& probes) {
  if (!probes.unreachable.empty()) return {"closed", probes.unreachable, ""};
  if (!probes.resolution.error.empty()) {
    return {"not tested", {}, "the server host name could not be resolved"};
  }
  if (!probes.anyAddress) return {"not tested", {}, "the server host has no IPv4 address"};
  return {"open", {}, ""};
}

}  // namespace

int run() {
  platform::initConsole();
  summary::RunFacts facts;
  facts.program = {kVersion, kBuildSystem, platform::operatingSystem(), ""};
  facts.window.start = platform::localTimeWithOffset();
  facts.window.windowSeconds = kWindow.count();

  // Phase 1: the work folder under the user's temporary folder becomes the current folder.
  std::string workFolder = platform::joinPath(platform::tempFolder(), kWorkFolderName);
  Error created = platform::createFolders(workFolder, 0755);
  if (Error err = platform::enterFolder(workFolder); !err.empty()) {
    // A folder that could not be created cannot be entered either; the creation says why.
    if (!created.empty()) err = created;
    runlog::console("未能成功切換工作目錄 %s: %v\n", workFolder, err);
    runlog::console("Failed to change directory to %s: %v\n", workFolder, err);
    runlog::pause();
    return 1;  // nothing was diagnosed, so the run must not report success
  }

  // Phases 2 and 3: the run log file, then the run log writes to it as well as to the console.
  auto [logFile, openError] =
      platform::openForWriting(kRunLogName, platform::OpenMode::Append, 0666);
  if (!openError.empty()) {
    runlog::console("無法建立日誌檔案: %v\n", openError);
    return 1;
  }
  auto file = std::make_shared<platform::File>(std::move(logFile));
  runlog::installFile(platform::joinPath(workFolder, kRunLogName),
                      [file](std::string_view bytes) { return file->write(bytes); });

  // Phase 4: which server to test.
  server::ServerRecord record = server::getDomainAndPort(kDescriptorUrl, kRecordMarker);
  if (!record.error.empty()) runlog::logFatal("出錯: %v", record.error);
  const std::string& host = record.host;
  const int64_t port = record.port;
  facts.descriptor = {kDescriptorUrl, "fetched", host, port};

  // Phase 5: the server host's IPv4 addresses and a probe of the port on each.
  server::ProbeResult probes = server::probeServer(host, port);
  facts.resolution = probes.resolution;
  facts.probes = probes.probes;

  // Phase 6: the interfaces to capture on.
  auto interfaces =
      capture::listInterfaces(platform::listCaptureInterfaces, &facts.captureListError);
  facts.program.captureLibrary = platform::captureLibraryVersion();

  // Phase 7: from here on Ctrl+C and Ctrl+Break only end the window.
  // Never destroyed: the interrupt registration, and so the window, last until the process ends.
  static Window& window = *new Window;
  window.start();

  // Phase 8.
  runlog::log("伺服器連接診斷，預估剩餘時間：%s, 請勿關閉\n", kWindow);
  runlog::log("Start network test, estimated time：%s, don't close the windows\n", kWindow);
  // From here to the window's end a person at the console sees what is still going on.
  Progress progress;
  progress.start(window.deadline(), platform::standardOutputIsTerminal());

  // Phase 9: one capture task per interface for the window.
  capture::Captures captures;
  captures.start(interfaces);
  // Handshakes to the game port beside the tools, until the report is done or the window's end;
  // started after the capture tasks, so the captures hold them.
  server::LatencySeries latency(server::acceptedAddresses(probes), port);
  latency.start(window.deadline());

  // Phase 10: the environment report runs to its end here, however long the window is.
  // The status line follows the tools; once all three have ended the public-address request runs.
  int toolsEnded = 0;
  std::mutex toolsLock;
  facts.report =
      netenv::checkNetworkEnv(host, kPublicIpUrl, [&](const std::string& tool, bool ended) {
        if (!ended) return progress.started(tool);
        progress.finished(tool);
        std::lock_guard lock(toolsLock);
        if (++toolsEnded == 3) progress.started("public IP");
      });
  progress.finished("public IP");
  latency.stop();
  facts.latency = latency.results();

  // Phase 11: the window ends after the report, at its timer or at an interrupt.
  facts.window.endedByInterrupt = window.waitForEnd();
  facts.window.windowLastedSeconds = window.secondsSinceStart();
  progress.stop();

  // Phase 12/13: stop every capture task, then drop the capture files that recorded nothing. A
  // work folder that can no longer be listed ends the run.
  facts.captures = captures.stop();
  if (!capture::removeEmptyCaptures(workFolder, &facts.captures)) {
    runlog::installFile(nullptr);
    file->close();
    return 1;
  }

  // Phase 14: the report moves into the work folder; when it cannot, it stays where it is.
  netenv::moveFile(netenv::reportPath(), workFolder);
  facts.verdict = verdictFacts(probes);
  facts.window.end = platform::localTimeWithOffset();
  std::string summaryPath = platform::joinPath(workFolder, summary::kSummaryName);
  if (Error err = summary::writeSummary(summaryPath, facts); !err.empty()) {
    // Console only: the summary is an addition, and check.db keeps the entries it always had.
    runlog::console("無法寫入摘要 %s: %v\n", summaryPath, err);
    runlog::console("Failed to write the summary %s: %v\n", summaryPath, err);
  }

  // Phase 15: the verdict on the server port.
  server::logVerdict(port, probes);
  for (const auto& line : summary::closingLines(facts, workFolder)) runlog::consoleLine(line);

  // Phase 16: the exit prompt stays out of the run log.
  runlog::consoleLine("請按Enter關閉...");
  runlog::consoleLine("Press Enter to exit...");
  platform::waitForEnter();

  // Phase 17.
  runlog::installFile(nullptr);
  file->close();
  return 0;
}

}  // namespace vopa::app
