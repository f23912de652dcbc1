#include "report/focus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "report/html.h"
#include "report/report.h"

namespace vopa::report {
namespace {

using nlohmann::json;

constexpr const char* kOpen = "<script type=\"application/json\" id=\"page-data\">";

// The text inside the page's data script, up to the first end of a script after it.
std::string dataOf(const std::string& page) {
  const size_t from = page.find(kOpen);
  if (from == std::string::npos) return "";
  const size_t start = from + std::string(kOpen).size();
  return page.substr(start, page.find("</script>", start) - start);
}

int64_t tenths(double ms) { return std::llround(ms * 10); }

path::HopSecond second(int64_t s, uint64_t sent, std::vector<double> answers, double jitterSum = 0,
                       uint64_t jitterCount = 0) {
  path::HopSecond h;
  h.second = s;
  h.sent = sent;
  h.received = answers.size();
  if (!answers.empty()) {
    double sum = 0, squares = 0;
    for (double a : answers) sum += a, squares += a * a;
    const double n = static_cast<double>(answers.size()), mean = sum / n;
    h.meanMs = mean;
    h.minMs = *std::min_element(answers.begin(), answers.end());
    h.maxMs = *std::max_element(answers.begin(), answers.end());
    h.lastMs = answers.back();
    h.stdDevMs = std::sqrt(std::max(squares / n - mean * mean, 0.0));
  }
  h.jitterSumMs = jitterSum;
  h.jitterCount = jitterCount;
  return h;
}

// A run of `hops` hops over `seconds` seconds, every hop probed `perSecond` times a second with
// answers spread around a round trip that grows along the path; hop 2 loses every fifth second's.
RunFacts runOf(int hops, int seconds, int perSecond = 1) {
  RunFacts f;
  f.window.startedUnixMs = 1790000000000;
  f.window.utcOffsetMinutes = 480;
  f.path.target = "203.0.113.9";
  for (int ttl = 1; ttl <= hops; ++ttl) {
    path::HopFacts h;
    h.ttl = ttl;
    h.addresses = {{format("198.51.100.%d", ttl), 1}};
    for (int s = 0; s < seconds; ++s) {
      std::vector<double> answers;
      if (!(ttl == 2 && s % 5 == 0))
        for (int k = 0; k < perSecond; ++k)
          answers.push_back(10.0 * ttl + 0.37 * ((s * 7 + k * 3) % 11));
      h.seconds.push_back(second(s, perSecond, answers, answers.empty() ? 0 : 1.23 * answers.size(),
                                 answers.size()));
    }
    h.sent = static_cast<uint64_t>(perSecond * seconds);
    h.isTarget = ttl == hops;
    f.path.hops.push_back(h);
  }
  for (int s = 0; s < seconds; ++s) {
    facts::TimelineSecond t;
    t.second = s;
    t.firstHop = facts::ProbeSecond{1, 1, 10.04, 10.04};
    t.server = s % 3 ? std::optional<facts::ProbeSecond>(facts::ProbeSecond{2, 1, 95.55, 99.0})
                     : std::optional<facts::ProbeSecond>(facts::ProbeSecond{2, 0, {}, {}});
    t.gameBytesToServer = 1200 + static_cast<uint64_t>(s);
    t.gameBytesFromServer = 64000;
    t.gameResent = s % 4 == 0 ? 2 : 0;
    t.gameMissing = s % 6 == 0 ? 1 : 0;
    t.gameFreeze = s >= 3 && s <= 4;
    f.timeline.push_back(t);
  }
  return f;
}

// The data of a built run reads back to its facts: every hop's seconds, in whichever of the
// entry's forms, the game's figures and the server's and hop 1's probes.
TEST(PageData, ParsesBackToTheFacts) {
  RunFacts f = runOf(3, 8);
  // A hop with a second without a probe, one with several answers and one with none.
  path::HopFacts& h = f.path.hops[2];
  h.seconds = {second(2, 3, {30.06, 41.25, 33.3}, 12.5, 3), second(4, 1, {}),
               second(5, 1, {31.0}, 2.3, 1)};
  const json d = json::parse(dataOf(detail::pageData(f)));
  EXPECT_EQ(d["first"], 0);
  EXPECT_EQ(d["n"], 8);
  EXPECT_EQ(d["t0"], f.window.startedUnixMs);
  EXPECT_EQ(d["off"], 480);
  ASSERT_EQ(d["hops"].size(), 3u);
  for (size_t i = 0; i < f.path.hops.size(); ++i) {
    const path::HopFacts& hop = f.path.hops[i];
    const json& row = d["hops"][i];
    SCOPED_TRACE(hop.ttl);
    EXPECT_EQ(row[0], hop.ttl);
    EXPECT_EQ(row[1], hop.addresses.front().address);
    const int64_t first = row[2];
    size_t read = 0;
    for (size_t k = 3; k < row.size(); ++k) {
      const json& e = row[k];
      const int64_t s = first + static_cast<int64_t>(k) - 3;
      if (e == 0) {
        EXPECT_TRUE(std::none_of(hop.seconds.begin(), hop.seconds.end(),
                                 [&](const auto& x) { return x.second == s; }));
        continue;
      }
      ASSERT_LT(read, hop.seconds.size());
      const path::HopSecond& x = hop.seconds[read++];
      EXPECT_EQ(x.second, s);
      EXPECT_EQ(e[0], x.sent);
      EXPECT_EQ(e[1], x.received);
      if (x.received == 0) {
        EXPECT_EQ(e.size(), 2u);
      } else if (x.received == 1) {
        ASSERT_EQ(e.size(), 5u);
        EXPECT_EQ(e[2], tenths(*x.meanMs));
        EXPECT_EQ(*x.minMs, *x.meanMs);
        EXPECT_EQ(*x.lastMs, *x.meanMs);
        EXPECT_EQ(e[3], tenths(x.jitterSumMs));
        EXPECT_EQ(e[4], x.jitterCount);
      } else {
        ASSERT_EQ(e.size(), 9u);
        EXPECT_EQ(e[2], tenths(*x.meanMs));
        EXPECT_EQ(e[3], tenths(*x.minMs) - tenths(*x.meanMs));
        EXPECT_EQ(e[4], tenths(*x.maxMs) - tenths(*x.meanMs));
        EXPECT_EQ(e[5], tenths(*x.lastMs) - tenths(*x.meanMs));
        EXPECT_EQ(e[6], tenths(*x.stdDevMs));
        EXPECT_EQ(e[7], tenths(x.jitterSumMs));
        EXPECT_EQ(e[8], x.jitterCount);
      }
    }
    EXPECT_EQ(read, hop.seconds.size());
  }
  EXPECT_EQ(
      d["hops"][2],
      json::parse(R"([3,"198.51.100.3",2,[3,3,349,-48,64,-16,47,125,3],0,[1,0],[1,1,310,23,1]])"));
  for (size_t s = 0; s < f.timeline.size(); ++s) {
    const facts::TimelineSecond& t = f.timeline[s];
    EXPECT_EQ(d["game"][0][s], t.gameBytesToServer);
    EXPECT_EQ(d["game"][1][s], t.gameBytesFromServer);
    EXPECT_EQ(d["game"][2][s], t.gameResent);
    EXPECT_EQ(d["game"][3][s], t.gameMissing);
    EXPECT_EQ(d["game"][4][s], t.gameFreeze ? 1 : 0);
    EXPECT_EQ(d["h1"][s], json::parse("[1,1,100]"));
    EXPECT_EQ(d["srv"][s], json::parse(s % 3 ? "[2,1,956]" : "[2,0]"));
  }
}

// No text from outside can end the data's script or open a comment in it, however it is made.
TEST(PageData, AnOutsideTextCannotEndIt) {
  RunFacts f = runOf(2, 3);
  const std::string hostile = "</script><script>alert(1)</script><!-- \xff";
  f.path.hops[0].addresses = {{hostile, 1}};
  f.path.hops[1].addresses = {{"</SCRIPT >", 1}};
  const std::string page = detail::runFocus(f);
  const std::string data = dataOf(page);
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.find("</"), std::string::npos);
  EXPECT_EQ(data.find("<!--"), std::string::npos);
  EXPECT_EQ(data.find('<'), std::string::npos);
  const json d = json::parse(data);  // whole: the script ends only after it
  EXPECT_EQ(d["hops"][0][1], "</script><script>alert(1)</script><!-- \xef\xbf\xbd");
  EXPECT_EQ(d["hops"][1][1], "</SCRIPT >");
}

// A 30-hop path watched for 120 seconds, a hop's probe or two answered in every second (the watch
// probes each hop once a second), stays well within what a page carries inline; a run without
// seconds carries nothing.
TEST(PageData, StaysSmall) {
  for (int perSecond : {1, 2}) {
    const std::string data = detail::pageData(runOf(30, 120, perSecond));
    SCOPED_TRACE(perSecond);
    EXPECT_LT(data.size(), (perSecond == 1 ? 80u : 120u) * 1024) << data.size();
  }
  RunFacts none = runOf(3, 0);
  EXPECT_EQ(detail::runFocus(none), "");
}

// Each hop's row has mtr's figures and the jitter for the whole window, each cell marked with the
// key the page's script fills it by.
TEST(HopTable, MarksEveryFigureForTheScript) {
  RunFacts f = runOf(2, 4);
  f.path.hops[1].rtt = {12.34, 20.06, 301.0, 120.44, 18.0, 33.5};
  f.path.hops[1].lossPct = 25.0;
  const std::string table = detail::hopTable(f);
  std::string row = table.substr(table.rfind("<tr class=\"hop\">"));
  row = row.substr(0, row.find("</tr>"));
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"loss", "25%"},
                                                        {"snt", "4"},
                                                        {"last", "18"},
                                                        {"avg", "20.1"},
                                                        {"best", "12.3"},
                                                        {"wrst", "301"},
                                                        {"stdev", "120.4"},
                                                        {"jitter", "33.5"}}) {
    EXPECT_NE(row.find("<td class=\"n\" data-k=\"" + key + "\">" + value + "</td>"),
              std::string::npos)
        << key << " " << row;
  }
}

}  // namespace
}  // namespace vopa::report
