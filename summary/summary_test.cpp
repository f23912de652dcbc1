#include "summary/summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "findings/rules.h"
#include "platform/files.h"
#include "tests/support/wording.h"
#include "tests/support/fake_tool.h"

namespace vopa::summary {
namespace {

using nlohmann::json;

// The summary and the closing lines with the findings the run would draw from the same facts.
// The captures' connections are told apart first, as the run does once it has read them back.
RunFacts told(RunFacts f) {
  facts::tellGameApart(f);
  return f;
}
std::string toJson(const RunFacts& f) {
  const RunFacts t = told(f);
  return summary::toJson(t, diagnosis::conclude(t));
}
std::vector<std::string> closingLines(const RunFacts& f, const std::string& folder) {
  const RunFacts t = told(f);
  return summary::closingLines(t, diagnosis::conclude(t), folder);
}
Error writeSummary(const std::string& path, const RunFacts& f) {
  const RunFacts t = told(f);
  return summary::writeSummary(path, t, diagnosis::conclude(t));
}

RunFacts wholeRun() {
  RunFacts f;
  f.program = {"1.1.0+abc", "Linux", "Debian GNU/Linux 12, Linux 6.1", "libpcap version 1.10.3"};
  f.window = {"2026-12-14T09:00:00+08:00", "2026-12-14T09:02:05+08:00", 120, 120.4, false, "", ""};
  f.descriptor = {"http://cdn.example/argument.ini", "", facts::DescriptorOutcome::Fetched, "game.example",
                  64717, ""};
  f.resolution = {{"10.0.0.1", "10.0.0.2", "2001:db8::1"}, ""};
  f.probes = {{"10.0.0.1", server::ConnectClass::Connected, 1.25, ""},
              {"10.0.0.2", server::ConnectClass::Refused, 0.5, "connection refused"}};
  server::LatencyFacts l;
  l.address = "10.0.0.1";
  l.attempts = 50;
  l.successes = 49;
  l.timedOut = 1;
  l.errors = {"timed out"};
  l.minMs = 1.0, l.medianMs = 2.0, l.meanMs = 2.5, l.p95Ms = 4.0, l.maxMs = 9.0, l.jitterMs = 0.5;
  l.localPorts = {40001, 40002};
  l.lostFirstPackets = 1;  // one in 49 may be chance: a notice, so the run has no problem
  l.synResends = 2;
  l.synResendsEstimated = 49;
  l.withoutLoss.medianMs = 1.5;
  l.withoutLoss.p95Ms = 3.0;
  f.latency = {l};
  capture::CaptureFacts c;
  c.interfaceName = "eth0";
  c.description = "Intel \xff Ethernet";  // the system's code page, not UTF-8
  c.addresses = {"10.0.0.9"};
  c.fileName = "QV_GAME-eth0_NET.db";
  c.frames = 12;
  c.bytes = 24 + 12 * 80;
  c.received = 12;
  c.droppedByBuffer = 0;
  f.captures = {c};
  f.report.commands = {{"nslookup game.example", netenv::ToolOutcome::Finished, 0, 0.2, 300, ""},
                       {"ping -c 50 game.example", netenv::ToolOutcome::Finished, 1, 49.1, 4000, "exit status 1"},
                       {"traceroute -n game.example", netenv::ToolOutcome::NotFound, std::nullopt, 0, 0,
                        "exec: \"traceroute\": executable file not found in $PATH"}};
  f.report.publicAddress = "198.51.100.7";
  f.report.publicAddressKind = "public";
  f.report.pingLossPercent = 2;
  f.pathTargetError = "the server host has no IPv4 address";
  f.verdict = server::Verdict{server::VerdictOutcome::Closed, {"10.0.0.2:64717"},
                              server::NotTestedReason::None};
  return f;
}

TEST(SummaryJson, EveryFieldParsesBackWithItsType) {
  json j = json::parse(toJson(wholeRun()));  // throws, and fails the test, on invalid JSON
  EXPECT_EQ(j["schema_version"], kSchemaVersion);
  EXPECT_EQ(j["program"]["version"], "1.1.0+abc");
  EXPECT_TRUE(j["program"]["capture_library"].is_string());
  EXPECT_TRUE(j["run"]["window_lasted_seconds"].is_number());
  EXPECT_EQ(j["run"]["ended_by_interrupt"], false);
  EXPECT_EQ(j["descriptor"]["port"], 64717);
  EXPECT_EQ(j["resolution"]["addresses"].size(), 3u);
  EXPECT_TRUE(j["resolution"]["error"].is_null());
  EXPECT_EQ(j["probes"][1]["outcome"], "refused");
  EXPECT_EQ(j["probes"][1]["error"], "connection refused");
  EXPECT_EQ(j["latency"][0]["failures"]["timed_out"], 1);
  EXPECT_EQ(j["latency"][0]["p95_ms"], 4.0);
  EXPECT_EQ(j["latency"][0]["local_ports"][1], 40002);
  EXPECT_EQ(j["latency"][0]["lost_first_packets"], 1);
  EXPECT_EQ(j["latency"][0]["syn_resends"], 2);
  EXPECT_EQ(j["latency"][0]["syn_resends_estimated"], 49);
  EXPECT_EQ(j["latency"][0]["median_ms_without_loss"], 1.5);
  EXPECT_EQ(j["latency"][0]["p95_ms_without_loss"], 3.0);
  const json& cap = j["capture"]["interfaces"][0];
  EXPECT_EQ(cap["frames"], 12);
  EXPECT_EQ(cap["library_counters"]["received"], 12);
  EXPECT_EQ(cap["library_counters"]["dropped_by_interface"], "unknown");
  EXPECT_EQ(cap["description"], "Intel \xef\xbf\xbd Ethernet");  // U+FFFD for the bad byte
  EXPECT_EQ(j["tools"][1]["exit_status"], 1);
  EXPECT_TRUE(j["tools"][2]["exit_status"].is_null());
  EXPECT_EQ(j["tools"][2]["outcome"], "not found");
  EXPECT_EQ(j["tools"][1]["error"], "exit status 1");
  EXPECT_EQ(j["public_address"]["address"], "198.51.100.7");
  EXPECT_EQ(j["ping_loss_percent"], 2.0);
  EXPECT_EQ(j["verdict"]["outcome"], "closed");
  EXPECT_EQ(j["verdict"]["unreachable"][0], "10.0.0.2:64717");
  EXPECT_TRUE(j["verdict"]["reason"].is_null());
  EXPECT_TRUE(j["descriptor"]["error"].is_null());
  EXPECT_TRUE(j["descriptor"]["proxy"].is_null());
  EXPECT_EQ(j["public_address"]["kind"], "public");
  EXPECT_TRUE(j["ping_rtt_ms"]["min"].is_null());
  EXPECT_EQ(j["route_trace"]["destination_reached"], false);
}

// A "public" address that is the computer's own or a private one is told as such, and the route
// trace reached the server, as the report's facts hold them.
TEST(SummaryJson, FlagsAnAddressThatIsNotPublicAndTheTracesEnd) {
  RunFacts f = wholeRun();
  f.report.publicAddress = "192.0.2.10";
  f.report.publicAddressKind = "own interface";
  f.report.traceHops = 7;
  f.report.traceLastAddress = "10.0.0.2";
  f.report.traceReachedServer = true;
  f.report.pingMinMs = 1.23456;
  json j = json::parse(toJson(f));
  EXPECT_EQ(j["public_address"]["kind"], "own interface");
  EXPECT_EQ(j["route_trace"]["hops"], 7);
  EXPECT_EQ(j["route_trace"]["destination_reached"], true);
  EXPECT_EQ(j["ping_rtt_ms"]["min"], 1.235);  // milliseconds to 3 decimals
}

TEST(SummaryJson, ARunThatEndedAtTheDescriptorSaysSo) {
  RunFacts f;
  f.descriptor = {"http://cdn.example/argument.ini", "", facts::DescriptorOutcome::Failed, "", 0,
                  "HTTP GET failed: refused"};
  json j = json::parse(toJson(f));
  EXPECT_EQ(j["descriptor"]["outcome"], "failed");
  EXPECT_EQ(j["descriptor"]["error"], "HTTP GET failed: refused");
  EXPECT_TRUE(j["verdict"].is_null());
  EXPECT_TRUE(j["probes"].empty());
}

TEST(SummaryJson, TheDescriptorChecksShowWhatWasAsked) {
  RunFacts f;
  server::DescriptorChecks k;
  k.fetchErrorKind = server::FetchErrorKind::NameNotResolved;
  k.gateway = "192.168.1.1";
  k.gatewayAnswered = true;
  k.host = "cdn.example";
  k.hostResolved = false;
  k.otherName = "www.microsoft.com";
  k.otherNameResolved = false;
  f.descriptor = {"http://cdn.example/argument.ini", "", facts::DescriptorOutcome::Failed, "", 0,
                  "HTTP GET failed", k};
  json checks = json::parse(toJson(f))["descriptor"]["checks"];
  EXPECT_EQ(checks["fetch_error_kind"], "name not resolved");
  EXPECT_TRUE(checks["http_status"].is_null());
  EXPECT_EQ(checks["gateway"], "192.168.1.1");
  EXPECT_EQ(checks["gateway_answered"], true);
  EXPECT_EQ(checks["host"], "cdn.example");
  EXPECT_EQ(checks["host_resolved"], false);
  EXPECT_EQ(checks["other_name"], "www.microsoft.com");
  EXPECT_EQ(checks["other_name_resolved"], false);
  EXPECT_TRUE(checks["proxy"].is_null());
  EXPECT_TRUE(checks["proxy_answered"].is_null());  // not asked: the request went direct

  f.descriptor.outcome = facts::DescriptorOutcome::Fetched;
  f.descriptor.checks.reset();
  EXPECT_TRUE(json::parse(toJson(f))["descriptor"]["checks"].is_null());
}

TEST(ClosingLines, AnEarlyEndTellsItsCauseAndTheFileToSend) {
  RunFacts f;
  f.sendFile = "/tmp/QV_GAME_Test-20240305-090702.zip";
  const std::vector<findings::Finding> found = {
      {findings::FindingId::DescriptorFailed, findings::Severity::Problem, "無法取得",
       "could not be fetched", {}, {}, {}},
      {findings::FindingId::DescriptorDnsFailed, findings::Severity::Problem, "查不到",
       "names do not resolve", {}, "請重新啟動路由器", "Restart your router"}};
  // The cause, then what the player can do about it.
  EXPECT_EQ(earlyClosingLines(f, diagnosis::conclude(f, found), "/tmp/QV_GAME_Test"),
            (std::vector<std::string>{"問題在您這邊：查不到", "On your side: names do not resolve",
                                      "請重新啟動路由器",
                                      "Restart your router",
                                      "請將此檔案傳送給客服：" + f.sendFile,
                                      "Please send this file to support: " + f.sendFile}));
  // Without a cause, the failure's own pair; without an archive, the folder.
  f.sendFile.clear();
  EXPECT_EQ(earlyClosingLines(f, diagnosis::conclude(f, {found[0]}), "/tmp/QV_GAME_Test"),
            (std::vector<std::string>{"無法確定是哪一邊的問題：無法取得",
                                      "Whose side it is cannot be told: could not be fetched",
                                      "請將此資料夾傳送給客服：/tmp/QV_GAME_Test",
                                      "Please send this folder to support: /tmp/QV_GAME_Test"}));
}

TEST(SummaryJson, MissingMeasurementsAreNull) {
  RunFacts f = wholeRun();
  f.latency[0] = {};
  f.latency[0].address = "10.0.0.1";
  f.report.pingLossPercent.reset();
  json j = json::parse(toJson(f));
  EXPECT_TRUE(j["latency"][0]["median_ms"].is_null());
  EXPECT_TRUE(j["latency"][0]["jitter_ms"].is_null());
  EXPECT_TRUE(j["latency"][0]["p95_ms_without_loss"].is_null());
  EXPECT_EQ(j["latency"][0]["lost_first_packets"], 0);
  EXPECT_TRUE(j["ping_loss_percent"].is_null());
}

// A capture that could not write all it read, and an interface that went down and then away:
// the summary keeps each with its error, count and time, and the closing lines lead with them.
TEST(SummaryJson, ACaptureThatLostPartOfItsRecordSaysWhyAndWhen) {
  RunFacts f = wholeRun();
  f.captures[0].writeError = "write: No space left on device";
  f.captures[0].framesNotWritten = 352;
  f.captures[0].readError = "The interface disappeared";
  f.captures[0].wentDown = capture::InterfaceEvent{8, "2026-12-14T09:00:18+08:00"};
  f.captures[0].wentAway = capture::InterfaceEvent{10, "2026-12-14T09:00:20+08:00"};
  json j = json::parse(toJson(f));
  const json& cap = j["capture"]["interfaces"][0];
  EXPECT_EQ(cap["write_error"], "write: No space left on device");
  EXPECT_EQ(cap["frames_not_written"], 352);
  EXPECT_EQ(cap["read_error"], "The interface disappeared");
  EXPECT_EQ(cap["interface_down"]["second"], 8);
  EXPECT_EQ(cap["interface_gone"]["second"], 10);
  EXPECT_EQ(cap["interface_gone"]["time"], "2026-12-14T09:00:20+08:00");
  std::vector<std::string> ids;
  for (const auto& x : j["findings"]) ids.push_back(x["id"]);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "interface_lost"), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), "capture_incomplete"), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), "no_problem"), ids.end());
  std::string lines;
  for (const auto& line : closingLines(f, "/tmp/QV_GAME_Test")) lines += line + "\n";
  EXPECT_NE(lines.find("disappeared at 09:00:20 (10 s into the test)"), std::string::npos) << lines;
  EXPECT_NE(lines.find("The record is incomplete: 352 frames"), std::string::npos) << lines;

  // A clean capture says none of it.
  json clean = json::parse(toJson(wholeRun()))["capture"]["interfaces"][0];
  EXPECT_TRUE(clean["write_error"].is_null());
  EXPECT_TRUE(clean["interface_gone"].is_null());
  EXPECT_EQ(clean["frames_not_written"], 0);
}

