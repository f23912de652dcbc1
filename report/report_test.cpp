#include "report/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "findings/rules.h"
#include "platform/files.h"
#include "report/html.h"
#include "tests/support/page_text.h"
#include "tests/support/run_shape.h"
#include "tests/support/wording.h"

namespace vopa::report {
namespace {

using testsupport::countOf;

// The points of the chart's round-trip line of that class (its M and L commands); -1 when the
// page has none.
int pointsOf(const std::string& page, const std::string& cls) { return testsupport::pathCommands(page, cls, "ML"); }

// How many times the line is broken: its M commands after the first.
int breaksOf(const std::string& page, const std::string& cls) {
  int starts = testsupport::pathCommands(page, cls, "M");
  return starts < 0 ? -1 : starts - 1;
}

using Shape = testsupport::RunShape;

RunFacts runOf(const Shape& s) { return testsupport::runOfShape(s); }

struct PageCase {
  const char* name;
  Shape shape;
  const char* expected;  // a text the page must hold for this case
};

const PageCase kCases[] = {
    {"clean", {30, 6, 0, 1, false}, "您自己的網路"},
    {"lossy path", {60, 8, 5, 1, false}, "class=\"loss-server\""},
    {"no game traffic", {20, 0, 0, 0, false}, "擷取中沒有遊戲的連線"},
    {"early end", {0, 0, 0, 0, true}, "沒有逐秒的資料"},
};

TEST(ReportPage, ShowsWhatTheRunFoundInBothLanguagesAndEscaped) {
  for (const PageCase& c : kCases) {
    SCOPED_TRACE(c.name);
    RunFacts f = runOf(c.shape);
    const diagnosis::Conclusions concluded = diagnosis::conclude(f);
  const std::vector<findings::Finding>& found = concluded.findings;
    std::string page = reportPage(f, concluded, "$TMPDIR/QV_GAME_Test");

    EXPECT_TRUE(isValidUtf8(page));
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("<html lang=\"zh-Hant\">"), std::string::npos);
    EXPECT_NE(page.find(c.expected), std::string::npos);
    EXPECT_NE(page.find("$TMPDIR/QV_GAME_Test"), std::string::npos);

    // One traffic light per finding, coloured by its severity, with its own sentences.
    for (findings::Severity s : {findings::Severity::Problem, findings::Severity::Notice, findings::Severity::Ok}) {
      size_t expected = std::count_if(found.begin(), found.end(), [&](const auto& x) { return x.severity == s; });
      EXPECT_EQ(countOf(page, std::string("<li class=\"light ") + findings::toText(s) + "\">"), expected)
          << findings::toText(s);
    }
    ASSERT_FALSE(found.empty());
    for (const auto& x : found) {
      EXPECT_NE(page.find("<span lang=\"zh-Hant\">" + report::detail::html(x.zh) + "</span>"), std::string::npos) << findings::key(x.id);
      EXPECT_NE(page.find("<span lang=\"en\">" + report::detail::html(x.en) + "</span>"), std::string::npos) << findings::key(x.id);
    }

    EXPECT_EQ(countOf(page, "<tr class=\"hop\">"), size_t(c.shape.hops));
    int seconds = static_cast<int>(f.timeline.size());
    EXPECT_EQ(seconds, c.shape.seconds);
    // A second whose probe went unanswered has no point: the line breaks there and a mark shows
    // the loss.
    const int lost = c.shape.lossEvery ? (seconds + c.shape.lossEvery - 1) / c.shape.lossEvery : 0;
    EXPECT_EQ(pointsOf(page, "rtt-server"), c.shape.hops ? seconds - lost : -1);
    EXPECT_EQ(pointsOf(page, "rtt-first-hop"), c.shape.hops ? seconds : -1);
    if (c.shape.hops) {
      EXPECT_EQ(breaksOf(page, "rtt-server"), c.shape.lossEvery ? lost - 1 : 0);
      EXPECT_EQ(breaksOf(page, "rtt-first-hop"), 0);
    }
    EXPECT_EQ(countOf(page, "<rect class=\"loss-server\""), size_t(lost));

    // What came from outside never opens an element; bytes that are not UTF-8 become U+FFFD.
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    if (!c.shape.early) {
      EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;.example"), std::string::npos);
      EXPECT_NE(page.find("Intel \xef\xbf\xbd Ethernet"), std::string::npos);
    } else {
      EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    }

    // Nothing on the page is fetched from anywhere: no source, link or stylesheet address at all.
    EXPECT_FALSE(std::regex_search(page, std::regex("<[^>]*\\b(src|href)\\s*=", std::regex::icase)));
    EXPECT_EQ(page.find("url("), std::string::npos);
    EXPECT_EQ(page.find("@import"), std::string::npos);

    // The page's own Chinese keeps to the glossary, as the findings' and closing lines' do.
    std::regex zh("<t?span lang=\"zh-Hant\">([^<]*)</t?span>");
    size_t texts = 0;
    for (std::sregex_iterator m(page.begin(), page.end(), zh), end; m != end; ++m, ++texts)
      for (const auto& fault : testsupport::wordingFaults((*m)[1].str())) ADD_FAILURE() << (*m)[1] << ": " << fault;
    EXPECT_GT(texts, 10u);
  }
}

// The hop table names whose network a hop is in the words the path finding names where loss
// starts: the server's hop is near the game server in both.
TEST(ReportPage, TheHopTableNamesThePlaceAsTheFindingDoes) {
  RunFacts f = runOf({60, 8, 5, 1, false});
  f.path.reading.owners.back().owner = path::LossPlace::NearServer;
  const diagnosis::Conclusions concluded = diagnosis::conclude(f);
  const std::vector<findings::Finding>& found = concluded.findings;
  auto loss = std::find_if(found.begin(), found.end(),
                           [](const auto& x) { return findings::key(x.id) == std::string("path_loss_near_server"); });
  ASSERT_NE(loss, found.end());
  EXPECT_NE(loss->zh.find("遊戲伺服器附近"), std::string::npos) << loss->zh;
  EXPECT_NE(loss->en.find("near the game server"), std::string::npos) << loss->en;
  std::string page = reportPage(f, concluded, "/tmp/QV_GAME_Test");
  std::string serverRow = page.substr(page.rfind("<tr class=\"hop\">"));
  serverRow = serverRow.substr(0, serverRow.find("</tr>"));
  EXPECT_NE(serverRow.find(detail::both("遊戲伺服器附近", "near the game server")), std::string::npos) << serverRow;
}

// A whole window with a long path and many connections stays a small text.
// A watch that heard nothing in 20 s shows hop 1's unanswered probes second by second, and says
// how many probes went out.
TEST(ReportPage, AWatchThatHeardNothingMarksItsLoss) {
  RunFacts f = runOf({20, 0, 0, 1, false});
  f.pathTargetError.clear();
  path::HopFacts hop1;
  hop1.ttl = 1;
  for (int i = 0; i < 20; ++i) hop1.seconds.push_back({i, 1, 0, std::nullopt, std::nullopt});
  hop1.sent = 20;
  hop1.lossPct = 100;
  f.path.target = "203.0.113.5";
  f.path.watchedSeconds = 20;
  f.path.hops = {hop1};
  f.path.probesSent = 600;
  f.path.reading.place = path::LossPlace::NothingAnswered;
  f.path.reading.silentTtls = {1};
  facts::tellGameApart(f);
  facts::buildTimeline(f);
  const diagnosis::Conclusions concluded = diagnosis::conclude(f);
  std::string page = reportPage(f, concluded, "/tmp/QV_GAME_Test");
  EXPECT_EQ(page.find("The path was not watched"), std::string::npos);
  EXPECT_EQ(countOf(page, "<rect class=\"loss-first-hop\""), 20u);
  EXPECT_NE(page.find("None of the 600 probes sent in 20 s"), std::string::npos);
  EXPECT_NE(page.find("Probes sent (every hop): 600"), std::string::npos);
}

// The largest run a page is written for stays one small file that fetches nothing.
TEST(ReportPage, StaysSmallAndSelfContainedForTheLargestRun) {
  RunFacts f = testsupport::runOfShape(testsupport::kBigRun);
  std::string page = reportPage(f, diagnosis::conclude(f), "%TEMP%\\QV_GAME_Test");
  EXPECT_EQ(pointsOf(page, "rtt-server"), 96);  // a fifth of the seconds went unanswered
  EXPECT_EQ(countOf(page, "<tr class=\"connection\">"), 100u);  // the rest are in summary.json
  EXPECT_NE(page.find("另有 300 個連線列在 summary.json 中"), std::string::npos);
  EXPECT_EQ(countOf(page, "<tr class=\"probe\">"), 100u);
  EXPECT_NE(page.find("另有 1900 個連接埠測試列在 summary.json 中"), std::string::npos);
  EXPECT_FALSE(std::regex_search(page, std::regex("<[^>]*\\b(src|href)\\s*=\\s*[\"']?[^#\"' >]",
                                                  std::regex::icase)));
  EXPECT_EQ(page.find("url("), std::string::npos);
  EXPECT_EQ(page.find("@import"), std::string::npos);
  EXPECT_LT(page.size(), 300u * 1024) << page.size();
}

// Where a piece of the page starts; npos fails the order checks that use it.
size_t at(const std::string& page, const std::string& piece) {
  const size_t found = page.find(piece);
  EXPECT_NE(found, std::string::npos) << piece;
  return found;
}

// The first screen: the diagnosis with its parts and its step, then what it rests on, then the
// run's details in one line (the rest of them folded under it), then everything else.
TEST(ReportPage, TheFirstScreenLeadsWithTheDiagnosisAndItsEvidence) {
  RunFacts f = runOf({60, 8, 5, 1, false});
  diagnosis::Conclusions concluded = diagnosis::conclude(f);
  concluded.diagnosis.lead.when = {{12, 40}};
  const std::string page = reportPage(f, concluded, "$TMPDIR/QV_GAME_Test");
  const std::string& en = concluded.diagnosis.lead.en;
  ASSERT_FALSE(en.empty());
  const size_t box = at(page, "<section id=\"diagnosis\"");
  const size_t verdict = at(page, "<span lang=\"en\">" + detail::html(en) + "</span>");
  const size_t when = at(page, "09:00:12–09:00:40 " + detail::both("（第 12–40 秒）", "(seconds 12–40)"));
  const size_t step = at(page, "<p class=\"advice\">");
  const size_t evidence = at(page, "<section id=\"evidence\">");
  const size_t details = at(page, "<details class=\"run\" id=\"run\"><summary>");
  const size_t line = at(page, "2026-12-14 09:00:00–09:02:05 (UTC+08:00)");
  const size_t meta = at(page, "<dl class=\"meta\">");
  const size_t rest = at(page, "<section id=\"timeline\">");
  EXPECT_LT(box, verdict);
  EXPECT_LT(verdict, when);
  EXPECT_LT(when, step);
  EXPECT_LT(step, evidence);
  EXPECT_LT(evidence, details);
  EXPECT_LT(details, line);
  EXPECT_LT(line, meta);
  EXPECT_LT(meta, rest);
  // Every part of the diagnosis is said, and one the figures leave open says so.
  for (const char* part : {"Whose side:", "Where:", "When:", "How sure:"}) EXPECT_LT(at(page, part), step) << part;
  for (const auto& x : concluded.findings) {
    if (std::find(concluded.diagnosis.lead.restsOn.begin(), concluded.diagnosis.lead.restsOn.end(), x.id) ==
        concluded.diagnosis.lead.restsOn.end())
      continue;
    const size_t light = at(page, "<span lang=\"en\">" + detail::html(x.en) + "</span></p>");
    EXPECT_LT(evidence, light) << findings::key(x.id);
    EXPECT_LT(light, details) << findings::key(x.id);
  }
}

// A run with no cause has no side or place to call unknown: its box says when it was judged.
TEST(ReportPage, ADiagnosisWithoutACauseSaysOnlyWhenAndHowSure) {
  RunFacts f = runOf({30, 6, 0, 1, false});
  const diagnosis::Conclusions concluded = diagnosis::conclude(f);
  ASSERT_EQ(concluded.diagnosis.lead.cause, diagnosis::Cause::NoCauseFound);
  const std::string page = reportPage(f, concluded, "$TMPDIR/QV_GAME_Test");
  const std::string box = page.substr(0, page.find("</section>"));
  EXPECT_EQ(box.find("Whose side:"), std::string::npos);
  EXPECT_EQ(box.find("Where:"), std::string::npos);
  EXPECT_NE(box.find("the whole window</span> 09:00:00–09:00:29 "), std::string::npos) << box;
}

// A finding's time is read on the clock, its window seconds beside; a long list of stretches
// names the first few and counts the rest.
TEST(ReportPage, EachFindingsTimeIsOnTheLocalClock) {
  RunFacts f = runOf({120, 8, 5, 1, false});
  diagnosis::Conclusions concluded = diagnosis::conclude(f);
  ASSERT_FALSE(concluded.findings.empty());
  for (auto& x : concluded.findings) x.when.clear();
  concluded.findings.back().when = {{12, 40}, {50, 50}, {60, 61}, {70, 71}, {80, 81}};
  const std::string page = reportPage(f, concluded, "$TMPDIR/QV_GAME_Test");
  const std::string when = "<p class=\"when\">09:00:12–09:00:40 " + detail::both("（第 12–40 秒）", "(seconds 12–40)") +
                           " · 09:00:50 " + detail::both("（第 50 秒）", "(second 50)") + " · 09:01:00–09:01:01 " +
                           detail::both("（第 60–61 秒）", "(seconds 60–61)") + " " +
                           detail::both("（另有 2 段）", "(and 2 more)") + "</p>";
  EXPECT_NE(page.find(when), std::string::npos) << when;
  EXPECT_EQ(countOf(page, "<p class=\"when\">"), 1u);
}

// A run that ended at the server descriptor leads with its cause and the checks that found it;
// the sections with nothing to show fold into one short line each below them.
TEST(ReportPage, AnEarlyEndLeadsWithItsCauseAndTheChecks) {
  RunFacts f = runOf({0, 0, 0, 0, true});
  const diagnosis::Conclusions concluded = diagnosis::conclude(f);
  const std::string page = reportPage(f, concluded, "$TMPDIR/QV_GAME_Test");
  const size_t box = at(page, "<section id=\"diagnosis\"");
  const size_t evidence = at(page, "<section id=\"evidence\">");
  const size_t checks = at(page, "<section id=\"descriptor\">");
  const size_t gateway = at(page, "The gateway answered");
  const size_t nothing = at(page, "<section id=\"nothing\">");
  EXPECT_LT(box, evidence);
  EXPECT_LT(evidence, checks);
  EXPECT_LT(checks, gateway);
  EXPECT_LT(gateway, nothing);
  EXPECT_NE(page.find("before the window started"), std::string::npos);
  // The cause names no place on the path (its sentence says where): none is called unknown.
  ASSERT_FALSE(concluded.diagnosis.lead.where);
  EXPECT_EQ(page.substr(box, evidence - box).find("Where:"), std::string::npos);
  for (const char* id : {"timeline", "path", "connections", "probes", "link", "tools"}) {
    EXPECT_EQ(page.find(std::string("<section id=\"") + id + "\">"), std::string::npos) << id;
    EXPECT_LT(nothing, at(page, std::string("<li id=\"") + id + "\">")) << id;
  }
  const size_t timeline = at(page, "<li id=\"timeline\">");
  EXPECT_NE(page.substr(timeline, page.find("</li>", timeline) - timeline).find("沒有逐秒的資料"), std::string::npos);
}

// The attempts the server's port refused are no connections, as the closing lines and
// summary.json count them: the page counts them apart instead of listing them as connections.
TEST(ReportPage, RefusedAttemptsAreCountedApartFromTheConnections) {
  RunFacts f = runOf({10, 3, 0, 1, false});
  analysis::ConnectionFacts refused, own;
  refused.client = "192.168.1.20:51001";
  refused.server = "203.0.113.5:64717";
  refused.endedBy = analysis::EndedBy::Refused;
  own = refused;
  own.client = "192.168.1.20:40000";
  own.probe = true;
  auto& connections = f.captures[0].health->connections;
  connections.insert(connections.begin(), {refused, own, refused});
  facts::tellGameApart(f);
  const std::string page = reportPage(f, diagnosis::conclude(f), "$TMPDIR/QV_GAME_Test");
  EXPECT_EQ(countOf(page, "<tr class=\"connection\">"), 1u);
  EXPECT_EQ(page.find("192.168.1.20:51001"), std::string::npos);
  EXPECT_EQ(page.find("192.168.1.20:40000"), std::string::npos);
  const size_t line = page.find("<p class=\"refused\">");
  ASSERT_NE(line, std::string::npos);
  const std::string said = page.substr(line, page.find("</p>", line) - line);
  EXPECT_NE(said.find("伺服器的連接埠拒絕了遊戲的 2 次連線嘗試"), std::string::npos) << said;
  EXPECT_NE(said.find("The server&#39;s port refused 2 of the game&#39;s attempts to connect"), std::string::npos) << said;
  for (const auto& fault : testsupport::wordingFaults(said)) ADD_FAILURE() << fault;
}

TEST(ReportPage, NamesTheWorkFolderAsTheSystemDoes) {
  const std::pair<const char*, const char*> cases[] = {{"Windows", "%TEMP%\\QV_GAME_Test"},
                                                       {"Linux", "$TMPDIR/QV_GAME_Test"}};
  for (const auto& [build, shown] : cases) EXPECT_EQ(shownFolder(build, "QV_GAME_Test"), shown);
  for (const auto& line : pageLines("/tmp/QV_GAME_Test/report.html")) {
    EXPECT_NE(line.find("/tmp/QV_GAME_Test/report.html"), std::string::npos);
    EXPECT_TRUE(testsupport::wordingFaults(line).empty()) << line;
  }
}

TEST(ReportPage, IsWrittenWholeAndRemoved) {
  std::string folder = platform::joinPath(platform::tempFolder(), "vopa-report-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  ASSERT_TRUE(platform::createFolders(folder, 0755).empty());
  std::string path = platform::joinPath(folder, kReportName);
  RunFacts f = runOf({10, 3, 0, 1, false});
  const diagnosis::Conclusions concluded = diagnosis::conclude(f);
  ASSERT_EQ(writeReport(path, f, concluded, "$TMPDIR/QV_GAME_Test"), "");
  auto [bytes, err] = platform::readWholeFile(path);
  EXPECT_EQ(err, "");
  EXPECT_EQ(bytes, reportPage(f, concluded, "$TMPDIR/QV_GAME_Test"));
  EXPECT_FALSE(platform::fileSize(path + ".partial").second.empty()) << "the partial file stayed";
  removeReport(folder);
  EXPECT_FALSE(platform::fileSize(path).second.empty()) << "an earlier run's page stayed";
  EXPECT_EQ(platform::removePath(folder), "");
}


// Every answered second is drawn, also one between unanswered ones (a line through one point
// alone draws nothing) and the one second of a one-second window; the line still breaks at each
// unanswered second.
TEST(ReportPage, DrawsEveryAnsweredSecond) {
  struct Case {
    const char* name;
    Shape shape;
    int runs;  // of answered seconds
  } cases[] = {
      {"every other second answered", {20, 3, 2, 0, false}, 10},
      {"a one-second window", {1, 3, 0, 0, false}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFacts f = runOf(c.shape);
    const std::string page = reportPage(f, diagnosis::conclude(f), "QV_GAME_Test");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page, m, std::regex("<path class=\"rtt-server\" d=\"([^\"]*)\"")));
    const std::string d = m[1];
    EXPECT_EQ(countOf(d, "M"), size_t(c.runs)) << d;
    // Each run draws: past its M comes a line or a stroke.
    for (size_t at = d.find('M'); at != std::string::npos; at = d.find('M', at + 1)) {
      const std::string run = d.substr(at, d.find('M', at + 1) - at);
      EXPECT_NE(run.find_first_of("Lh"), std::string::npos) << run;
    }
  }
}


// A server name that resolved to 2,000 addresses: the page lists 100 probes, the failed ones
// first, and says where the rest are.
TEST(ReportPage, ListsTheFailedProbesFirstAndAHundredAtMost) {
  RunFacts f = runOf({30, 6, 0, 1, false});
  f.probes.clear();
  for (int i = 0; i < 2000; ++i) {
    const bool failed = i % 200 == 199;
    f.probes.push_back({"198.51." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                        failed ? server::ConnectClass::TimedOut : server::ConnectClass::Connected,
                        failed ? 5000.0 : 21.5, failed ? "timed out" : "", 40000, "192.168.1.20"});
  }
  const std::string page = reportPage(f, diagnosis::conclude(f), "QV_GAME_Test");
  EXPECT_EQ(countOf(page, "<tr class=\"probe\">"), 100u);
  const size_t firstConnected = page.find("<tr class=\"probe\"><td><code>198.51.0.0</code>");
  ASSERT_NE(firstConnected, std::string::npos);
  EXPECT_EQ(countOf(page.substr(0, firstConnected), "<tr class=\"probe\">"), 10u);
  EXPECT_EQ(countOf(page.substr(firstConnected), "timed out"), 0u);
  EXPECT_NE(page.find("另有 1900 個連接埠測試列在 summary.json 中"), std::string::npos);
  EXPECT_LT(page.size(), 100u * 1024) << page.size();
}

}  // namespace
}  // namespace vopa::report
