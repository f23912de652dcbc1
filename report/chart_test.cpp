#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <set>

#include "analysis/read_file.h"
#include "analysis/tshark_test.h"
#include "report/capture_page.h"
#include "report/html.h"
#include "tests/support/fake_tool.h"
#include "words/words.h"

namespace vopa::report::detail {
namespace {

// The chart read back as the browser would: its elements of a tag and class, with their
// attributes, and a path's points.
using Attributes = std::map<std::string, std::string>;

std::vector<Attributes> elements(const std::string& svg, const std::string& tag,
                                 const std::string& cls = "") {
  std::vector<Attributes> out;
  const std::regex element("<" + tag + "\\b([^>]*)>"), attribute("([\\w-]+)=\"([^\"]*)\"");
  for (std::sregex_iterator e(svg.begin(), svg.end(), element), end; e != end; ++e) {
    Attributes a;
    const std::string inside = (*e)[1];
    for (std::sregex_iterator m(inside.begin(), inside.end(), attribute); m != end; ++m)
      a[(*m)[1]] = (*m)[2];
    if (cls.empty() || a["class"] == cls) out.push_back(a);
  }
  return out;
}

// The points a path's commands reach (M, L, h, v and their like), in order.
std::vector<std::pair<double, double>> pointsOf(const std::string& d) {
  std::vector<std::pair<double, double>> out;
  double x = 0, y = 0;
  const std::regex command("([MLHVhvz])([-0-9.,]*)");
  for (std::sregex_iterator m(d.begin(), d.end(), command), end; m != end; ++m) {
    const char c = (*m)[1].str()[0];
    const std::string n = (*m)[2];
    if (c == 'M' || c == 'L') {
      x = std::stod(n), y = std::stod(n.substr(n.find(',') + 1));
    } else if (c == 'h') {
      x += std::stod(n);
    } else if (c == 'v') {
      y += std::stod(n);
    } else if (c == 'H') {
      x = std::stod(n);
    } else if (c == 'V') {
      y = std::stod(n);
    } else {
      continue;
    }
    out.push_back({x, y});
  }
  return out;
}

std::string dOf(const std::string& svg, const std::string& cls) {
  const auto found = elements(svg, "path", cls);
  return found.empty() ? "" : found.front().at("d");
}

// The columns in which a series shows a mark a reader sees at the column's middle: a vertex of its
// line or a dot.
std::set<int> markedColumns(const std::string& svg, const std::string& cls) {
  const Attributes a = elements(svg, "svg").front();
  const double x0 = std::stod(a.at("data-x0")), x1 = std::stod(a.at("data-x1"));
  const double step = (x1 - x0) / std::stod(a.at("data-seconds"));
  std::set<int> out;
  for (const std::string& d : {dOf(svg, cls), dOf(svg, "dot-" + cls)})
    for (const auto& [x, y] : pointsOf(d)) {
      const double column = (x - x0) / step - 0.5;
      if (std::abs(column - std::round(column)) < 0.02)
        out.insert(static_cast<int>(std::round(column)));
    }
  return out;
}

// The dots of isolated seconds only (the points a second drawn alone shows).
std::set<int> dottedColumns(const std::string& svg, const std::string& cls) {
  const Attributes a = elements(svg, "svg").front();
  const double x0 = std::stod(a.at("data-x0")), x1 = std::stod(a.at("data-x1"));
  const double step = (x1 - x0) / std::stod(a.at("data-seconds"));
  std::set<int> out;
  for (const auto& [x, y] : pointsOf(dOf(svg, "dot-" + cls)))
    out.insert(static_cast<int>(std::floor((x - x0) / step)));
  return out;
}

constexpr int64_t kStartMs = 1796000000000 + 123;  // a window that starts 123 ms past a second

// A run's facts with a timeline of `seconds` whose server answered in the `answered` ones, hop 1
// in every one, on a path of five hops; the window's clock known unless `clock` is false.
RunFacts runOf(int seconds, const std::set<int>& answered, bool clock = true) {
  RunFacts f;
  f.window.windowSeconds = 120;
  f.window.windowLastedSeconds = seconds;
  if (clock) f.window.startedUnixMs = kStartMs, f.window.utcOffsetMinutes = 480;
  f.path.target = "203.0.113.5";
  f.path.targetAnswered = true;
  for (int ttl = 1; ttl <= 5; ++ttl) {
    path::HopFacts h;
    h.ttl = ttl;
    h.addresses = {{ttl == 5 ? f.path.target : "198.51.100." + std::to_string(ttl), 1}};
    for (int i = 0; i < seconds; ++i) {
      const bool got = ttl != 5 || answered.count(i);
      h.seconds.push_back({i, 1, got ? 1u : 0u,
                           got ? std::optional<double>(10.0 * ttl + i % 3) : std::nullopt,
                           std::nullopt});
    }
    f.path.hops.push_back(h);
  }
  for (int i = 0; i < seconds; ++i) {
    facts::TimelineSecond t;
    t.second = i;
    const auto& server = f.path.hops.back().seconds[size_t(i)];
    const auto& first = f.path.hops.front().seconds[size_t(i)];
    t.server = facts::ProbeSecond{server.sent, server.received, server.meanMs, server.maxMs};
    t.firstHop = facts::ProbeSecond{first.sent, first.received, first.meanMs, first.maxMs};
    t.gameBytesToServer = 100 + 10 * uint64_t(i), t.gameBytesFromServer = 900;
    t.load = capture::LoadSecond{i, 5000, 2000, 10, 5};
    f.timeline.push_back(t);
  }
  return f;
}

// A second's probes are drawn wherever they were answered, also amid loss: 28 of 38 seconds
// lost (73.7%), most answered ones alone between unanswered ones, each of them a dot; and the one
// second of a one-second window.
TEST(Chart, DrawsEveryAnsweredSecondAndNoOther) {
  const struct Case {
    const char* name;
    int seconds;
    std::set<int> answered;
  } cases[] = {
      {"73.7% lost", 38, {0, 4, 9, 13, 14, 20, 25, 29, 33, 37}},
      {"one second", 1, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg = timelineChart(runOf(c.seconds, c.answered), {});
    const std::set<int> marked = markedColumns(svg, "rtt-server");
    EXPECT_EQ(marked, c.answered);
    // Those answered alone (neither neighbour answered) are dots.
    std::set<int> alone;
    for (int s : c.answered)
      if (!c.answered.count(s - 1) && !c.answered.count(s + 1)) alone.insert(s);
    EXPECT_EQ(dottedColumns(svg, "rtt-server"), alone);
    EXPECT_EQ(elements(svg, "rect", "loss-server").size(), size_t(c.seconds) - c.answered.size());
  }
}

// The axis reads in the window's clock time at a step that keeps at most about ten labels, each
// second small beside it; without the window's clock, in seconds as before.
TEST(Chart, LabelsTheAxisInClockTime) {
  const struct Case {
    int seconds;
    int step;
  } cases[] = {{5, 1}, {10, 1}, {30, 5}, {120, 15}, {600, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    RunFacts f = runOf(c.seconds, {0});
    const std::string svg = timelineChart(f, {});
    std::vector<std::string> clocks, seconds, expectedClocks, expectedSeconds;
    const std::regex label(">(\\d\\d:\\d\\d:\\d\\d)</text><text class=\"sec\"[^>]*>(\\d+)</text>");
    for (std::sregex_iterator m(svg.begin(), svg.end(), label), end; m != end; ++m)
      clocks.push_back((*m)[1]), seconds.push_back((*m)[2]);
    for (int64_t s = 0; s <= c.seconds; s += c.step)
      expectedClocks.push_back(words::clockTime(f.window, s)),
          expectedSeconds.push_back(std::to_string(s));
    EXPECT_EQ(clocks, expectedClocks);
    EXPECT_EQ(seconds, expectedSeconds);
  }
  EXPECT_NE(timelineChart(runOf(10, {0}), {}).find("UTC+08:00"), std::string::npos);
  const std::string seconds = timelineChart(runOf(10, {0}, false), {});
  EXPECT_TRUE(elements(seconds, "text", "sec").empty());
  EXPECT_EQ(elements(seconds, "svg").front().count("data-start-ms"), 0u);
  EXPECT_EQ(seconds.find("UTC"), std::string::npos);
}

// The place of each second and of a round trip on the chart, for the page's script, and the
// group it draws picked hops into, last above the lines.
TEST(Chart, CarriesWhatPlacesASecondAndARoundTrip) {
  const std::string svg = timelineChart(runOf(38, {0, 1, 2}), {});
  const Attributes a = elements(svg, "svg").front();
  EXPECT_EQ(a.at("data-first"), "0");
  EXPECT_EQ(a.at("data-seconds"), "38");
  EXPECT_EQ(a.at("data-start-ms"), std::to_string(kStartMs));
  EXPECT_EQ(a.at("data-utc-offset"), "480");
  // Hop 5 answers in 50 to 52 ms: the band's top is a nice figure above, and a round trip's y
  // follows from y0, y1 and the top.
  const double top = std::stod(a.at("data-rtt-top")), y0 = std::stod(a.at("data-rtt-y0")),
               y1 = std::stod(a.at("data-rtt-y1"));
  EXPECT_EQ(top, 60);
  const auto first = pointsOf(dOf(svg, "rtt-server")).front();
  EXPECT_NEAR(first.second, y0 + (y1 - y0) * 50 / top, 0.05);
  EXPECT_NEAR(first.first,
              std::stod(a.at("data-x0")) +
                  0.5 * (std::stod(a.at("data-x1")) - std::stod(a.at("data-x0"))) / 38,
              0.05);
  EXPECT_NE(svg.find("<g class=\"picked\"></g>\n</svg>"), std::string::npos);
}

// The value scales have labelled ticks at nice figures; the round-trip band lies over the bands
// of how a game feels a round trip, as far as its scale reaches.
TEST(Chart, TicksItsScalesAndShowsHowARoundTripFeels) {
  // Up to 230 ms, a scale of 0 to 250 in steps of 50; a wired home network's fractions of a
  // millisecond keep the decimals that tell their ticks apart.
  const struct Case {
    double scale;
    std::vector<std::string> ticks;
  } cases[] = {{1, {"50", "100", "150", "200", "250"}},
               {0.001, {"0.05", "0.1", "0.15", "0.2", "0.25"}}};
  for (const Case& c : cases) {
    RunFacts f = runOf(20, {0, 1, 2, 3});
    for (auto& t : f.timeline)
      for (auto* p : {&t.server, &t.firstHop})
        if (*p && (*p)->meanMs) *(*p)->meanMs *= c.scale;
    f.timeline[1].server->meanMs = 230 * c.scale;
    const std::string svg = timelineChart(f, {});
    std::vector<std::string> ticks;
    const std::regex tick("<text x=\"66\" y=\"[\\d.]+\" text-anchor=\"end\">([\\d.]+)</text>");
    const std::string band = svg.substr(0, svg.find("Game connection bytes"));
    for (std::sregex_iterator m(band.begin(), band.end(), tick), end; m != end; ++m)
      ticks.push_back((*m)[1]);
    ticks.pop_back();  // the band's 0
    EXPECT_EQ(ticks, c.ticks);
  }
  RunFacts f = runOf(20, {0, 1, 2, 3});
  f.timeline[1].server->meanMs = 230;
  const std::string svg = timelineChart(f, {});
  for (const char* band : {"lag-none", "lag-slight", "lag-clear", "lag-heavy"})
    EXPECT_EQ(elements(svg, "rect", band).size(), 1u) << band;
  // Below 50 ms only the first is there.
  const std::string low = timelineChart(runOf(20, {0}), {});
  EXPECT_EQ(elements(low, "rect", "lag-none").size(), 1u);
  EXPECT_TRUE(elements(low, "rect", "lag-slight").empty());
}

// The hop where the diagnosis puts the trouble has its own line and loss from its own seconds,
// named with its address in the legend; freezes, the path's dark stretches and the game's
// segments sent again or missing are drawn; every series drawn has its own colour and one
// legend entry in it, and nothing else is in the legend.
TEST(Chart, DrawsTheTroubleHopTheGamesTroubleAndALegendOfWhatItDrew) {
  RunFacts f = runOf(30, {0, 1, 2, 3, 4, 5});
  auto& hop3 = f.path.hops[2].seconds;
  for (int i : {10, 11, 12}) hop3[size_t(i)].received = 0, hop3[size_t(i)].meanMs.reset();
  for (int i : {14, 15}) f.timeline[size_t(i)].gameFreeze = true;
  f.timeline[16].gameResent = 3;
  f.timeline[17].gameMissing = 2;
  f.path.reading.dark = {{20, 24, 9, 3}};
  diagnosis::Diagnosis d;
  d.lead.where = diagnosis::Place{3, "198.51.100.3", path::LossPlace::Provider, "address"};
  const std::string svg = timelineChart(f, d);

  EXPECT_EQ(markedColumns(svg, "rtt-trouble-hop").size(), 27u);
  EXPECT_EQ(elements(svg, "rect", "loss-trouble-hop").size(), 3u);
  EXPECT_NE(svg.find("到第 3 個躍點（198.51.100.3）的來回時間，問題從這裡開始"), std::string::npos);
  EXPECT_NE(svg.find("round trip to hop 3 (198.51.100.3), where the trouble starts"),
            std::string::npos);
  EXPECT_EQ(elements(svg, "rect", "freeze").size(), 1u);
  EXPECT_EQ(elements(svg, "rect", "outage").size(), 1u);
  const std::string span = words::clockSpan(f.window, 20, 24);
  EXPECT_NE(svg.find("路徑從第 3 個躍點起中斷 " + span + "（第 20–24 秒）"), std::string::npos);
  EXPECT_NE(svg.find("遊戲連線卡住 " + words::clockSpan(f.window, 14, 15)), std::string::npos);
  EXPECT_EQ(pointsOf(dOf(svg, "game-resent")).size(), 4u);  // one bar: its corners
  EXPECT_EQ(pointsOf(dOf(svg, "game-missing")).size(), 4u);

  // Each class drawn has its colour, no two the same, and its entry in the legend.
  const std::regex rule("\\.([\\w-]+)(?:,\\.dot-[\\w-]+)?\\{fill:(?:none;stroke:)?(#[0-9a-f]{6})");
  std::map<std::string, std::string> colourOf;
  for (std::sregex_iterator m(svg.begin(), svg.end(), rule), end; m != end; ++m)
    colourOf[(*m)[1]] = (*m)[2];
  const std::string legend = svg.substr(svg.find("<p class=\"legend\">"));
  std::set<std::string> drawn, colours;
  for (const char* tag : {"path", "rect"})
    for (const Attributes& a : elements(svg, tag))
      if (colourOf.count(a.at("class")) && a.at("class").rfind("lag-", 0) != 0)
        drawn.insert(a.at("class"));
  // Three lines, the loss of two (hop 1 lost none), bytes, segments and traffic each way (no
  // handshakes), the freeze and the outage.
  EXPECT_EQ(drawn.size(), 13u);
  for (const std::string& cls : drawn) {
    EXPECT_TRUE(colours.insert(colourOf[cls]).second) << cls << " shares " << colourOf[cls];
    EXPECT_NE(legend.find(colourOf[cls]), std::string::npos) << cls;
  }
  // The legend's swatches: those and the two bands the scale (up to 60 ms) reaches.
  EXPECT_EQ(elements(legend, "i").size(), drawn.size() + 2) << legend;
  // Where the trouble starts at hop 1 or at the server, that line says so and no other is drawn.
  for (const auto& [ttl, name] :
       {std::pair{1, "round trip to hop 1, where"}, {5, "round trip to the game server, where"}}) {
    d.lead.where->hop = ttl;
    const std::string at = timelineChart(f, d);
    EXPECT_TRUE(elements(at, "path", "rtt-trouble-hop").empty()) << ttl;
    EXPECT_NE(at.find(name), std::string::npos) << ttl;
  }
  const std::string plain = timelineChart(runOf(30, {0, 1, 2}), {});
  EXPECT_TRUE(elements(plain, "path", "rtt-trouble-hop").empty());
  EXPECT_EQ(plain.find("卡住"), std::string::npos);
  EXPECT_EQ(plain.find("用戶端重送"), std::string::npos);
}

// A whole window of 120 s with four lines keeps the chart small.
TEST(Chart, StaysSmallForAWholeWindow) {
  std::set<int> answered;
  for (int i = 0; i < 120; ++i)
    if (i % 3) answered.insert(i);
  RunFacts f = runOf(120, answered);
  diagnosis::Diagnosis d;
  d.lead.where = diagnosis::Place{3, "198.51.100.3", path::LossPlace::Provider, "address"};
  const std::string svg = timelineChart(f, d);
  EXPECT_FALSE(elements(svg, "path", "rtt-trouble-hop").empty());
  EXPECT_LT(svg.size(), 40u * 1024) << svg.size();
}

// A capture's chart reads in clock time when its first frame's time is known, with the same
// attributes and group as the run's.
TEST(Chart, ACapturesChartReadsInClockTimeWhenKnown) {
  std::vector<facts::TimelineSecond> t(12);
  for (size_t i = 0; i < t.size(); ++i)
    t[i].second = int64_t(i), t[i].gameMaxRttMs = 40, t[i].gameBytesToServer = 100;
  facts::WindowFacts clock;
  clock.startedUnixMs = kStartMs, clock.utcOffsetMinutes = -300;
  const std::string svg = captureChart(t, "capture-1", clock);
  const Attributes a = elements(svg, "svg").front();
  EXPECT_EQ(a.at("data-start-ms"), std::to_string(kStartMs));
  EXPECT_EQ(a.at("data-utc-offset"), "-300");
  EXPECT_EQ(a.at("data-seconds"), "12");
  EXPECT_NE(svg.find(">" + words::clockTime(clock, 10) + "</text>"), std::string::npos);
  EXPECT_NE(svg.find("UTC-05:00"), std::string::npos);
  EXPECT_NE(svg.find("<g class=\"picked\"></g>\n</svg>"), std::string::npos);
  EXPECT_EQ(markedColumns(svg, "game-max-rtt").size(), 12u);
  const std::string unknown = captureChart(t, "capture-1", {});
  EXPECT_TRUE(elements(unknown, "text", "sec").empty());
  EXPECT_EQ(elements(unknown, "svg").front().count("data-start-ms"), 0u);
}

// The capture page's chart reads in the clock of the file's first frame, at the UTC offset given,
// when that clock was set; a file stamped near 1970 counts seconds only.
TEST(Chart, ACapturePageReadsInTheClockOfItsFirstFrame) {
  using namespace analysis::test;
  testsupport::TempFolder folder;
  const struct Case {
    std::optional<int64_t> stampedNs;  // the first frame's time as a file stamped near 1970 has it
    std::string startMs;               // empty: not known
  } cases[] = {{std::nullopt, "1700000000123"}, {int64_t{5} * 1000000000, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startMs);
    std::vector<TestFrame> frames;
    auto add = [&](int64_t us, uint8_t flags, bool fromClient, uint32_t seq, uint32_t ack,
                   uint32_t payload) {
      Tcp t;
      t.sourcePort = fromClient ? 40000 : 443, t.destinationPort = fromClient ? 443 : 40000;
      t.flags = flags, t.seq = seq, t.ack = ack, t.payload = payload;
      frames.push_back(
          {123456 + us,
           ethernetBytes(0x0800, ipv4Bytes(tcpBytes(t), 6, fromClient ? 0x0a000001 : 0x0a000002,
                                           fromClient ? 0x0a000002 : 0x0a000001))});
    };
    add(0, analysis::kSyn, true, 100, 0, 0);
    add(1000, analysis::kSyn | analysis::kAck, false, 900, 101, 0);
    add(2000, analysis::kAck, true, 101, 901, 0);
    add(2500000, analysis::kAck, true, 101, 901, 100);
    const std::string path = folder.path() + "/c.pcap";
    ASSERT_TRUE(writeFile(path, pcapBytes(analysis::kLinkEthernet, frames)));
    analysis::AnalyserOptions options;
    options.timeEveryConnection = true;
    analysis::CaptureHealth h = analysis::analyseFile(path, options);
    if (c.stampedNs) h.secondsFromNs = c.stampedNs;
    const std::string page = capturePage({h}, 480);
    const std::vector<Attributes> svg = elements(page, "svg");
    ASSERT_EQ(svg.size(), 1u);
    EXPECT_EQ(svg.front().at("data-seconds"), "3");
    if (c.startMs.empty()) {
      EXPECT_EQ(svg.front().count("data-start-ms"), 0u);
      EXPECT_TRUE(elements(page, "text", "sec").empty());
    } else {
      EXPECT_EQ(svg.front().at("data-start-ms"), c.startMs);
      EXPECT_EQ(svg.front().at("data-utc-offset"), "480");
      facts::WindowFacts clock;
      clock.startedUnixMs = std::stoll(c.startMs), clock.utcOffsetMinutes = 480;
      EXPECT_NE(page.find(">" + words::clockTime(clock, 2) + "</text>"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vopa::report::detail
