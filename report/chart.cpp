// The timeline chart: the window's seconds from left to right, in four bands one above the other
// (the round trips, the game connection's bytes, the handshakes, this computer's own traffic), so
// a freeze or a burst of loss lines up with what else happened in the same second.
#include <algorithm>
#include <cmath>

#include "platform/text.h"
#include "report/html.h"
#include "words/words.h"

namespace vopa::report::detail {

namespace {

constexpr double kLeft = 70, kWidth = 920, kTotalWidth = 1000;
constexpr double kRttTop = 30, kRttHeight = 150;
constexpr double kLossTop = kRttTop + kRttHeight + 4, kLossHeight = 7;
constexpr double kBytesTop = 230, kBytesHeight = 120;
constexpr double kShakeTop = 380, kShakeHeight = 18;
constexpr double kLoadTop = 430, kLoadHeight = 90;
constexpr double kAxis = kLoadTop + kLoadHeight, kTotalHeight = kAxis + 28;

// A coordinate with at most one decimal: enough for a screen, and short.
std::string at(double v) { return compactDecimal(std::round(v * 10) / 10); }

// The smallest of 1, 2, 5 times a power of ten that is not below v: a scale's top a person reads.
double niceTop(double v) {
  if (!(v > 0)) return 1;
  double power = std::pow(10.0, std::floor(std::log10(v)));
  for (double step : {1.0, 2.0, 5.0, 10.0})
    if (step * power >= v) return step * power;
  return 10 * power;
}

std::string svgText(double x, double y, std::string_view zh, std::string_view en,
                    const char* anchor = "start") {
  return format("<text x=\"%s\" y=\"%s\" text-anchor=\"%s\"><tspan lang=\"zh-Hant\">%s</tspan> "
                "<tspan lang=\"en\">%s</tspan></text>\n",
                at(x), at(y), anchor, html(zh), html(en));
}

std::string number(double x, double y, const std::string& value) {
  return format("<text x=\"%s\" y=\"%s\" text-anchor=\"end\">%s</text>\n", at(x), at(y), value);
}

struct Geometry {
  size_t seconds;
  double step() const { return kWidth / static_cast<double>(seconds); }
  double x(size_t i) const { return kLeft + (static_cast<double>(i) + 0.5) * step(); }
  double left(size_t i) const { return kLeft + static_cast<double>(i) * step(); }
};

// A line through the seconds that have a value, broken where one is missing. A second alone
// between missing ones is a stroke across its own second: a line through one point alone draws
// nothing, and a second answered amid loss is the very one a reader looks for.
std::string brokenLine(const std::vector<std::optional<double>>& values, const Geometry& g,
                       double bottom, double height, double top, const char* cls) {
  std::string d;
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i]) continue;
    const std::string y = at(bottom - *values[i] / top * height);
    const bool first = i == 0 || !values[i - 1];
    if (first && (i + 1 == values.size() || !values[i + 1]))
      d += format("M%s,%sh%s", at(g.left(i)), y, at(g.step()));
    else
      d += format("%s%s,%s", first ? "M" : "L", at(g.x(i)), y);
  }
  return d.empty() ? "" : format("<path class=\"%s\" d=\"%s\"/>\n", cls, d);
}

// The mean round trip of each second that had one, broken where a second had none: a second
// whose probes all went unanswered has no round trip, and drawing it anywhere would read as one.
// Its loss shows in the marks below the band.
std::string rttLine(const std::vector<facts::TimelineSecond>& t, const Geometry& g, double top,
                    std::optional<facts::ProbeSecond> facts::TimelineSecond::*field,
                    const char* cls) {
  if (std::none_of(t.begin(), t.end(), [&](const auto& s) { return (s.*field).has_value(); }))
    return "";
  std::vector<std::optional<double>> means;
  for (const auto& s : t) {
    const auto& p = s.*field;
    means.push_back(p && p->meanMs ? std::optional<double>(std::min(*p->meanMs, top)) : std::nullopt);
  }
  return brokenLine(means, g, kRttTop + kRttHeight, kRttHeight, top, cls);
}

// A mark for each second in which probes went unanswered.
std::string lossMarks(const std::vector<facts::TimelineSecond>& t, const Geometry& g, double y,
                      std::optional<facts::ProbeSecond> facts::TimelineSecond::*field,
                      const char* cls) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    const auto& p = t[i].*field;
    if (!p || p->sent <= p->received) continue;
    out += format("<rect class=\"%s\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"><title>%d/%d</title></rect>\n",
                  cls, at(g.left(i)), at(y), at(g.step()), at(kLossHeight),
                  p->sent - p->received, p->sent);
  }
  return out;
}

