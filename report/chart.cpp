// The timeline chart: the window's seconds from left to right, in bands one above the other (the
// round trips and their loss, the game connection's bytes, its segments sent again or missing,
// the handshakes, this computer's own traffic), so a freeze or a burst of loss lines up with what
// else happened in the same second. The axis reads in the clock time the findings give.
#include <algorithm>
#include <cmath>

#include "findings/thresholds.h"
#include "platform/text.h"
#include "report/html.h"
#include "words/words.h"

namespace vopa::report::detail {

namespace {

constexpr double kLeft = 70, kWidth = 920, kTotalWidth = 1000;
constexpr double kRttTop = 30, kRttHeight = 150;
constexpr double kLossTop = kRttTop + kRttHeight + 3, kLossHeight = 6;  // three rows of marks
constexpr double kBytesTop = 232, kBytesHeight = 120;
constexpr double kSegmentsTop = 378, kSegmentsHeight = 60;
constexpr double kShakeTop = 462, kShakeHeight = 18;
constexpr double kLoadTop = 506, kLoadHeight = 90;
constexpr double kAxis = kLoadTop + kLoadHeight, kTotalHeight = kAxis + 44;

// How a round trip feels in a game, the light backgrounds of the round-trip band: below 50 ms
// an action answers at once; up to 100 ms a player notices a little lag in a fast game; from
// 200 ms (where the findings call the mean a problem) every action lags.
constexpr double kSmoothBelowMs = 50.0;
constexpr double kSlightLagBelowMs = 100.0;
constexpr double kHeavyLagFromMs = findings::kRoundTripMeanProblemMs;

// One colour for one meaning across the page's charts; the legend takes the same ones.
constexpr const char* kServer = "#1f77b4";      // round trip to the game server
constexpr const char* kFirstHop = "#9467bd";    // round trip to hop 1
constexpr const char* kTroubleHop = "#0e8a96";  // round trip to the hop where the trouble starts
constexpr const char* kLostServer = "#d62728";
constexpr const char* kLostFirstHop = "#ff7f0e";
constexpr const char* kLostTroubleHop = "#bcbd22";
constexpr const char* kToServer = "#2ca02c";
constexpr const char* kFromServer = "#8c564b";
constexpr const char* kResent = "#e377c2";
constexpr const char* kMissing = "#393b79";
constexpr const char* kHandshake = "#7f7f7f";
constexpr const char* kLoadIn = "#006d5b";
constexpr const char* kLoadOut = "#b5651d";
constexpr const char* kGameRtt = "#6b6ecf";  // the game connection's own largest round trip
constexpr const char* kFreeze = "#5c6bc0";
constexpr const char* kOutage = "#37474f";
constexpr const char *kSmooth = "#e8f5e9", *kSlightLag = "#fffde7", *kLag = "#fff3e0",
                     *kHeavyLag = "#ffebee";

// A coordinate with at most one decimal: enough for a screen, and short.
std::string at(double v) { return compactDecimal(std::round(v * 10) / 10); }

// A scale a person reads: a top and a step of 1, 2 or 5 times a power of ten, with at most `most`
// steps up to the top (and at least three where `most` allows, the step being the smallest that
// fits); a step of whole ones at least for what is counted.
struct Scale {
  double top = 1, step = 1;
};
Scale scaleOf(double max, int most, bool counted = false) {
  if (!(max > 0)) return {};
  double power = std::pow(10.0, std::floor(std::log10(max / most)));
  if (counted) power = std::max(power, 1.0);
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    const double step = m * power, steps = std::ceil(max / step - 1e-9);
    if (steps <= most) return {steps * step, step};
  }
  return {max, max};
}

// A figure with at most `places` decimals, the trailing zeros left out: a round trip of a few
// tenths of a millisecond (hop 1 on a wired home network) needs more than one.
std::string decimals(double v, int places) {
  const int64_t scale = static_cast<int64_t>(std::llround(std::pow(10.0, places)));
  const int64_t n = std::llround(v * static_cast<double>(scale));
  std::string out = std::to_string(n / scale);
  std::string fraction = std::to_string(n % scale + scale).substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fraction.empty() ? out : out + "." + fraction;
}

// A value on a tick, with the decimals its scale's step has; bytes in thousands and millions, so
// a label stays short.
std::string tickValue(double v, double step) {
  if (v >= 1e9) return words::figure(v / 1e9) + "G";
  if (v >= 1e6) return words::figure(v / 1e6) + "M";
  if (v >= 1e4) return words::figure(v / 1e3) + "k";
  return decimals(v, step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
}

std::string svgText(double x, double y, std::string_view zh, std::string_view en,
                    const char* anchor = "start") {
  return format(
      "<text x=\"%s\" y=\"%s\" text-anchor=\"%s\"><tspan lang=\"zh-Hant\">%s</tspan> "
      "<tspan lang=\"en\">%s</tspan></text>\n",
      at(x), at(y), anchor, html(zh), html(en));
}

// The chart being drawn: its columns, its faint grid lines (one path, drawn under the series) and
// the legend of what it drew.
struct Chart {
  size_t seconds;
  int64_t first;  // the window second of the first column
  std::string grid;
  std::string legend;

  double step() const { return kWidth / static_cast<double>(seconds); }
  double x(size_t i) const { return kLeft + (static_cast<double>(i) + 0.5) * step(); }
  double left(size_t i) const { return kLeft + static_cast<double>(i) * step(); }

  void entry(const std::string& swatchStyle, std::string_view zh, std::string_view en) {
    legend += format("<i style=\"%s\"></i>", swatchStyle) + both(zh, en);
  }
  void entry(const char* colour, std::string_view zh, std::string_view en) {
    entry(std::string("background:") + colour, zh, en);
  }
};

// Labelled ticks of a value scale at the left edge, upward from `base` (direction -1) or downward
// (+1), with faint lines across the band; 0 is labelled by the caller where the band has it.
std::string valueTicks(Chart& c, const Scale& s, double base, double height, int direction) {
  std::string out;
  for (int k = 1; k * s.step <= s.top * (1 + 1e-9); ++k) {
    const double v = k * s.step, y = base + direction * v / s.top * height;
    out += format("<text x=\"%s\" y=\"%s\" text-anchor=\"end\">%s</text>\n", at(kLeft - 4),
                  at(y + 4), tickValue(v, s.step));
    c.grid += format("M%s,%sh%s", at(kLeft - 3), at(y), at(kWidth + 3));
  }
  return out;
}

std::string zeroLabel(double y) {
  return format("<text x=\"%s\" y=\"%s\" text-anchor=\"end\">0</text>\n", at(kLeft - 4), at(y + 4));
}

// A line through the seconds that have a value, broken where one is missing. A second alone
// between missing ones is a stroke across its own second and a dot at its middle (`dot-` of the
// class): a line through one point alone draws nothing, and a second answered amid loss is the
// very one a reader looks for.
std::string brokenLine(const std::vector<std::optional<double>>& values, const Chart& c,
                       double bottom, double height, double top, const std::string& cls) {
  std::string d, dots;
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i]) continue;
    const std::string y = at(bottom - std::min(*values[i], top) / top * height);
    const bool first = i == 0 || !values[i - 1];
    if (first && (i + 1 == values.size() || !values[i + 1])) {
      d += format("M%s,%sh%s", at(c.left(i)), y, at(c.step()));
      dots += format("M%s,%sh0", at(c.x(i)), y);
    } else {
      d += format("%s%s,%s", first ? "M" : "L", at(c.x(i)), y);
    }
  }
  if (d.empty()) return "";
  std::string out = format("<path class=\"%s\" d=\"%s\"/>\n", cls, d);
  if (!dots.empty()) out += format("<path class=\"dot-%s\" d=\"%s\"/>\n", cls, dots);
  return out;
}

