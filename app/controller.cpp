#include "app/controller.h"

#include <chrono>
#include <memory>
#include <optional>
#include <set>

#include "analysis/read_file.h"
#include "app/addresses.h"
#include "app/progress.h"
#include "app/window.h"
#include "bundle/pack.h"
#include "capture/control.h"
#include "capture/load.h"
#include "capture/selection.h"
#include "diagnosis/diagnosis.h"
#include "link/link.h"
#include "netenv/address_kind.h"
#include "netenv/report.h"
#include "path/monitor.h"
#include "path/reading.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/route.h"
#include "platform/sysinfo.h"
#include "runlog/runlog.h"
#include "server/descriptor.h"
#include "server/descriptor_checks.h"
#include "server/latency.h"
#include "server/probe.h"
#include "report/report.h"
#include "summary/summary.h"
#include "version.h"

namespace vopa::app {

namespace {

constexpr const char* kWorkFolderName = "QV_GAME_Test";
constexpr const char* kRunLogName = "check.db";
// Held by the run that uses the work folder, so a second run never writes into its files.
constexpr const char* kRunLockName = "vopa-network-test.lock";
constexpr const char* kRecordMarker = "IP:16:";
constexpr std::chrono::seconds kWindow{120};

// The summary of what the run found; one that cannot be written is said on the console only, as
// the summary is an addition and check.db keeps the entries it always had.
void writeSummary(const std::string& workFolder, const summary::RunFacts& facts,
                  const diagnosis::Conclusions& found) {
  std::string path = platform::joinPath(workFolder, summary::kSummaryName);
  if (Error err = summary::writeSummary(path, facts, found); !err.empty()) {
    runlog::console("無法寫入摘要 %s：%v\n", path, err);
    runlog::console("Failed to write the summary %s: %v\n", path, err);
  }
}

// The report page beside the summary, its path when written. One that cannot be written is said
// on the console only, like the summary, and is left out of what is sent.
std::string writeReport(const std::string& workFolder, const summary::RunFacts& facts,
                        const diagnosis::Conclusions& found) {
  std::string path = platform::joinPath(workFolder, report::kReportName);
  std::string shown = report::shownFolder(facts.program.build, kWorkFolderName);
  if (Error err = report::writeReport(path, facts, found, shown); !err.empty()) {
    runlog::console("無法寫入報告頁面 %s：%v\n", path, err);
    runlog::console("Failed to write the report page %s: %v\n", path, err);
    return "";
  }
  return path;
}

// The console's pair that names the page, after the closing lines' own; none without a page.
void pageLines(const std::string& page) {
  if (page.empty()) return;
  for (const auto& line : report::pageLines(page)) runlog::consoleLine(line);
}

// Every address of the computer's interfaces, as the capture library listed them.
std::vector<std::string> ownAddresses(const std::vector<capture::CaptureFacts>& captures,
                                      const std::vector<capture::LeftOutInterface>& leftOut) {
  std::vector<std::string> own;
  for (const auto& c : captures) own.insert(own.end(), c.addresses.begin(), c.addresses.end());
  for (const auto& l : leftOut) own.insert(own.end(), l.addresses.begin(), l.addresses.end());
  return own;
}

// How the captures are read back: the run's own handshake ports, and the game server's endpoints
// (every address it resolved to or was probed at, on the game port), as vopa-pcap-health reads
// them from summary.json.
analysis::AnalyserOptions readingOptions(const summary::RunFacts& facts) {
  analysis::AnalyserOptions options;
  analysis::readAsTheRun(facts::runTraffic(facts), options);
  return options;
}

// The proxy the environment names for the descriptor's address, with its credentials: only
// withoutCredentials(...) of it is ever shown.
std::string descriptorProxyWithCredentials() {
  return platform::proxyFor(kDescriptorUrl, platform::ProxySettings::fromEnvironment());
}

// The one file to send: the run's files packed into an archive. Its path, or empty when it could
// not be written, which is said on the console.
std::string packRun(const std::vector<std::string>& written) {
  bundle::Packed packed =
      bundle::packForSupport(written, platform::tempFolder(), platform::localDateTime());
  if (!packed.error.empty()) {
    runlog::console("無法建立要傳送的壓縮檔：%v\n", packed.error);
    runlog::console("Failed to write the archive to send: %v\n", packed.error);
  }
  for (const Error& left : packed.leftOut) {
    runlog::console("壓縮檔中少了一個無法讀取的檔案：%v\n", left);
    runlog::console("The archive lacks a file that could not be read: %v\n", left);
  }
  return packed.path;
}

// What the steps of a run hand on to the next, from the run log's opening to the run's end.
struct Run {
  std::string workFolder;
  summary::RunFacts facts;
  std::shared_ptr<platform::File> logFile;  // the run log, installed for every entry
  std::string reportFile;  // the environment report in the work folder, once filed
};

// Where a run stops. Every way out once the run log is open ends through endRun, each with what
// it got as far as: the findings, the summary and the page always; the archive to send and the
// closing lines when there are files to send; the verdict and the exit prompt only at the end.
enum class Stop {
  NoDescriptor,    // the descriptor could not be fetched: nothing was measured
  FolderUnlisted,  // the work folder could no longer be listed after the window
  Complete,
};

// The work folder under the user's temporary folder becomes the current folder, this run's alone.
// False when the run cannot start there, which is said, the pause letting a person read why.
bool enterWorkFolder(const std::string& workFolder, platform::FileLock& runLock) {
  Error created = platform::createFolders(workFolder, 0755);
  if (Error err = platform::enterFolder(workFolder); !err.empty()) {
    // A folder that could not be created cannot be entered either; the creation says why.
    if (!created.empty()) err = created;
    runlog::console("未能成功切換工作目錄 %s: %v\n", workFolder, err);
    runlog::console("Failed to change directory to %s: %v\n", workFolder, err);
    runlog::pause();
    return false;
  }
  // One run at a time: a second one would truncate the first one's capture files and read its
  // handshakes as the game's. It ends before it touches any file, the first run going on; waiting
  // instead could last without end, as the first run waits for Enter before it ends.
  runLock = platform::lockFile(kRunLockName);
  if (runLock.heldElsewhere) {
    runlog::console("另一個測試正在使用工作目錄 %s，請等它結束後再測一次\n", workFolder);
    runlog::console("Another test is using the work folder %s; wait until it ends, then run the "
                    "test again\n",
                    workFolder);
    runlog::pause();
    return false;
  }
  if (!runLock.error.empty()) {
    // Without the lock the run still works; only a second run at the same time could disturb it.
    runlog::console("無法鎖定工作目錄，測試照常進行：%v\n", runLock.error);
    runlog::console("The work folder could not be locked; the test goes on: %v\n", runLock.error);
  }
  return true;
}

// The run log file; from its opening on every entry goes to it as well as to the console. Empty
// when it cannot be opened, which is said.
std::shared_ptr<platform::File> openRunLog(const std::string& workFolder) {
  auto [logFile, openError] =
      platform::openForWriting(kRunLogName, platform::OpenMode::Append, 0666);
  if (!openError.empty()) {
    runlog::console("無法建立日誌檔案: %v\n", openError);
    return nullptr;
  }
  auto file = std::make_shared<platform::File>(std::move(logFile));
  runlog::installFile(platform::joinPath(workFolder, kRunLogName),
                      [file](std::string_view bytes) { return file->write(bytes); });
  return file;
}

// The server descriptor: which server to test. While a failure stays on screen, the usual causes
// are checked; the facts hold the outcome either way. True when it was fetched.
bool fetchDescriptor(summary::RunFacts& facts) {
  const std::string proxy = descriptorProxyWithCredentials();
  std::optional<server::DescriptorChecks> checks;
  server::ServerRecord record = server::getDomainAndPort(
      kDescriptorUrl, kRecordMarker, [](const std::string& u) { return platform::httpGet(u); },
      [&](const server::ServerRecord& failed) {
        checks = server::checkDescriptorFailure(kDescriptorUrl, proxy, failed, runlog::pause);
      });
  if (!record.error.empty()) {
    runlog::log("出錯: %v", record.error);
    facts.descriptor = {kDescriptorUrl, withoutCredentials(proxy),
                        facts::DescriptorOutcome::Failed, "", 0, record.error, checks};
  } else {
    facts.descriptor = {kDescriptorUrl,  withoutCredentials(proxy),
                        facts::DescriptorOutcome::Fetched, record.host, record.port, "",
                        std::nullopt,    record.portText};
  }
  return record.error.empty();
}

// The server as the run follows it: its addresses probed, and the one address it looks at
// closely, the first that accepted the game port (where the game's connections go), else the
// first probed. The link, the traffic counters and the path watch are all about that address,
// and the route to it is looked up once, here.
struct FollowedServer {
  server::ProbeResult probes;
  std::string address;  // empty when no address was probed
  platform::RouteInterface route;
};
FollowedServer followServer(summary::RunFacts& facts) {
  FollowedServer s;
  s.probes = server::probeServer(facts.descriptor.host, facts.descriptor.port);
  facts.resolution = s.probes.resolution;
  facts.probes = s.probes.probes;
  auto [address, noAddress] = server::pathTarget(s.probes);
  s.address = address;
  facts.pathTargetError = noAddress;
  if (!s.address.empty()) s.route = platform::routeInterface(s.address);
  facts.link = link::checkLink(s.address, s.route);
  return s;
}

// The interfaces to capture on: only as many as the run's capture memory allows, the route's
// first; the others are said.
capture::CapturePlan planCaptures(summary::RunFacts& facts) {
  auto interfaces =
      capture::listInterfaces(platform::listCaptureInterfaces, &facts.captureListError,
                              &facts.captureListCause);
  facts.program.captureLibrary = platform::captureLibraryVersion();
  capture::CapturePlan plan = capture::planCaptures(std::move(interfaces), facts.link.interfaceName);
  facts.captureLeftOut = plan.leftOut;
  capture::tellLeftOut(plan.leftOut);
  return plan;
}

// What the window leaves for reading back: the capture tasks' facts and how far the wall clock
// stepped meanwhile.
struct WindowEnd {
  std::vector<capture::CaptureFacts> stopped;
  int64_t wallAheadNs = 0;
};

// The diagnostic window: the path watch, the traffic counters, the capture and the handshake
// series run beside the environment report, until the window's end or an interrupt.
WindowEnd runWindow(Window& window, Run& run, const FollowedServer& server,
                    const capture::CapturePlan& plan) {
  summary::RunFacts& facts = run.facts;
  // From here on Ctrl+C and Ctrl+Break only end the window.
  window.start(kWindow);
  facts.window.startedUnixMs = window.startedWallNs() / 1000000;
  facts.window.utcOffsetMinutes = platform::utcOffsetMinutes();

  // The announcement.
  runlog::log("伺服器連接診斷，預估剩餘時間：%s, 請勿關閉\n", kWindow);
  runlog::log("Start network test, estimated time：%s, don't close the windows\n", kWindow);
  // The path to the server, watched hop by hop until the window's end.
  path::PathMonitor pathMonitor;
  if (!server.address.empty()) pathMonitor.start(server.address, window.deadline(), window.startedAt());
  // The traffic through the interface the route to the server goes out of, second by second.
  capture::LoadSampler load;
  if (!server.address.empty()) {
    load.start(server.route, facts.link.speedBps, window.startedAt(), window.deadline());
  }
  // From here to the window's end a person at the console sees what is still going on.
  Progress progress;
  progress.setDetail([&pathMonitor] { return pathStatusText(pathMonitor.progress()); });
  progress.start(window.deadline(), platform::standardOutputIsTerminal());

  // The capture: one task per interface for the window.
  capture::Captures captures;
  captures.start(plan.interfaces, window.startedAt(), plan.bufferBytes);
  // Handshakes to the game port beside the tools, until the report is done or the window's end;
  // started after the capture tasks, so the captures hold them.
  server::LatencySeries latency(server::acceptedAddresses(server.probes), facts.descriptor.port);
  latency.start(window.deadline(), window.startedAt());
  facts.window.seriesStart = platform::localTimeWithOffset();

  // The environment report runs to its end here, however long the window is; the status line
  // follows its steps.
  facts.report = netenv::checkNetworkEnv(
      facts.descriptor.host, kPublicIpUrl, [&](const std::string& step, bool ended) {
        ended ? progress.finished(step) : progress.started(step);
      });
  latency.stop();
  facts.window.seriesEnd = platform::localTimeWithOffset();
  facts.latency = latency.results();

  // The window ends after the report, at its timer or at an interrupt.
  facts.window.endedByInterrupt = window.waitForEnd();
  facts.window.windowLastedSeconds = window.secondsSinceStart();
  progress.stop();
  pathMonitor.stop();
  facts.path = pathMonitor.results();
  // Whose the hops are is read again with what the run knows of this computer's side.
  facts.path.gateway = facts.link.gateway;
  facts.path.publicAddress = facts.report.publicAddress;
  facts.path.reading = path::readPath(facts.path);
  load.stop();
  facts.load = load.results();

  // Every capture task stops. Read once every capture has stopped stamping frames: a step of the
  // wall clock up to here shows in their time stamps.
  WindowEnd end;
  end.stopped = captures.stop();
  end.wallAheadNs = window.wallAheadNs();
  return end;
}

// The captures read back: the game's own connections, the run's handshakes told apart, each
// connection's sides told by the server's addresses and port.
void readCaptures(Run& run, const Window& window, int64_t wallAheadNs) {
  summary::RunFacts& facts = run.facts;
  analysis::AnalyserOptions reading = readingOptions(facts);
  reading.windowStartNs = window.startedWallNs();
  std::vector<std::string> captureFiles;
  for (const auto& c : facts.captures) captureFiles.push_back(capture::keptCaptureFile(run.workFolder, c));
  std::vector<std::string> files = captureFiles;
  std::erase(files, std::string());
  // A wall clock set forward during the window would read as a freeze of every connection.
  const std::optional<analysis::ClockStep> step = analysis::findClockStep(files, wallAheadNs);
  for (size_t i = 0; i < facts.captures.size(); ++i)
    if (!captureFiles[i].empty())
      facts.captures[i].health = analysis::analyseFile(captureFiles[i], reading, step);
  facts::tellGameApart(facts);
}

// The files of this run to send, in the archive's order. A report or page this run could not
// write is left out rather than an earlier run's taken for it.
std::vector<std::string> filesToSend(const Run& run, const std::string& page) {
  std::vector<std::string> written = {platform::joinPath(run.workFolder, kRunLogName)};
  if (!run.reportFile.empty()) written.push_back(run.reportFile);
  written.push_back(platform::joinPath(run.workFolder, summary::kSummaryName));
  if (!page.empty()) written.push_back(page);
  for (const auto& c : run.facts.captures) {
    if (std::string kept = capture::keptCaptureFile(run.workFolder, c); !kept.empty()) {
      written.push_back(kept);
    }
  }
  return written;
}

// The one ending of every run that opened its run log. The run's end is stamped first, so every
// writer reads the same finished facts; what the run concludes is drawn once for the summary, the
// page and the closing lines. Returns the exit status.
int endRun(Stop stop, Run& run) {
  summary::RunFacts& facts = run.facts;
  facts.window.end = platform::localTimeWithOffset();
  const diagnosis::Conclusions found = diagnosis::conclude(facts);
  writeSummary(run.workFolder, facts, found);
  const std::string page = writeReport(run.workFolder, facts, found);
  if (stop == Stop::Complete && facts.verdict) {
    // The verdict on the server port.
    server::logVerdict(facts.descriptor.port, *facts.verdict);
  }
  if (stop != Stop::FolderUnlisted) {
    // One file to send, packed once the log holds its last entry.
    facts.sendFile = packRun(filesToSend(run, page));
    // What the run found.
    const std::vector<std::string> closing =
        stop == Stop::Complete ? summary::closingLines(facts, found, run.workFolder)
                               : summary::earlyClosingLines(facts, found, run.workFolder);
    for (const auto& line : closing) runlog::consoleLine(line);
    pageLines(page);
  }
  if (stop == Stop::Complete) {
    // The exit prompt stays out of the run log.
    runlog::consoleLine("請按Enter關閉...");
    runlog::consoleLine("Press Enter to exit...");
    platform::waitForEnter();
  }
  runlog::installFile(nullptr);
  run.logFile->close();
  // Only a run that got to its end diagnosed anything to report success on.
  return stop == Stop::Complete ? 0 : 1;
}

}  // namespace

int run() {
  platform::initConsole();
  Run run;
  summary::RunFacts& facts = run.facts;
  facts.program = {kVersion, kBuildSystem, platform::operatingSystem(), ""};
  facts.window.start = platform::localTimeWithOffset();
  facts.window.windowSeconds = kWindow.count();

  run.workFolder = platform::joinPath(platform::tempFolder(), kWorkFolderName);
  platform::FileLock runLock;
  if (!enterWorkFolder(run.workFolder, runLock)) return 1;  // nothing was diagnosed
  // An earlier run's summary must never stand beside this run's log as if it were this run's,
  // even when this run cannot write one.
  summary::removeSummary(run.workFolder);
  report::removeReport(run.workFolder);
  run.logFile = openRunLog(run.workFolder);
  if (!run.logFile) return 1;

  // Without the descriptor the run ends here.
  if (!fetchDescriptor(facts)) return endRun(Stop::NoDescriptor, run);
  const FollowedServer server = followServer(facts);
  const capture::CapturePlan plan = planCaptures(facts);

  // Never destroyed, as the interrupt registration lasts until the process ends.
  static Window& window = *new Window;
  WindowEnd windowEnd = runWindow(window, run, server, plan);

  // The capture files that recorded nothing go. A work folder that can no longer be listed ends
  // the run.
  bool listed = capture::removeEmptyCaptures(run.workFolder, &windowEnd.stopped);
  facts.captures.assign(windowEnd.stopped.begin(), windowEnd.stopped.end());
  // The report's addresses read against the server's and this computer's own.
  netenv::readAddresses(facts.report, facts.descriptor.host, facts.resolution.addresses,
                        ownAddresses(windowEnd.stopped, plan.leftOut));
  if (!listed) return endRun(Stop::FolderUnlisted, run);

  readCaptures(run, window, windowEnd.wallAheadNs);
  // The report moves into the work folder; when it cannot, it stays where it is.
  run.reportFile = netenv::fileReport(facts.report.fileOpened, run.workFolder);
  facts.verdict = server::decideVerdict(server.probes);
  facts::buildTimeline(facts);
  return endRun(Stop::Complete, run);
}

}  // namespace vopa::app