// DEL and the C1 controls (U+009B is a terminal's CSI) are written as \u escapes, as the library
// writes the C0 controls; the text reads back unchanged.
TEST(SummaryJson, EscapesEveryControlCharacter) {
  struct Case {
    std::string text, written;
  } cases[] = {
      {"a\x1b[31mb", "a\\u001b[31mb"},
      {"a\x7f" "b", "a\\u007fb"},
      {"a\xc2\x80" "b", "a\\u0080b"},
      {"a\xc2\x9b" "31mb", "a\\u009b31mb"},
      {"a\xc2\x9f" "b", "a\\u009fb"},
      // The characters on either side of the C1 range stay as they are.
      {"a\xc2\xa0" "b\xc3\x80", "a\xc2\xa0" "b\xc3\x80"},
      {"\xe2\x80\x9b", "\xe2\x80\x9b"},  // U+201B holds 0x9B without being a control
      {"\x9b", "\xef\xbf\xbd"},           // not UTF-8: replaced before it could act
  };
  for (const auto& c : cases) {
    RunFacts f = wholeRun();
    f.report.publicAddress = c.text;
    std::string text = toJson(f);
    EXPECT_NE(text.find("\"address\": \"" + c.written + "\""), std::string::npos) << c.written;
    json j = json::parse(text);
    if (isValidUtf8(c.text)) {
      EXPECT_EQ(j["public_address"]["address"], c.text) << c.written;
    }
    for (size_t i = 0; i < text.size(); ++i) {
      auto b = static_cast<unsigned char>(text[i]);
      auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
      EXPECT_FALSE(b < 0x20 && b != '\n') << c.written;
      EXPECT_NE(b, 0x7f) << c.written;
      EXPECT_FALSE(b == 0xc2 && next >= 0x80 && next < 0xa0) << c.written;
    }
  }
}