// One hop's probes in each column: what the timeline holds for the server and hop 1, and what
// the hop's own seconds hold for any other hop.
using Probes = std::vector<std::optional<facts::ProbeSecond>>;

Probes probesOf(const std::vector<facts::TimelineSecond>& t,
                std::optional<facts::ProbeSecond> facts::TimelineSecond::*field) {
  Probes out;
  for (const auto& s : t) out.push_back(s.*field);
  return out;
}

Probes probesOf(const path::HopFacts& hop, const Chart& c) {
  Probes out(c.seconds);
  for (const auto& s : hop.seconds) {
    const int64_t i = s.second - c.first;
    if (i >= 0 && i < static_cast<int64_t>(c.seconds))
      out[static_cast<size_t>(i)] = facts::ProbeSecond{s.sent, s.received, s.meanMs, s.maxMs};
  }
  return out;
}

double maxMean(const Probes& p) {
  double m = 0;
  for (const auto& s : p)
    if (s && s->meanMs) m = std::max(m, *s->meanMs);
  return m;
}

// The mean round trip of each second that had one, broken where a second had none: a second
// whose probes all went unanswered has no round trip, and drawing it anywhere would read as one.
// Its loss shows in the marks below the band.
std::string rttLine(const Probes& p, const Chart& c, double top, const char* cls) {
  std::vector<std::optional<double>> means;
  for (const auto& s : p) means.push_back(s ? s->meanMs : std::nullopt);
  return brokenLine(means, c, kRttTop + kRttHeight, kRttHeight, top, cls);
}