// Bars from a base line, up (direction -1) or down (+1), as one path.
std::string bars(const std::vector<double>& values, const Geometry& g, double base, double height,
                 double top, int direction, const char* cls) {
  std::string d;
  double w = std::max(g.step() - 1, 0.5);
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] <= 0) continue;
    double h = std::max(values[i] / top * height, 0.5) * direction;
    d += format("M%s,%sv%sh%sv%sz", at(g.left(i) + 0.5), at(base), at(h), at(w), at(-h));
  }
  return d.empty() ? "" : format("<path class=\"%s\" d=\"%s\"/>\n", cls, d);
}

// The seconds of a freeze, consecutive ones as one shaded stretch across the bands down to
// `bottom`.
std::string freezes(const std::vector<facts::TimelineSecond>& t, const Geometry& g, double bottom) {
  std::string out;
  for (size_t i = 0; i < t.size();) {
    if (!t[i].gameFreeze) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < t.size() && t[end].gameFreeze) ++end;
    out += format("<rect class=\"freeze\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/>\n",
                  at(g.left(i)), at(kRttTop), at(g.step() * static_cast<double>(end - i)),
                  at(bottom - kRttTop));
    i = end;
  }
  return out;
}

// The seconds' axis at height y, with what its seconds count from.
std::string axis(const Geometry& g, double y, std::string_view zh, std::string_view en) {
  std::string out = format("<line class=\"axis\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\"/>\n",
                           at(kLeft), at(y), at(kLeft + kWidth), at(y));
  size_t every = 1;
  for (size_t step : {1, 2, 5, 10, 15, 30, 60, 120, 300})
    if (every = step; g.seconds / step <= 12) break;
  for (size_t s = 0; s <= g.seconds; s += every) {
    double x = g.left(s);
    out += format("<line class=\"tick\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\"/>"
                  "<text x=\"%s\" y=\"%s\" text-anchor=\"middle\">%d</text>\n",
                  at(x), at(y), at(x), at(y + 4), at(x), at(y + 15), s);
  }
  return out + svgText(kLeft + kWidth, y + 26, zh, en, "end");
}

// The band lines across the chart at these heights.
std::string bandLines(std::initializer_list<double> heights) {
  std::string out;
  for (double y : heights)
    out += format("<line class=\"band\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\"/>\n", at(kLeft), at(y),
                  at(kLeft + kWidth), at(y));
  return out;
}

// The game connections' bytes band: up to the server, down from it, on one scale.
std::string bytesBand(const std::vector<facts::TimelineSecond>& t, const Geometry& g) {
  std::vector<double> toServer, fromServer;
  double bytesMax = 0;
  for (const auto& s : t) {
    toServer.push_back(static_cast<double>(s.gameBytesToServer));
    fromServer.push_back(static_cast<double>(s.gameBytesFromServer));
    bytesMax = std::max({bytesMax, toServer.back(), fromServer.back()});
  }
  double bytesTop = niceTop(bytesMax), mid = kBytesTop + kBytesHeight / 2;
  return svgText(kLeft, kBytesTop - 8, "遊戲連線的位元組（上：送往伺服器，下：從伺服器收到）",
                 "Game connection bytes (up: to the server, down: from it)") +
         number(kLeft - 4, kBytesTop + 4, words::figure(bytesTop)) + number(kLeft - 4, mid + 4, "0") +
         bars(toServer, g, mid, kBytesHeight / 2, bytesTop, -1, "game-to-server") +
         bars(fromServer, g, mid, kBytesHeight / 2, bytesTop, 1, "game-from-server");
}

constexpr const char* kChartStyle =
    "<style>.rtt-server{fill:none;stroke:#1565c0;stroke-width:1.6}"
    ".rtt-first-hop{fill:none;stroke:#8e24aa;stroke-width:1.2;stroke-dasharray:4 2}"
    ".loss-server{fill:#c62828}.loss-first-hop{fill:#ef6c00}.freeze{fill:#90a4ae;opacity:.35}"
    ".game-to-server{fill:#42a5f5}.game-from-server{fill:#66bb6a}.handshake{fill:#6d4c41}"
    ".load-in{fill:none;stroke:#2e7d32;stroke-width:1.2}.load-out{fill:none;stroke:#1565c0;"
    "stroke-width:1.2}.game-max-rtt{fill:none;stroke:#1565c0;stroke-width:1.6}"
    ".game-resent{fill:#c62828}.game-missing{fill:#ef6c00}"
    ".axis,.tick,.band{stroke:#999;stroke-width:.6;fill:none}</style>\n";