TEST(WriteSummary, ReplacesTheFileAndNeverFollowsALink) {
  testsupport::TempFolder tmp;
  std::string path = platform::joinPath(tmp.path(), kSummaryName);
  ASSERT_TRUE(writeSummary(path, wholeRun()).empty());
  RunFacts second = wholeRun();
  second.verdict = server::Verdict{server::VerdictOutcome::Open, {}, server::NotTestedReason::None};
  ASSERT_TRUE(writeSummary(path, second).empty());
  auto [content, err] = platform::readWholeFile(path);
  ASSERT_TRUE(err.empty()) << err;
  EXPECT_EQ(json::parse(content)["verdict"]["outcome"], "open");
#ifndef _WIN32
  // A link planted at the path is replaced by the summary; its target stays untouched.
  std::string victim = platform::joinPath(tmp.path(), "victim");
  ASSERT_TRUE(platform::openForWriting(victim, platform::OpenMode::Truncate, 0644).error.empty());
  unlink(path.c_str());
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  EXPECT_TRUE(writeSummary(path, second).empty());
  EXPECT_EQ(platform::fileSize(victim).first, 0);
  char target[16];
  EXPECT_EQ(readlink(path.c_str(), target, sizeof target), -1);  // no link any more
#endif
}

// How many of the lines hold the text.
int countContaining(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(text) != std::string::npos;
  }));
}

