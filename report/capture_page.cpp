#include "report/capture_page.h"

#include <algorithm>

#include "facts/run.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "report/focus.h"
#include "report/html.h"

namespace vopa::report {

namespace {

using detail::both;
using detail::html;

// Before 2000 a capture's clock was never set (or the file was made up): its times say nothing of
// when the capture was, and the chart counts seconds only.
constexpr int64_t kClockSetNs = int64_t{946684800} * 1000000000;

// When the capture's second 0 began on the wall clock, as the chart's axis reads it.
facts::WindowFacts firstFrameClock(const analysis::CaptureHealth& h, int utcOffsetMinutes) {
  facts::WindowFacts clock;
  if (h.secondsFromNs && *h.secondsFromNs >= kClockSetNs) {
    clock.startedUnixMs = *h.secondsFromNs / 1000000;
    clock.utcOffsetMinutes = utcOffsetMinutes;
  }
  return clock;
}

std::string fileSection(const analysis::CaptureHealth& h, size_t number, int utcOffsetMinutes) {
  const facts::GameView game = facts::gameView(h);
  std::string out = format("<section class=\"capture\" id=\"file-%d\"><h2><code>%s</code></h2>\n", number,
                           html(h.file));
  if (!h.error.empty())
    out += "<p class=\"none\">" + both("無法完整讀取這個擷取檔：", "The capture could not be read whole:") +
           " <code>" + html(h.error) + "</code></p>\n";
  if (h.linkType < 0) return out + "</section>\n";
  out += "<p>" + both(format("共 %d 個封包，其中 %d 個是 TCP。", h.frames, h.tcpFrames),
                      format("%d frames, %d of them TCP.", h.frames, h.tcpFrames));
  const uint64_t own = game.own.connections;
  if (own)
    out += std::string(" ") + both(format("本測試自己的連線嘗試 %d 個，未列出。", own),
                                   format("This test's own %d handshakes are left out.", own));
  out += "</p>\n<h3>" + both("遊戲連線", "Game connections") + "</h3>\n";
  out += detail::gameConnectionTable({{&h, &game}}, "vopa-pcap-health 的 JSON", format("game-connections-%d", number));
  out += "<h3>" + both("逐秒經過", "Second by second") + "</h3>\n";
  std::string chart =
      detail::captureChart(facts::captureTimeline(h, game), format("capture-%d", number),
                           firstFrameClock(h, utcOffsetMinutes));
  if (chart.empty())
    chart = "<p class=\"none\">" + both("沒有逐秒的資料：擷取中沒有遊戲連線的封包。",
                                        "No second-by-second figures: the capture held no game connection's frames.") +
            "</p>\n";
  return out + chart + "</section>\n";
}

constexpr std::string_view kTitleZh = "擷取檔的連線健康", kTitleEn = "Connection health from captures";

}  // namespace

std::string capturePage(const std::vector<analysis::CaptureHealth>& files, int utcOffsetMinutes) {
  const int64_t kSeconds = std::min(facts::kMaxTimelineSeconds, analysis::kMostTimedSeconds);
  const size_t kConnections = analysis::kMostTimedConnections;
  std::string page = detail::pageStart(kTitleZh, kTitleEn);
  // The limits are the analysis's own defaults, which vopa-pcap-health reads with: a page of a long capture says where
  // its chart stops rather than letting an engineer take the blank for a quiet connection.
  page += "<p>" +
          both(format("秒數從每個擷取檔的第一個封包算起；圖表最多涵蓋前 %d 秒與前 %d 個遊戲連線。", kSeconds,
                      kConnections),
               format("Seconds count from each capture's first frame; a chart covers at most its first %d "
                      "seconds and its first %d game connections.",
                      kSeconds, kConnections)) +
          "</p>\n</header>\n";
  for (size_t i = 0; i < files.size(); ++i) page += fileSection(files[i], i + 1, utcOffsetMinutes);
  page += detail::captureFocus(files);
  return page + detail::pageEnd();
}

bool isCapturePage(const std::string& path) {
  const std::string page = detail::pageStart(kTitleZh, kTitleEn);
  const std::string start = page.substr(0, page.find("</title>"));
  auto [file, error] = platform::openForReading(path);
  if (!error.empty()) return false;
  std::string head(start.size(), '\0');
  size_t have = 0;
  while (have < head.size()) {
    size_t got = 0;
    if (!file.read(head.data() + have, head.size() - have, &got).empty() || got == 0) return false;
    have += got;
  }
  return head == start;
}

Error writeCapturePage(const std::string& path, const std::vector<analysis::CaptureHealth>& files) {
  return platform::writeWholeFile(path, capturePage(files, platform::utcOffsetMinutes()));
}

}  // namespace vopa::report