// A mark for each second in which probes went unanswered, with how many of how many.
std::string lossMarks(const Probes& p, const Chart& c, double y, const char* cls) {
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) {
    if (!p[i] || p[i]->sent <= p[i]->received) continue;
    out += format(
        "<rect class=\"%s\" x=\"%s\" y=\"%s\" width=\"%s\" "
        "height=\"%s\"><title>%d/%d</title></rect>\n",
        cls, at(c.left(i)), at(y), at(c.step()), at(kLossHeight), p[i]->sent - p[i]->received,
        p[i]->sent);
  }
  return out;
}

bool anyLost(const Probes& p) {
  return std::any_of(p.begin(), p.end(), [](const auto& s) { return s && s->sent > s->received; });
}

// Bars from a base line, up (direction -1) or down (+1), as one path.
std::string bars(const std::vector<double>& values, const Chart& c, double base, double height,
                 double top, int direction, const char* cls) {
  std::string d;
  double w = std::max(c.step() - 1, 0.5);
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] <= 0) continue;
    double h = std::max(values[i] / top * height, 0.5) * direction;
    d += format("M%s,%sv%sh%sv%sz", at(c.left(i) + 0.5), at(base), at(h), at(w), at(-h));
  }
  return d.empty() ? "" : format("<path class=\"%s\" d=\"%s\"/>\n", cls, d);
}

// The clock time of a stretch of window seconds and the seconds themselves, for a shade's title.
std::string stretchTitle(const facts::WindowFacts* clock, int64_t from, int64_t to,
                         std::string_view zh, std::string_view en) {
  const std::string span = clock ? words::clockSpan(*clock, from, to) : "";
  const std::string seconds = from == to ? std::to_string(from) : format("%d–%d", from, to);
  const std::string when = span.empty() ? "" : " " + span;
  return html(format("%s%s（第 %s 秒）／%s%s (second %s)", zh, when, seconds, en, when, seconds));
}

// Shaded stretches of columns across the bands from the round trips down to `bottom`, each with
// its short name above and its clock time in its title. Names of stretches close together take
// the next row, so none covers another.
struct Stretch {
  size_t from, to;  // columns, inclusive
  std::string title;
};
std::string shades(const std::vector<Stretch>& stretches, const Chart& c, double bottom,
                   const char* cls, std::string_view zh, std::string_view en,
                   std::vector<double>& rowEnds) {
  std::string out;
  for (const Stretch& s : stretches) {
    const double x = c.left(s.from), w = c.step() * static_cast<double>(s.to - s.from + 1);
    size_t row = 0;
    while (row + 1 < rowEnds.size() && rowEnds[row] > x) ++row;
    rowEnds[row] = x + 70;
    // A name that would leave the chart ends at its stretch's right edge instead.
    const bool atEnd = x + 70 > kLeft + kWidth;
    out +=
        format(
            "<g><title>%s</title><rect class=\"%s\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/>",
            s.title, cls, at(x), at(kRttTop), at(w), at(bottom - kRttTop)) +
        format(
            "<text class=\"shade\" x=\"%s\" y=\"%s\" text-anchor=\"%s\"><tspan "
            "lang=\"zh-Hant\">%s</tspan> "
            "<tspan lang=\"en\">%s</tspan></text></g>\n",
            at(atEnd ? x + w - 2 : x + 2), at(kRttTop + 10 + 10 * static_cast<double>(row)),
            atEnd ? "end" : "start", html(zh), html(en));
  }
  return out;
}

// The seconds of a freeze of the game's connection, consecutive ones as one stretch.
std::vector<Stretch> freezeStretches(const std::vector<facts::TimelineSecond>& t, const Chart& c,
                                     const facts::WindowFacts* clock) {
  std::vector<Stretch> out;
  for (size_t i = 0; i < t.size();) {
    if (!t[i].gameFreeze) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end + 1 < t.size() && t[end + 1].gameFreeze) ++end;
    out.push_back({i, end,
                   stretchTitle(clock, c.first + int64_t(i), c.first + int64_t(end), "遊戲連線卡住",
                                "game connection frozen")});
    i = end + 1;
  }
  return out;
}

// The path reading's dark stretches: every hop from one on lost every probe.
std::vector<Stretch> outageStretches(const path::PathFacts& p, const Chart& c,
                                     const facts::WindowFacts* clock) {
  std::vector<Stretch> out;
  const int64_t last = c.first + static_cast<int64_t>(c.seconds) - 1;
  for (const auto& d : p.reading.dark) {
    const int64_t from = std::max(d.fromSecond, c.first), to = std::min(d.toSecond, last);
    if (from > to) continue;
    const words::Text hop = words::hop(d.fromTtl);
    out.push_back({static_cast<size_t>(from - c.first), static_cast<size_t>(to - c.first),
                   stretchTitle(clock, from, to, "路徑從" + hop.zh + "起中斷",
                                "path cut off from " + hop.en)});
  }
  return out;
}