// The closing lines after the findings that lead them, which ClosingLines.LeadWithTheFindings
// checks.
std::vector<std::string> afterFindings(std::vector<std::string> lines) {
  auto at = std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return startsWith(l, "遊戲連接埠"); });
  lines.erase(lines.begin(), at);
  return lines;
}

// The Chinese line of each pair follows the glossary.
void expectOneVoice(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); i += 2)
    EXPECT_EQ(testsupport::wordingFaults(lines[i]), std::vector<std::string>{}) << lines[i];
}

TEST(ClosingLines, LeadWithTheFindings) {
  // Without a problem the first pair says so, and what is worth knowing follows.
  RunFacts f = wholeRun();
  auto all = diagnosis::conclude(f).findings;
  for (const auto& x : all) ASSERT_NE(x.severity, findings::Severity::Problem) << findings::key(x.id);
  ASSERT_GE(all.size(), 2u);
  auto lines = closingLines(f, "/tmp/QV_GAME_Test");
  // Each leading finding is followed by its advice: the player's next step.
  const findings::Finding& clean = all.back();
  ASSERT_EQ(clean.id, findings::FindingId::NoProblem);
  EXPECT_EQ(lines[1], "No problem that would affect the game's connection was found");
  EXPECT_EQ(lines[2], clean.adviceZh);
  EXPECT_EQ(lines[3], "If the game still lags, run the test again while it happens and send the "
                      "file it leaves to support");
  EXPECT_EQ(lines[4], all[0].zh);  // the first notice
  EXPECT_EQ(lines[5], all[0].en);
  EXPECT_EQ(lines[7], all[0].adviceEn);
  size_t lead = lines.size() - afterFindings(lines).size();
  EXPECT_EQ(lead % 2, 0u);
  EXPECT_LE(lead, 12u);
  expectOneVoice(lines);

  // Problems lead, and never more than three pairs however many there are.
  RunFacts bad = wholeRun();
  bad.captures.clear();
  bad.captureListError = "couldn't load wpcap.dll";
  bad.captureListCause = capture::CaptureFailureCause::LibraryMissing;
  bad.report.pingLossPercent = 30;
  bad.probes[0].outcome = server::ConnectClass::TimedOut;
  const diagnosis::Conclusions concluded = diagnosis::conclude(bad);
  all = concluded.findings;
  ASSERT_EQ(all[0].severity, findings::Severity::Problem);
  lines = closingLines(bad, "/tmp/QV_GAME_Test");
  // The diagnosis leads, placed on the side the finding it rests on puts it, and its step
  // follows the symptoms it explains.
  const diagnosis::Conclusion& cause = concluded.diagnosis.lead;
  ASSERT_EQ(cause.restsOn.size(), 1u);
  const findings::Finding& located = *std::find_if(
      all.begin(), all.end(), [&](const auto& x) { return x.id == cause.restsOn[0]; });
  // A port that one address refuses and another never answers may be a firewall on either side.
  EXPECT_EQ(lines[0], "無法確定是哪一邊的問題：" + located.zh);
  EXPECT_EQ(lines[1].rfind("Whose side it is cannot be told: ", 0), 0u) << lines[1];
  EXPECT_NE(std::find(lines.begin(), lines.end(), cause.stepEn), lines.end());
  // The diagnosis, two symptoms, the steps and what else is a problem: a screen, not a list.
  EXPECT_LE(lines.size() - afterFindings(lines).size(), 14u);
  expectOneVoice(lines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "No problem that would affect the game's connection was found"),
            0);
}