std::string swatch(const char* colour, std::string_view zh, std::string_view en) {
  return format("<i style=\"background:%s\"></i>%s", colour, both(zh, en));
}

}  // namespace

std::string timelineChart(const RunFacts& f) {
  const std::vector<facts::TimelineSecond>& t = f.timeline;
  if (t.empty()) return "";
  Geometry g{t.size()};

  double rttMax = 0, loadMax = 0;
  int shakesMax = 0;
  std::vector<std::optional<double>> loadIn, loadOut;
  for (const auto& s : t) {
    for (const auto& p : {s.server, s.firstHop})
      if (p && p->meanMs) rttMax = std::max(rttMax, *p->meanMs);
    shakesMax = std::max(shakesMax, s.handshakes);
    loadIn.push_back(s.load ? std::optional<double>(static_cast<double>(s.load->bytesIn)) : std::nullopt);
    loadOut.push_back(s.load ? std::optional<double>(static_cast<double>(s.load->bytesOut)) : std::nullopt);
    if (s.load) loadMax = std::max({loadMax, *loadIn.back(), *loadOut.back()});
  }
  double rttTop = niceTop(rttMax), loadTop = niceTop(loadMax);

  std::string svg = format(
      "<svg id=\"timeline\" viewBox=\"0 0 %s %s\" "
      "role=\"img\" aria-label=\"timeline\">\n",
      at(kTotalWidth), at(kTotalHeight));
  svg += kChartStyle;
  svg += freezes(t, g, kBytesTop + kBytesHeight);
  svg += bandLines({kRttTop, kRttTop + kRttHeight, kBytesTop, kBytesTop + kBytesHeight / 2,
                    kBytesTop + kBytesHeight, kLoadTop});

  svg += svgText(kLeft, kRttTop - 8, "來回時間（毫秒）", "Round trip (ms)");
  svg += number(kLeft - 4, kRttTop + 4, words::figure(rttTop)) +
         number(kLeft - 4, kRttTop + kRttHeight, "0");
  svg += rttLine(t, g, rttTop, &facts::TimelineSecond::firstHop, "rtt-first-hop");
  svg += rttLine(t, g, rttTop, &facts::TimelineSecond::server, "rtt-server");
  svg += lossMarks(t, g, kLossTop, &facts::TimelineSecond::server, "loss-server");
  svg += lossMarks(t, g, kLossTop + kLossHeight + 1, &facts::TimelineSecond::firstHop, "loss-first-hop");

  svg += bytesBand(t, g);

  svg += svgText(kLeft, kShakeTop - 4, "遊戲連接埠的連線嘗試", "Handshake attempts");
  std::vector<double> shakes;
  for (const auto& s : t) shakes.push_back(s.handshakes);
  svg += bars(shakes, g, kShakeTop + kShakeHeight, kShakeHeight, std::max(shakesMax, 1), -1, "handshake");

  svg += svgText(kLeft, kLoadTop - 8, "這台電腦的流量（位元組／秒）", "This computer's traffic (bytes/s)");
  svg += number(kLeft - 4, kLoadTop + 4, words::figure(loadTop)) +
         number(kLeft - 4, kLoadTop + kLoadHeight, "0");
  svg += brokenLine(loadIn, g, kLoadTop + kLoadHeight, kLoadHeight, loadTop, "load-in");
  svg += brokenLine(loadOut, g, kLoadTop + kLoadHeight, kLoadHeight, loadTop, "load-out");
  svg += axis(g, kAxis, "秒（從觀察期間開始算起）", "seconds from the window's start");
  svg += "</svg>\n";

  std::string legend = "<p class=\"legend\">" +
                       swatch("#1565c0", "到遊戲伺服器", "to the game server") +
                       swatch("#8e24aa", "到第 1 個躍點", "to hop 1") +
                       swatch("#c62828", "遺失（伺服器）", "lost (server)") +
                       swatch("#ef6c00", "遺失（第 1 個躍點）", "lost (hop 1)") +
                       swatch("#90a4ae", "遊戲連線卡住", "game connection frozen") +
                       swatch("#42a5f5", "送往伺服器", "to the server") +
                       swatch("#66bb6a", "從伺服器收到", "from the server") +
                       swatch("#2e7d32", "收到", "in") + swatch("#1565c0", "送出", "out") + "</p>\n";
  std::string note = "<p class=\"legend\">" +
                     both("沒有回應的秒數，線會中斷；紅色與橘色標記是有探測封包遺失的秒數。",
                          "The line breaks in a second without an answer; the red and orange "
                          "marks are the seconds in which probes were lost.") +
                     "</p>\n";
  return svg + legend + note;
}