// "UTC+08:00": the offset the axis's clock times are in.
std::string utcOffset(int minutes) {
  const int a = std::abs(minutes);
  auto two = [](int v) { return std::string(1, char('0' + v / 10)) + char('0' + v % 10); };
  return std::string("UTC") + (minutes < 0 ? "-" : "+") + two(a / 60) + ":" + two(a % 60);
}

// The seconds' axis at height y: ticks at a step that keeps about ten labels, each the clock time
// of its second with the second of the window small below it; seconds alone without a clock.
std::string axis(Chart& c, double y, const facts::WindowFacts* clock, std::string_view secondsZh,
                 std::string_view secondsEn) {
  std::string out = format("<line class=\"axis\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\"/>\n",
                           at(kLeft), at(y), at(kLeft + kWidth), at(y));
  size_t every = 1;
  for (size_t step : {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600})
    if (every = step; c.seconds / step <= 10) break;
  std::string ticks;
  for (size_t i = 0; i <= c.seconds; i += every) {
    const double x = c.left(i);
    const int64_t second = c.first + static_cast<int64_t>(i);
    // A label at the right edge ends there, inside the chart.
    const char* anchor = x > kLeft + kWidth - 25 ? "end" : "middle";
    ticks += format("M%s,%sv4", at(x), at(y));
    if (i) c.grid += format("M%s,%sV%s", at(x), at(kRttTop), at(y));
    if (clock)
      out += format(
          "<text x=\"%s\" y=\"%s\" text-anchor=\"%s\">%s</text>"
          "<text class=\"sec\" x=\"%s\" y=\"%s\" text-anchor=\"%s\">%d</text>\n",
          at(x), at(y + 15), anchor, words::clockTime(*clock, second), at(x), at(y + 25), anchor,
          second);
    else
      out += format("<text x=\"%s\" y=\"%s\" text-anchor=\"%s\">%d</text>\n", at(x), at(y + 15),
                    anchor, second);
  }
  out += format("<path class=\"tick\" d=\"%s\"/>\n", ticks);
  if (clock)
    return out + svgText(kLeft + kWidth, y + 38,
                         format("這台電腦的時間（%s）；小字：%s",
                                utcOffset(clock->utcOffsetMinutes), secondsZh),
                         format("clock time on this computer (%s); small: %s",
                                utcOffset(clock->utcOffsetMinutes), secondsEn),
                         "end");
  return out + svgText(kLeft + kWidth, y + 28, secondsZh, secondsEn, "end");
}

// The light backgrounds of the round-trip band, each drawn where the scale reaches it, with
// their legend.
std::string latencyBands(Chart& c, double top) {
  struct Band {
    double from, to;
    const char *cls, *colour, *zh, *en;
  };
  const Band bands[] = {
      {0, kSmoothBelowMs, "lag-none", kSmooth, "順暢", "smooth"},
      {kSmoothBelowMs, kSlightLagBelowMs, "lag-slight", kSlightLag, "稍有延遲", "slight lag"},
      {kSlightLagBelowMs, kHeavyLagFromMs, "lag-clear", kLag, "明顯延遲", "noticeable lag"},
      {kHeavyLagFromMs, 1e18, "lag-heavy", kHeavyLag, "嚴重延遲", "heavy lag"},
  };
  std::string out;
  const double bottom = kRttTop + kRttHeight;
  for (const Band& b : bands) {
    if (b.from >= top) break;
    const double y0 = bottom - b.from / top * kRttHeight,
                 y1 = bottom - std::min(b.to, top) / top * kRttHeight;
    out += format("<rect class=\"%s\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/>\n", b.cls,
                  at(kLeft), at(y1), at(kWidth), at(y0 - y1));
    const std::string range = b.to > 1e17
                                  ? format("≥ %s", words::figure(b.from))
                                  : format("%s–%s", words::figure(b.from), words::figure(b.to));
    c.entry(format("background:%s;outline:1px solid #ccc", b.colour),
            format("%s 毫秒：%s", range, b.zh), format("%s ms: %s", range, b.en));
  }
  return out;
}