TEST(ClosingLines, TellLatencyLossFramesAndTheFolder) {
  std::vector<std::string> lines = afterFindings(closingLines(wholeRun(), "/tmp/QV_GAME_Test"));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[7], "Path: not watched (the server host has no IPv4 address)");
  lines.erase(lines.begin() + 6, lines.begin() + 8);
  EXPECT_EQ(lines[1],
            "Game port TCP handshake (median/p95/max): 10.0.0.1 2/4/9 ms, 1 of 50 failed");
  EXPECT_EQ(lines[3], "Ping loss: 2%");
  EXPECT_EQ(lines[5], "Frames recorded: Intel \\xff Ethernet 12");
  // A series that made no attempt says so rather than "0 of 0 failed".
  RunFacts unmade = wholeRun();
  unmade.latency[0].attempts = unmade.latency[0].successes = 0;
  unmade.latency[0].medianMs = unmade.latency[0].p95Ms = unmade.latency[0].maxMs = std::nullopt;
  auto noneLines = afterFindings(closingLines(unmade, "/tmp/QV_GAME_Test"));
  EXPECT_EQ(noneLines[0], "遊戲連接埠的連線時間（一般/最慢的 5%/最長）：10.0.0.1 沒有進行");
  EXPECT_EQ(noneLines[1], "Game port TCP handshake (median/p95/max): 10.0.0.1 none made");
  EXPECT_EQ(lines[7], "Please send this folder to support: /tmp/QV_GAME_Test");

  // Frames the library lost for want of buffer room are named after those recorded.
  RunFacts lost = wholeRun();
  lost.captures.push_back(lost.captures.front());
  lost.captures.back().description = "Wi-Fi";
  lost.captures.back().droppedByBuffer = 2977;
  lines = afterFindings(closingLines(lost, "/tmp/QV_GAME_Test"));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[5], "Frames recorded: Intel \\xff Ethernet 12, Wi-Fi 12");
  EXPECT_EQ(lines[6], "緩衝區滿而遺失的封包：Wi-Fi 2977");
  EXPECT_EQ(lines[7], "Frames lost, the buffer was full: Wi-Fi 2977");

  RunFacts none = wholeRun();
  none.latency.clear();
  none.report.pingLossPercent.reset();
  none.captures.clear();
  none.captureListError = "couldn't load wpcap.dll";
  none.captureListCause = capture::CaptureFailureCause::LibraryMissing;
  lines = closingLines(none, "C:\\Temp\\QV_GAME_Test");
  EXPECT_EQ(afterFindings(lines)[1],
            "Game port TCP handshake: not measured (no address accepted the connection)");
  // Why nothing was captured is said once, in the finding's words, wherever it stands.
  EXPECT_EQ(countContaining(lines, "Npcap is not installed"), 1);
  EXPECT_EQ(countContaining(lines, "Frames recorded"), 0);
}

analysis::ConnectionFacts connection(const std::string& server, uint16_t clientPort, bool probe) {
  analysis::ConnectionFacts c;
  c.client = "10.0.0.9:" + std::to_string(clientPort);
  c.server = server;
  c.clientPort = clientPort;
  c.probe = probe;
  c.framesFromClient = probe ? 3 : 40;
  c.framesFromServer = probe ? 2 : 30;
  return c;
}

TEST(Connections, TheGamesApartFromTheRunsOwnHandshakes) {
  RunFacts f = wholeRun();
  f.captures.front().fileName = "QV_GAME-eth0_NET.db";
  f.captures.front().frames = 75;
  analysis::CaptureHealth h;
  h.file = "/tmp/QV_GAME_Test/QV_GAME-eth0_NET.db";
  h.frames = 75;
  h.connections = {connection("203.0.113.5:64717", 50000, false),
                   connection("203.0.113.5:64717", 40001, true)};
  h.connections[0].resentPercent = 2.1;
  h.connections[0].lostToServerPercent = 2.1;
  h.connections[0].serverDataFrames = 40;
  h.connections[0].serverMissingFrames = 2;
  h.connections[0].lostToClientPercent = 5;
  h.connections[0].longestFreezeS = 3.2;
  h.connections[0].freezeSilentSide = "server";
  h.connections[0].endedBy = analysis::EndedBy::ServerRst;
  f.captures.front().health = h;
  json j = json::parse(toJson(f));
  EXPECT_EQ(j["connections"]["game"].size(), 1u);
  EXPECT_EQ(j["connections"]["game"][0]["resent_percent"], 2.1);
  EXPECT_EQ(j["connections"]["game"][0]["ended_by"], "server_rst");
  EXPECT_EQ(j["connections"]["game"][0]["loss"]["to_client"],
            json({{"data_frames", 40}, {"missing", 2}, {"percent", 5.0}}));
  EXPECT_EQ(j["connections"]["game"][0]["freeze"],
            json({{"longest_s", 3.2}, {"silent", "server"}, {"count", 0}}));
  EXPECT_EQ(j["connections"]["own_probes"]["connections"], 1);
  EXPECT_EQ(j["connections"]["own_probes"]["frames"], 5);
  EXPECT_EQ(j["capture"]["interfaces"][0]["game_frames"], 70);
  EXPECT_EQ(j["capture"]["interfaces"][0]["own_probe_frames"], 5);
  auto lines = closingLines(f, "/tmp/QV_GAME_Test");
  auto at = std::find(lines.begin(), lines.end(),
                      "Game connection 203.0.113.5:64717: 2.1% lost to the server, 5% lost "
                      "from it, longest freeze 3.2 s (the game server sent nothing), cut off by "
                      "the server");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*(at - 1),
            "遊戲連線 203.0.113.5:64717：送往伺服器遺失 2.1%，伺服器送來遺失 5%，最長卡住 3.2 "
            "秒（遊戲伺服器沒有送來任何資料），連線被伺服器強制中斷");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Frames recorded: Intel \\xff Ethernet 75 (game 70, this test's own 5)"),
            lines.end());

  // Only the run's own handshakes: the player hears that the game was not seen.
  auto& read = f.captures.front().health->connections;
  read.erase(read.begin());
  lines = closingLines(f, "/tmp/QV_GAME_Test");
  EXPECT_EQ(countContaining(lines, "o game traffic was seen"), 1);
  EXPECT_TRUE(json::parse(toJson(f))["connections"]["game"].empty());

  // A capture that recorded nothing at all, not even the run's own handshakes, could not have seen
  // the game either: that is what it says, once, and no guess at the game.
  RunFacts empty = wholeRun();
  empty.captures.front().frames = 0;
  empty.captures.front().removedAsEmpty = true;
  lines = closingLines(empty, "/tmp/QV_GAME_Test");
  EXPECT_EQ(countContaining(lines, "recorded no traffic at all"), 1);
  EXPECT_EQ(countContaining(lines, "No game traffic was seen"), 0);
}