// A capture's chart has the run's bands that a capture alone can fill: the largest round trip
// measured each second where the run's chart has its probes, the bytes as on the run's chart, and
// the segments sent again or missing where the run's chart has its handshakes.
constexpr double kSegmentsTop = kShakeTop, kSegmentsHeight = 60;
constexpr double kCaptureAxis = kSegmentsTop + kSegmentsHeight + 12, kCaptureHeight = kCaptureAxis + 28;

std::string captureChart(const std::vector<facts::TimelineSecond>& t, const std::string& id) {
  if (t.empty()) return "";
  Geometry g{t.size()};
  double rttMax = 0, segmentsMax = 0;
  std::vector<std::optional<double>> rtt;
  std::vector<double> resent, missing;
  for (const auto& s : t) {
    rttMax = std::max(rttMax, s.gameMaxRttMs.value_or(0));
    resent.push_back(static_cast<double>(s.gameResent));
    missing.push_back(static_cast<double>(s.gameMissing));
    segmentsMax = std::max({segmentsMax, resent.back(), missing.back()});
  }
  double rttTop = niceTop(rttMax), segmentsTop = niceTop(segmentsMax);
  for (const auto& s : t)
    rtt.push_back(s.gameMaxRttMs ? std::optional<double>(std::min(*s.gameMaxRttMs, rttTop)) : std::nullopt);
  const double mid = kSegmentsTop + kSegmentsHeight / 2;

  std::string svg = format("<svg class=\"chart\" id=\"%s\" viewBox=\"0 0 %s %s\" role=\"img\" "
                           "aria-label=\"capture\">\n",
                           html(id), at(kTotalWidth), at(kCaptureHeight));
  svg += kChartStyle;
  svg += freezes(t, g, kSegmentsTop + kSegmentsHeight);
  svg += bandLines({kRttTop, kRttTop + kRttHeight, kBytesTop, kBytesTop + kBytesHeight / 2,
                    kBytesTop + kBytesHeight, kSegmentsTop, mid, kSegmentsTop + kSegmentsHeight});
  svg += svgText(kLeft, kRttTop - 8, "每秒最長的來回時間（毫秒）", "Largest round trip each second (ms)");
  svg += number(kLeft - 4, kRttTop + 4, words::figure(rttTop)) + number(kLeft - 4, kRttTop + kRttHeight, "0");
  svg += brokenLine(rtt, g, kRttTop + kRttHeight, kRttHeight, rttTop, "game-max-rtt");
  svg += bytesBand(t, g);
  svg += svgText(kLeft, kSegmentsTop - 4, "重送（上）與遺失（下）的區段", "Segments sent again (up) and missing (down)");
  svg += number(kLeft - 4, kSegmentsTop + 4, words::figure(segmentsTop)) + number(kLeft - 4, mid + 4, "0");
  svg += bars(resent, g, mid, kSegmentsHeight / 2, segmentsTop, -1, "game-resent");
  svg += bars(missing, g, mid, kSegmentsHeight / 2, segmentsTop, 1, "game-missing");
  svg += axis(g, kCaptureAxis, "秒（從擷取的第一個封包算起）", "seconds from the capture's first frame");
  svg += "</svg>\n";
  std::string legend = "<p class=\"legend\">" + swatch("#1565c0", "最長的來回時間", "largest round trip") +
                       swatch("#90a4ae", "遊戲連線卡住", "game connection frozen") +
                       swatch("#42a5f5", "送往伺服器", "to the server") +
                       swatch("#66bb6a", "從伺服器收到", "from the server") +
                       swatch("#c62828", "用戶端重送的區段", "segments the client sent again") +
                       swatch("#ef6c00", "伺服器送出但未收到的區段", "the server's segments missing") + "</p>\n";
  return svg + legend;
}

}  // namespace vopa::report::detail
