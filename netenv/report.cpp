#include "netenv/report.h"

#include "app/runlog.h"
#include "netenv/commands.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/http.h"

namespace vopa::netenv {

namespace {

// Lines that only repeat what every run of the tools says (each echo reply, the statistics, the
// route trace's frame); the lines that remain are the ones worth a look. Compared byte for byte,
// so the two Chinese ones match only output written in UTF-8.
constexpr std::string_view kDigestKeywords[] = {
    "over a maximum of 30 hops:",
    "Trace complete.",
    "TTL=",
    "Approximate round trip times",
    "往返行程的估计时间",
    "Ping statistics for",
    "General failure",
    "请求超时",
};

bool holdsKeyword(std::string_view line) {
  for (auto keyword : kDigestKeywords) {
    if (line.find(keyword) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::pair<std::string, Error> fetchOverHttp(const std::string& url) {
  platform::HttpResult answer = platform::httpGet(url);
  // A body that broke off is used as far as it came; only no answer at all counts as failure.
  return {answer.body, answer.error};
}

std::string reportPath() { return platform::joinPath(platform::tempFolder(), kReportName); }

std::vector<std::string> digestLines(std::string_view content) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from <= content.size()) {
    size_t end = content.find('\n', from);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = trimSpace(content.substr(from, end - from));
    from = end + 1;
    if (!line.empty() && !holdsKeyword(line)) lines.emplace_back(line);
  }
  return lines;
}

void checkNetworkEnv(const std::string& host, const std::string& publicIpUrl,
                     const PublicAddressFetch& fetch, const std::string& path) {
  std::vector<std::string> outputs = runDiagnosticCommands(host);

  // Asked only now, so the echo requests and the route trace run without this request beside
  // them. A failed request leaves whatever arrived, usually nothing.
  std::string address;
  if (fetch) address = std::string(trimSpace(fetch(publicIpUrl).first));

  platform::removePath(path);  // a report an earlier run left behind; a failure shows below
  platform::Opened report = platform::openForWriting(path, platform::kReopenAfterRemoval, 0644);
  // A report that cannot be opened or written is not reported here: reading it back below says
  // what the user needs to know.
  if (report.file.isOpen()) {
    for (const auto& output : outputs) report.file.write(output + "\n");
    report.file.write(format("Your IP: [%s]\n", address));
  }

  auto [content, readError] = platform::readWholeFile(path);
  if (!readError.empty()) {
    runlog::console("無法讀取日誌檔案 %s: %v", path, readError);
    report.file.close();
    return;
  }
  for (const auto& line : digestLines(content)) {
    runlog::consoleLine(platform::toolTextForConsole(line));
  }
  report.file.close();
}

Error moveFile(const std::string& source, const std::string& folder) {
  if (Error err = platform::fileSize(source).second; !err.empty()) return err;
  if (Error err = platform::createFolders(folder, 0755); !err.empty()) return err;
  return platform::renameReplacing(source, platform::joinPath(folder, platform::baseName(source)));
}

}  // namespace vopa::netenv