// A path of `hops` hops whose hops from `lossFrom` on lose `lossPct` of their answers, read as
// losing in `place` from there (clean when lossFrom is past the target).
path::PathFacts watchedPath(int hops, int lossFrom, double lossPct,
                            path::LossPlace place = path::LossPlace::Clean) {
  path::PathFacts p;
  p.target = "203.0.113.5";
  p.watchedSeconds = 110;
  for (int ttl = 1; ttl <= hops; ++ttl) {
    path::HopFacts h;
    h.ttl = ttl;
    h.isTarget = ttl == hops;
    h.addresses = {{ttl == hops ? p.target : "10.0.0." + std::to_string(ttl), 100}};
    h.sent = 100;
    h.lossPct = ttl >= lossFrom ? lossPct : 0.0;
    h.received = 100 - static_cast<uint64_t>(*h.lossPct);
    h.rtt.meanMs = 5.0 * ttl;
    h.rtt.bestMs = h.rtt.worstMs = h.rtt.lastMs = h.rtt.meanMs;
    h.rtt.stdDevMs = 0.0;
    p.hops.push_back(h);
  }
  p.targetAnswered = true;
  p.targetSent = 100;
  p.targetReceived = p.hops.back().received;
  p.targetLossPct = p.hops.back().lossPct;
  p.targetRtt = p.hops.back().rtt;
  p.reading.place = place;
  p.reading.targetLossPct = p.targetLossPct;
  if (lossFrom <= hops) p.reading.lossFromTtl = lossFrom;
  return p;
}

// A watch that ran and heard nothing is no unwatched path: the reading, the probes sent and the
// closing line say that nothing answered.
TEST(ClosingLines, AWatchThatHeardNothingSaysSoWithItsProbes) {
  RunFacts f = wholeRun();
  f.pathTargetError.clear();
  f.path = {};
  f.path.target = "203.0.113.5";
  f.path.watchedSeconds = 20;
  path::HopFacts hop1;
  hop1.ttl = 1;
  hop1.sent = 20;
  hop1.lossPct = 100;
  f.path.hops = {hop1};
  f.path.probesSent = 600;
  f.path.reading.place = path::LossPlace::NothingAnswered;
  f.path.reading.silentTtls = {1};
  auto lines = closingLines(f, "/tmp/QV_GAME_Test");
  EXPECT_EQ(countContaining(lines, "None of the 600 probes sent in 20 s"), 1);
  EXPECT_EQ(countContaining(lines, "not watched"), 0);
  json j = json::parse(toJson(f));
  EXPECT_EQ(j["path"]["reading"]["loss_starts"], "nothing answered");
  EXPECT_TRUE(j["path"]["reading"]["jitter"].is_null());
  EXPECT_TRUE(j["path"]["reading"]["rises"].empty());
  EXPECT_EQ(j["path"]["probes_sent"], 600);
  EXPECT_EQ(j["path"]["hops"].size(), 1u);
}

