#include "netenv/report.h"

#include "runlog/runlog.h"
#include "netenv/commands.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/http.h"

namespace vopa::netenv {

namespace {

bool holdsKeyword(std::string_view line) {
  for (auto keyword : digestKeywords()) {
    if (line.find(keyword) != std::string_view::npos) return true;
  }
  return false;
}

// The line is read whole in the code page rather than each keyword searched in its code-page
// bytes: a double-byte character's trail byte and the next one's lead byte could otherwise pass
// for a keyword's bytes.
bool holdsKeyword(std::string_view line, unsigned codePage) {
  return holdsKeyword(line) ||
         (!isValidUtf8(line) && holdsKeyword(platform::decodeCodePage(line, codePage)));
}

// Said once, on the console only: the report file is what failed, so it cannot hold this.
void reportWriteFailure(const std::string& path, const Error& error) {
  runlog::console("無法寫入環境報告 %s: %v\n", path, error);
  runlog::console("Failed to write the environment report %s: %v\n", path, error);
}

}  // namespace

PublicAnswer fetchOverHttp(const std::string& url) {
  // The answer is one address: 4 KiB is plenty, and a service that sends an endless body costs
  // no more than that.
  return publicAnswer(platform::httpGet(url, kPublicAnswerLimit));
}

PublicAnswer publicAnswer(const platform::HttpResult& answer) {
  // A body that broke off (or passed the limit) is used as far as it came, and the facts say why
  // it is not whole.
  return {answer.body, answer.error.empty() ? answer.bodyError : answer.error};
}

std::string reportPath() { return platform::joinPath(platform::tempFolder(), kReportName); }

std::vector<std::string> digestLines(std::string_view content, unsigned codePage) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from <= content.size()) {
    size_t end = content.find('\n', from);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = trimSpace(content.substr(from, end - from));
    from = end + 1;
    if (!line.empty() && !holdsKeyword(line, codePage)) lines.emplace_back(line);
  }
  return lines;
}

std::string digestLineForConsole(std::string_view line) {
  return controlsVisible(platform::toolTextForConsole(line));
}

ReportFacts checkNetworkEnv(const std::string& host, const std::string& publicIpUrl,
                            const CommandObserver& observer, const PublicAddressFetch& fetch,
                            const std::string& path) {
  DiagnosticRun run = runDiagnosticCommands(host, observer);
  ReportFacts facts;
  facts.commands = std::move(run.commands);
  facts.pingLossPercent = run.pingLossPercent;
  if (run.pingRoundTrip) {
    facts.pingMinMs = run.pingRoundTrip->minMs;
    facts.pingMeanMs = run.pingRoundTrip->meanMs;
    facts.pingMaxMs = run.pingRoundTrip->maxMs;
  }
  facts.traceHops = run.trace.hops;
  facts.traceLastAddress = run.trace.lastAddress;

  // Asked only now, so the echo requests and the route trace run without this request beside
  // them. A failed request leaves whatever arrived, usually nothing. The answer comes from the
  // network and reaches the console and the report: a terminal escape in it must not act.
  if (fetch) {
    if (observer) observer(kPublicAddressStep, false);
    auto [body, error] = fetch(publicIpUrl);
    if (observer) observer(kPublicAddressStep, true);
    facts.publicAddress = visibleText(trimSpace(body), kPublicAddressLimit);
    facts.publicAddressError = visibleText(error);
  }

  platform::removePath(path);  // a report an earlier run left behind; a failure shows below
  platform::Opened report = platform::openForWriting(path, platform::kReopenAfterRemoval, 0644);
  Error writeError = report.error;
  facts.fileOpened = report.file.isOpen();
  if (report.file.isOpen()) {
    // Every part is still tried after a failure, so a disk that frees up keeps what it can.
    auto write = [&](const std::string& bytes) {
      Error err = report.file.write(bytes);
      if (writeError.empty()) writeError = err;
    };
    for (const auto& output : run.outputs) write(output + "\n");
    write(format("Your IP: [%s]\n", facts.publicAddress));
  }
  if (!writeError.empty()) reportWriteFailure(path, writeError);

  auto [content, readError] = platform::readWholeFile(path);
  if (!readError.empty()) {
    runlog::console("無法讀取日誌檔案 %s: %v", path, readError);
    report.file.close();
    return facts;
  }
  for (const auto& line : digestLines(content)) {
    runlog::consoleLine(digestLineForConsole(line));
  }
  report.file.close();
  return facts;
}

Error moveFile(const std::string& source, const std::string& folder) {
  if (Error err = platform::fileSize(source).second; !err.empty()) return err;
  if (Error err = platform::createFolders(folder, 0755); !err.empty()) return err;
  return platform::renameReplacing(source, platform::joinPath(folder, platform::baseName(source)));
}

std::string fileReport(bool opened, const std::string& folder, const std::string& path) {
  std::string filed = platform::joinPath(folder, platform::baseName(path));
  if (opened && moveFile(path, folder).empty()) return filed;
  // What stands in the folder now is an earlier run's report, or nothing.
  platform::removePath(filed);
  return opened ? path : std::string();
}

}  // namespace vopa::netenv