std::string chartStyle() {
  std::string lines;
  const std::pair<const char*, const char*> strokes[] = {
      {"rtt-server", kServer}, {"rtt-first-hop", kFirstHop}, {"rtt-trouble-hop", kTroubleHop},
      {"load-in", kLoadIn},    {"load-out", kLoadOut},       {"game-max-rtt", kGameRtt}};
  for (const auto& [cls, colour] : strokes)
    lines += format(".%s,.dot-%s{fill:none;stroke:%s}", cls, cls, colour);
  const std::pair<const char*, const char*> fills[] = {{"loss-server", kLostServer},
                                                       {"loss-first-hop", kLostFirstHop},
                                                       {"loss-trouble-hop", kLostTroubleHop},
                                                       {"game-to-server", kToServer},
                                                       {"game-from-server", kFromServer},
                                                       {"game-resent", kResent},
                                                       {"game-missing", kMissing},
                                                       {"handshake", kHandshake},
                                                       {"lag-none", kSmooth},
                                                       {"lag-slight", kSlightLag},
                                                       {"lag-clear", kLag},
                                                       {"lag-heavy", kHeavyLag}};
  for (const auto& [cls, colour] : fills) lines += format(".%s{fill:%s}", cls, colour);
  return "<style>" + lines +
         format(
             ".rtt-server,.game-max-rtt{stroke-width:1.6}.rtt-first-hop{stroke-width:1.2;stroke-"
             "dasharray:4 2}"
             ".rtt-trouble-hop{stroke-width:1.4;stroke-dasharray:7 "
             "2}.load-in,.load-out{stroke-width:1.2}"
             "[class^=dot-]{stroke-width:5;stroke-linecap:round}"
             ".freeze{fill:%s;opacity:.2}.outage{fill:%s;opacity:.22}"
             ".axis,.tick,.band{stroke:#999;stroke-width:.6;fill:none}.grid{stroke:#000;stroke-"
             "opacity:.08;"
             "stroke-width:.6;fill:none}svg .sec,svg .rows{font-size:8px;fill:#888}svg "
             ".shade{font-size:9px;fill:#333}",
             kFreeze, kOutage) +
         "</style>\n";
}

// The band lines across the chart at these heights.
std::string bandLines(std::initializer_list<double> heights) {
  std::string d;
  for (double y : heights) d += format("M%s,%sh%s", at(kLeft), at(y), at(kWidth));
  return format("<path class=\"band\" d=\"%s\"/>\n", d);
}

// A band of two counts of each second on one scale: one up from its middle line, the other down.
struct Side {
  uint64_t facts::TimelineSecond::*field;
  const char *cls, *colour, *zh, *en;
};
struct TwoWay {
  double top, height;
  const char *titleZh, *titleEn;
  int most;  // steps each way
  Side up, down;
};
std::string twoWayBand(Chart& c, const std::vector<facts::TimelineSecond>& t, const TwoWay& b) {
  std::vector<double> up, down;
  double most = 0;
  for (const auto& s : t) {
    up.push_back(static_cast<double>(s.*b.up.field));
    down.push_back(static_cast<double>(s.*b.down.field));
    most = std::max({most, up.back(), down.back()});
  }
  const Scale s = scaleOf(most, b.most, true);
  const double mid = b.top + b.height / 2, half = b.height / 2;
  std::string out = svgText(kLeft, b.top - 8, b.titleZh, b.titleEn) +
                    valueTicks(c, s, mid, half, -1) + valueTicks(c, s, mid, half, 1) +
                    zeroLabel(mid);
  const std::string upBars = bars(up, c, mid, half, s.top, -1, b.up.cls);
  const std::string downBars = bars(down, c, mid, half, s.top, 1, b.down.cls);
  if (!upBars.empty()) c.entry(b.up.colour, b.up.zh, b.up.en);
  if (!downBars.empty()) c.entry(b.down.colour, b.down.zh, b.down.en);
  return out + upBars + downBars;
}

// The game connections' bytes: up to the server, down from it, on one scale.
std::string bytesBand(Chart& c, const std::vector<facts::TimelineSecond>& t) {
  return twoWayBand(c, t,
                    {kBytesTop,
                     kBytesHeight,
                     "遊戲連線的位元組／秒（上：送往伺服器，下：從伺服器收到）",
                     "Game connection bytes/s (up: to the server, down: from it)",
                     3,
                     {&facts::TimelineSecond::gameBytesToServer, "game-to-server", kToServer,
                      "送往伺服器的位元組", "bytes to the server"},
                     {&facts::TimelineSecond::gameBytesFromServer, "game-from-server", kFromServer,
                      "從伺服器收到的位元組", "bytes from the server"}});
}