TEST(ClosingLines, SayWhereOnThePathTheLossStartsOnce) {
  RunFacts f = wholeRun();
  f.pathTargetError.clear();
  f.path = watchedPath(9, 99, 0);
  auto lines = closingLines(f, "/tmp/QV_GAME_Test");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end() - 2),
            (std::vector<std::string>{"路徑：9 個躍點，無遺失，到伺服器 45 毫秒",
                                      "Path: 9 hops, no loss, 45 ms to the server"}));

  // A server that answers no echo is worded as the ping finding words it.
  f.path = watchedPath(9, 99, 0);
  f.path.reading.place = path::LossPlace::TargetSilent;
  lines = closingLines(f, "/tmp/QV_GAME_Test");
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end() - 2),
            (std::vector<std::string>{"路徑：已見 9 個躍點，遊戲伺服器不回應 Ping，無法判斷遺失位置",
                                      "Path: 9 hops seen; the game server does not answer ping, so "
                                      "loss cannot be placed"}));

  // Where the loss starts is the path finding's sentence, shown once among the lines.
  struct Case {
    path::PathFacts path;
    const char* words;
  } cases[] = {
      {watchedPath(9, 3, 5, path::LossPlace::Provider),
       "5% of the packets to the game server are lost from hop 3 (10.0.0.3) on"},
      {watchedPath(9, 1, 12.5, path::LossPlace::OwnNetwork),
       "12.5% of the packets to the game server are lost from hop 1 (10.0.0.1) on"},
  };
  for (auto& c : cases) {
    f.path = c.path;
    lines = closingLines(f, "/tmp/QV_GAME_Test");
    EXPECT_EQ(countContaining(lines, c.words), 1) << c.words;
    EXPECT_EQ(countContaining(lines, "Path:"), 0);
  }
  // A black hole below 1500 bytes is named once; a full-size path is not.
  f.path = watchedPath(4, 99, 0);
  f.path.mtu.outcome = path::MtuOutcome::BlackHole;
  f.path.mtu.largestBytes = 1400;
  f.path.hops[2].late = 7;
  f.path.reading.confidence = path::Confidence::CannotTell;
  f.path.reading.confidenceReason = path::ConfidenceReason::CloseStart;
  f.path.reading.otherFromTtl = 3;
  f.path.hops[3].rtt.jitterMs = f.path.targetRtt.jitterMs = 0.25;
  f.path.reading.dark = {{40, 44, 10, 3}};
  f.path.reading.rises = {{2, 30, 69, 8.04, 271.66, 399.95}};
  f.path.reading.jitter = path::PathReading::Jitter{3, 19.96, 0.84, {{5, 20}}};
  lines = closingLines(f, "/tmp/QV_GAME_Test");
  EXPECT_EQ(countContaining(lines, "ackets larger than 1400 bytes"), 1);
  json j = json::parse(toJson(f));
  EXPECT_EQ(j["path"]["target"], "203.0.113.5");
  EXPECT_EQ(j["path"]["hops"].size(), 4u);
  EXPECT_EQ(j["path"]["hops"][3]["is_target"], true);
  EXPECT_EQ(j["path"]["hops"][2]["late"], 7);
  EXPECT_EQ(j["path"]["hops"][3]["late"], 0);
  EXPECT_EQ(j["path"]["reading"]["loss_starts"], "clean");
  EXPECT_EQ(j["path"]["reading"]["confidence"], "cannot tell");
  EXPECT_EQ(j["path"]["reading"]["confidence_reason"], "close start");
  EXPECT_EQ(j["path"]["reading"]["other_loss_from_hop"], 3);
  EXPECT_EQ(j["path"]["hops"][3]["jitter_ms"], 0.25);
  EXPECT_EQ(j["path"]["destination"]["jitter_ms"], 0.25);
  EXPECT_TRUE(j["path"]["hops"][2]["jitter_ms"].is_null());
  EXPECT_EQ(j["path"]["reading"]["dark"][0]["from_hop"], 3);
  EXPECT_EQ(j["path"]["reading"]["rises"], json::parse(R"([{"from_hop":2,"from_second":30,
      "to_second":69,"quiet_ms":8.0,"mean_ms":271.7,"peak_ms":400.0}])"));
  EXPECT_EQ(j["path"]["reading"]["jitter"], json::parse(R"({"from_hop":3,"jitter_ms":20.0,
      "before_ms":0.8,"stretches":[{"from_second":5,"to_second":20}]})"));
  EXPECT_EQ(j["path"]["mtu"]["outcome"], "black hole");
  EXPECT_EQ(j["path"]["mtu"]["largest_bytes"], 1400);
  // Without a target the section says why.
  json none = json::parse(toJson(wholeRun()));
  EXPECT_TRUE(none["path"]["target"].is_null());
  EXPECT_EQ(none["path"]["error"], "the server host has no IPv4 address");
}

TEST(Summary, LinkSectionNamesTheRouteInterfaceAndTheOthers) {
  RunFacts f = wholeRun();
  f.link.target = "10.0.0.1";
  f.link.interfaceName = "Wi-Fi";
  f.link.kind = link::LinkKind::Wifi;
  f.link.speedBps = 866700000;
  f.link.mtu = 1500;
  f.link.gateway = "192.168.1.1";
  f.link.dnsServers = {"192.168.1.1", "2001:db8::53"};
  f.link.wifi = link::WifiLink{{}, 78, 36, "", 866700000};
  f.link.others = {{"Ethernet 2", link::LinkKind::Virtual, {}}};
  json j = json::parse(toJson(f))["link"];
  EXPECT_EQ(j, json::parse(R"({"target": "10.0.0.1", "interface": "Wi-Fi", "kind": "wifi",
      "speed_bps": 866700000, "mtu": 1500, "gateway": "192.168.1.1",
      "dns_servers": ["192.168.1.1", "2001:db8::53"],
      "wifi": {"signal_dbm": null, "quality_percent": 78, "channel": 36, "band": null,
               "rate_bps": 866700000},
      "others": [{"interface": "Ethernet 2", "kind": "virtual", "speed_bps": null}],
      "error": null})"));
  // Without a route every figure is null and the error says why; a cable has no Wi-Fi part.
  RunFacts none = wholeRun();
  none.link.target = "10.0.0.1";
  none.link.error = "route to 10.0.0.1: Network is unreachable";
  j = json::parse(toJson(none))["link"];
  EXPECT_TRUE(j["interface"].is_null());
  EXPECT_TRUE(j["kind"].is_null());
  EXPECT_TRUE(j["mtu"].is_null());
  EXPECT_TRUE(j["gateway"].is_null());
  EXPECT_TRUE(j["wifi"].is_null());
  EXPECT_EQ(j["dns_servers"], json::array());
  EXPECT_EQ(j["error"], "route to 10.0.0.1: Network is unreachable");
}

}  // namespace
}  // namespace vopa::summary

namespace vopa::summary {
namespace {

// The timeline built from the subsystems' per-second figures: the window lasted 2.4 s, so three
// seconds; the server's probes, hop 2's (where loss starts), the game's connection, a handshake
// and the interface's traffic each land in their second, and what lies past the window does not.
TEST(SummaryJson, TheTimelineLaysEachSecondsFiguresSideBySide) {
  RunFacts f;
  f.window.windowSeconds = 120;
  f.window.windowLastedSeconds = 2.4;
  f.path.targetAnswered = true;
  for (int ttl = 1; ttl <= 3; ++ttl) {
    path::HopFacts h;
    h.ttl = ttl;
    h.seconds = {{0, 1, 1, 10.0 * ttl, 10.0 * ttl}, {1, 1, ttl == 1 ? 1u : 0u, {}, {}},
                 {7, 1, 1, 5.0, 5.0}};
    if (ttl == 1) h.seconds[1].meanMs = h.seconds[1].maxMs = 12.0;
    f.path.hops.push_back(h);
  }
  f.path.hops.back().isTarget = true;
  f.path.reading.lossShownAtTtl = 2;
  facts::CaptureRecord capture;
  capture.health.emplace();
  analysis::ConnectionFacts game;
  game.seconds = {{1, 100, 2000, 1, 2, 40.5, true}, {9, 1, 1, 0, 0, {}, false}};
  analysis::ConnectionFacts probe = game;
  probe.probe = true;
  capture.health->connections = {game, probe};
  f.captures.push_back(capture);
  server::LatencyFacts l;
  l.attemptSeconds = {2, 4};
  f.latency.push_back(l);
  f.load.interfaceName = "eth0";
  f.load.seconds = {{0, 1000, 500, 10, 5}, {1, 9000, 800, 20, 9}};
  facts::tellGameApart(f);
  facts::buildTimeline(f);
  json t = json::parse(toJson(f))["timeline"];
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0]["server"], json::parse(R"({"sent":1,"received":1,"mean_ms":30.0,"max_ms":30.0})"));
  EXPECT_EQ(t[0]["first_hop"]["mean_ms"], 10.0);
  EXPECT_EQ(t[1]["loss_hop"],
            json::parse(R"({"sent":1,"received":0,"mean_ms":null,"max_ms":null,"hop":2})"));
  EXPECT_EQ(t[1]["game"], json::parse(R"({"bytes_to_server":100,"bytes_from_server":2000,
      "resent":1,"missing":2,"max_rtt_ms":40.5,"freeze":true})"));
  EXPECT_EQ(t[0]["game"]["bytes_from_server"], 0);
  EXPECT_EQ(t[2]["handshakes"], 1);
  EXPECT_EQ(t[1]["interface"],
            json::parse(R"({"bytes_in":9000,"bytes_out":800,"packets_in":20,"packets_out":9})"));
  EXPECT_TRUE(t[2]["interface"].is_null());
  EXPECT_EQ(t[2]["second"], 2);
  EXPECT_EQ(json::parse(toJson(f))["interface_load"]["interface"], "eth0");
}

// Two leading findings with the same next step: the player reads the step once, after the first.
TEST(ClosingLines, EachStepIsSaidOnce) {
  using findings::FindingId;
  using findings::Severity;
  static constexpr findings::Advice kRestart = {"重新啟動路由器", "Restart the router"};
  static constexpr findings::Advice kProvider = {"聯絡網路業者", "Call the provider"};
  const auto usual = findings::AdviceCase::Usual;
  const std::vector<findings::Finding> found = {
      {FindingId::PingLoss, Severity::Problem, "甲", "First", {}, kRestart.zh, kRestart.en, usual,
       &kRestart},
      {FindingId::HandshakeSlow, Severity::Notice, "乙", "Second", {}, kRestart.zh, kRestart.en,
       usual, &kRestart},
      {FindingId::RoutingLoop, Severity::Notice, "丙", "Third", {}, kProvider.zh, kProvider.en,
       usual, &kProvider},
  };
  auto lines = summary::closingLines(wholeRun(), diagnosis::conclude(wholeRun(), found),
                                     "/tmp/QV_GAME_Test");
  ASSERT_GE(lines.size(), 8u);
  // The problem nothing places leads, whose side untold, with the notice it may explain.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
            (std::vector<std::string>{"無法確定是哪一邊的問題：甲",
                                      "Whose side it is cannot be told: first"}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Restart the router"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Call the provider"), 1);
  EXPECT_EQ(countContaining(lines, "Third"), 1);
}

}  // namespace
}  // namespace vopa::summary