// The game's segments sent again (up) and missing (down) each second.
std::string segmentsBand(Chart& c, const std::vector<facts::TimelineSecond>& t) {
  return twoWayBand(c, t,
                    {kSegmentsTop,
                     kSegmentsHeight,
                     "遊戲連線重送（上）與遺失（下）的區段",
                     "Game segments sent again (up) and missing (down)",
                     2,
                     {&facts::TimelineSecond::gameResent, "game-resent", kResent,
                      "用戶端重送的區段", "segments the client sent again"},
                     {&facts::TimelineSecond::gameMissing, "game-missing", kMissing,
                      "伺服器送出但未收到的區段", "the server's segments missing"}});
}

std::string lineSwatch(const char* colour, bool dashed) {
  return dashed ? format(
                      "background:repeating-linear-gradient(90deg,%s 0 5px,transparent 5px "
                      "7px);height:3px",
                      colour)
                : format("background:%s;height:3px", colour);
}

// What the page's script needs to place a stretch of seconds on the chart and a round trip on
// its band, and the empty group it draws picked hops into.
std::string dataAttributes(const Chart& c, double rttTop, const facts::WindowFacts* clock) {
  std::string out = format(
      " data-x0=\"%s\" data-x1=\"%s\" data-first=\"%d\" data-seconds=\"%d\" data-rtt-top=\"%s\" "
      "data-rtt-y0=\"%s\" data-rtt-y1=\"%s\"",
      at(kLeft), at(kLeft + kWidth), c.first, c.seconds, decimals(rttTop, 6),
      at(kRttTop + kRttHeight), at(kRttTop));
  if (clock) out += format(" data-start-ms=\"%d\"", clock->startedUnixMs);
  return out + format(" data-utc-offset=\"%d\"", clock ? clock->utcOffsetMinutes : 0);
}

constexpr const char* kPicked = "<g class=\"picked\"></g>\n";

// The clock the axis reads in, when the wall-clock time of the first column is known.
const facts::WindowFacts* clockOf(const facts::WindowFacts& w) {
  return w.startedUnixMs > 0 ? &w : nullptr;
}

}  // namespace

std::string timelineChart(const RunFacts& f, const diagnosis::Diagnosis& diagnosis) {
  const std::vector<facts::TimelineSecond>& t = f.timeline;
  if (t.empty()) return "";
  Chart c{t.size(), t.front().second, "", ""};
  const facts::WindowFacts* clock = clockOf(f.window);

  // The hop where the trouble starts, as the diagnosis places it, when it is neither hop 1 nor
  // the server, both drawn anyway.
  const auto& where = diagnosis.lead.where;
  const int troubleTtl = where && where->hop ? *where->hop : 0;
  const path::HopFacts* trouble = nullptr;
  const int serverTtl = f.path.targetAnswered && !f.path.hops.empty() ? f.path.hops.back().ttl : 0;
  if (troubleTtl > 1 && troubleTtl != serverTtl)
    for (const auto& h : f.path.hops)
      if (h.ttl == troubleTtl) trouble = &h;

  const Probes server = probesOf(t, &facts::TimelineSecond::server);
  const Probes firstHop = probesOf(t, &facts::TimelineSecond::firstHop);
  const Probes troubleHop = trouble ? probesOf(*trouble, c) : Probes(t.size());

  double loadMax = 0;
  int shakesMax = 0;
  std::vector<std::optional<double>> loadIn, loadOut;
  for (const auto& s : t) {
    shakesMax = std::max(shakesMax, s.handshakes);
    loadIn.push_back(s.load ? std::optional<double>(static_cast<double>(s.load->bytesIn))
                            : std::nullopt);
    loadOut.push_back(s.load ? std::optional<double>(static_cast<double>(s.load->bytesOut))
                             : std::nullopt);
    if (s.load) loadMax = std::max({loadMax, *loadIn.back(), *loadOut.back()});
  }
  const Scale rtt = scaleOf(std::max({maxMean(server), maxMean(firstHop), maxMean(troubleHop)}), 5);
  const Scale load = scaleOf(loadMax, 4, true);

  std::string body = latencyBands(c, rtt.top);
  std::vector<double> rowEnds(3, -1e9);
  const std::vector<Stretch> frozen = freezeStretches(t, c, clock),
                             cut = outageStretches(f.path, c, clock);
  body += shades(cut, c, kLoadTop + kLoadHeight, "outage", "中斷", "cut off", rowEnds);
  body += shades(frozen, c, kSegmentsTop + kSegmentsHeight, "freeze", "卡住", "frozen", rowEnds);
  body += bandLines({kRttTop, kRttTop + kRttHeight, kBytesTop, kBytesTop + kBytesHeight / 2,
                     kBytesTop + kBytesHeight, kSegmentsTop, kSegmentsTop + kSegmentsHeight / 2,
                     kSegmentsTop + kSegmentsHeight, kLoadTop});

  body += svgText(kLeft, kRttTop - 8, "來回時間（毫秒）", "Round trip (ms)");
  body +=
      valueTicks(c, rtt, kRttTop + kRttHeight, kRttHeight, -1) + zeroLabel(kRttTop + kRttHeight);
  // The trouble's hop by its name and address; hop 1 or the server says so where it starts there.
  std::string troubleZh, troubleEn;
  if (trouble) {
    const words::Text name = words::hop(trouble->ttl);
    const std::string address =
        trouble->addresses.empty() ? "" : trouble->addresses.front().address;
    troubleZh = address.empty() ? name.zh : name.zh + "（" + address + "）";
    troubleEn = address.empty() ? name.en : name.en + " (" + address + ")";
  }
  struct Line {
    const Probes& probes;
    const char *cls, *lossCls, *colour, *lostColour;
    bool dashed;
    std::string zh, en;
    bool trouble;  // the hop where the trouble starts
  };
  const Line lines[] = {
      {firstHop, "rtt-first-hop", "loss-first-hop", kFirstHop, kLostFirstHop, true,
       words::hop(1).zh, words::hop(1).en, troubleTtl == 1},
      {troubleHop, "rtt-trouble-hop", "loss-trouble-hop", kTroubleHop, kLostTroubleHop, true,
       troubleZh, troubleEn, true},
      {server, "rtt-server", "loss-server", kServer, kLostServer, false, "遊戲伺服器",
       "the game server", serverTtl != 0 && troubleTtl == serverTtl},
  };
  const auto named = [](const Line& l, std::string_view zh, std::string_view en) {
    const char* starts = l.trouble ? "，問題從這裡開始" : "";
    const char* startsEn = l.trouble ? ", where the trouble starts" : "";
    return std::pair{format("到%s的%s%s", l.zh, zh, starts), format("%s %s%s", en, l.en, startsEn)};
  };
  for (const Line& l : lines) {
    const std::string drawn = rttLine(l.probes, c, rtt.top, l.cls);
    body += drawn;
    const auto [zh, en] = named(l, "來回時間", "round trip to");
    if (!drawn.empty()) c.entry(lineSwatch(l.colour, l.dashed), zh, en);
  }
  // Marks of the server's loss on the top row, then hop 1's, then the trouble hop's.
  const Line* rows[] = {&lines[2], &lines[0], &lines[1]};
  std::string marks;
  for (size_t r = 0; r < 3; ++r) {
    marks += lossMarks(rows[r]->probes, c, kLossTop + (kLossHeight + 1) * static_cast<double>(r),
                       rows[r]->lossCls);
    const auto [zh, en] = named(*rows[r], "探測封包遺失", "probes lost to");
    if (anyLost(rows[r]->probes)) c.entry(rows[r]->lostColour, zh, en);
  }
  // The rows of marks say what they are at the scale's side; their colours say whose.
  if (!marks.empty())
    body += format(
        "<text class=\"rows\" x=\"%s\" y=\"%s\" text-anchor=\"end\"><tspan lang=\"zh-Hant\">"
        "遺失</tspan> <tspan lang=\"en\">lost</tspan></text>\n",
        at(kLeft - 4), at(kLossTop + 1.5 * (kLossHeight + 1) + 3));
  body += marks;

  body += bytesBand(c, t);
  body += segmentsBand(c, t);

  body += svgText(kLeft, kShakeTop - 4, "遊戲連接埠的連線嘗試", "Handshake attempts");
  std::vector<double> shakes;
  for (const auto& s : t) shakes.push_back(s.handshakes);
  body += format("<text x=\"%s\" y=\"%s\" text-anchor=\"end\">%d</text>\n", at(kLeft - 4),
                 at(kShakeTop + 8), std::max(shakesMax, 1));
  const std::string shakeBars = bars(shakes, c, kShakeTop + kShakeHeight, kShakeHeight,
                                     std::max(shakesMax, 1), -1, "handshake");
  if (!shakeBars.empty()) c.entry(kHandshake, "連線嘗試", "handshake attempts");
  body += shakeBars;

  body += svgText(kLeft, kLoadTop - 8, "這台電腦的流量（位元組／秒）",
                  "This computer's traffic (bytes/s)");
  body += valueTicks(c, load, kLoadTop + kLoadHeight, kLoadHeight, -1) +
          zeroLabel(kLoadTop + kLoadHeight);
  const std::string in =
      brokenLine(loadIn, c, kLoadTop + kLoadHeight, kLoadHeight, load.top, "load-in");
  const std::string out =
      brokenLine(loadOut, c, kLoadTop + kLoadHeight, kLoadHeight, load.top, "load-out");
  if (!in.empty()) c.entry(lineSwatch(kLoadIn, false), "這台電腦收到", "this computer in");
  if (!out.empty()) c.entry(lineSwatch(kLoadOut, false), "這台電腦送出", "this computer out");
  body += in + out;
  if (!frozen.empty())
    c.entry(format("background:%s;opacity:.35", kFreeze), "遊戲連線卡住", "game connection frozen");
  if (!cut.empty())
    c.entry(format("background:%s;opacity:.35", kOutage), "路徑中斷", "path cut off");
  body += axis(c, kAxis, clock, "秒（從觀察期間開始算起）", "seconds from the window's start");

  std::string svg =
      format("<svg id=\"timeline\" viewBox=\"0 0 %s %s\" role=\"img\" aria-label=\"timeline\"%s>\n",
             at(kTotalWidth), at(kTotalHeight), dataAttributes(c, rtt.top, clock));
  svg += chartStyle() + format("<path class=\"grid\" d=\"%s\"/>\n", c.grid) + body + kPicked +
         "</svg>\n";
  std::string note =
      "<p class=\"legend\">" +
      both(
          "沒有回應的秒數，線會中斷；只有一秒有回應時畫成一個點。線下方的標記是有探測封包遺失的秒數"
          "。",
          "The line breaks in a second without an answer; a second answered alone is a dot. "
          "The marks below the lines are the seconds in which probes were lost.") +
      "</p>\n";
  return svg + "<p class=\"legend\">" + c.legend + "</p>\n" + note;
}

// A capture's chart has the run's bands that a capture alone can fill: the largest round trip
// measured each second where the run's chart has its probes, the bytes and the segments as on the
// run's chart.
constexpr double kCaptureAxis = kSegmentsTop + kSegmentsHeight + 12,
                 kCaptureHeight = kCaptureAxis + 44;

std::string captureChart(const std::vector<facts::TimelineSecond>& t, const std::string& id,
                         const facts::WindowFacts& firstFrame) {
  if (t.empty()) return "";
  Chart c{t.size(), t.front().second, "", ""};
  const facts::WindowFacts* clock = clockOf(firstFrame);
  double rttMax = 0;
  std::vector<std::optional<double>> rtt;
  for (const auto& s : t) {
    rttMax = std::max(rttMax, s.gameMaxRttMs.value_or(0));
    rtt.push_back(s.gameMaxRttMs);
  }
  const Scale r = scaleOf(rttMax, 5);

  std::string body = latencyBands(c, r.top);
  std::vector<double> rowEnds(3, -1e9);
  const std::vector<Stretch> frozen = freezeStretches(t, c, clock);
  body += shades(frozen, c, kSegmentsTop + kSegmentsHeight, "freeze", "卡住", "frozen", rowEnds);
  body += bandLines({kRttTop, kRttTop + kRttHeight, kBytesTop, kBytesTop + kBytesHeight / 2,
                     kBytesTop + kBytesHeight, kSegmentsTop, kSegmentsTop + kSegmentsHeight / 2,
                     kSegmentsTop + kSegmentsHeight});
  body += svgText(kLeft, kRttTop - 8, "每秒最長的來回時間（毫秒）",
                  "Largest round trip each second (ms)");
  body += valueTicks(c, r, kRttTop + kRttHeight, kRttHeight, -1) + zeroLabel(kRttTop + kRttHeight);
  const std::string line =
      brokenLine(rtt, c, kRttTop + kRttHeight, kRttHeight, r.top, "game-max-rtt");
  if (!line.empty())
    c.entry(lineSwatch(kGameRtt, false), "遊戲連線每秒最長的來回時間",
            "the game connection's largest round trip");
  body += line;
  body += bytesBand(c, t);
  body += segmentsBand(c, t);
  if (!frozen.empty())
    c.entry(format("background:%s;opacity:.35", kFreeze), "遊戲連線卡住", "game connection frozen");
  body += axis(c, kCaptureAxis, clock, "秒（從擷取的第一個封包算起）",
               "seconds from the capture's first frame");

  std::string svg = format(
      "<svg class=\"chart\" id=\"%s\" viewBox=\"0 0 %s %s\" role=\"img\" "
      "aria-label=\"capture\"%s>\n",
      html(id), at(kTotalWidth), at(kCaptureHeight), dataAttributes(c, r.top, clock));
  svg += chartStyle() + format("<path class=\"grid\" d=\"%s\"/>\n", c.grid) + body + kPicked +
         "</svg>\n";
  return svg + "<p class=\"legend\">" + c.legend + "</p>\n";
}

}  // namespace vopa::report::detail
