/*
 * Builds the facts of a diagnostic run by hand, turns them into findings and compares ids,
 * severities, sentences, advice, figures and time spans with what is expected. Most tests start
 * from a healthy run that yields two OK findings, change a few fields, and pass a copy through
 * `drawn`, which marks the game's connections before the rules read them. The readings of the path
 * are written in, not computed, so a case must keep hops, reading and timeline in agreement
 * itself. Tables drive most tests, with fresh facts for each row, so no state passes from one row
 * to the next. Later tests add a per-second timeline and a path whose hops have owners, for the
 * findings that depend on when and where something happened.
 */
#include "findings/rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "tests/support/wording.h"

namespace vopa::findings {
namespace {

using facts::RunFacts;

// A watched path: each hop's loss in percent (1000 probes a hop, so tenths count) and mean round
// trip; the last hop is the target and answered. Hop N answers from 10.0.0.N. Its reading says the
// path is clean (the target's loss below the reading's line); lossyPath places loss instead.
path::PathFacts pathOf(const std::vector<double>& loss, std::vector<double> meanMs = {}) {
  // `loss` must name at least one hop: the code below calls back() on it and on the hop list,
  // which is undefined for an empty vector. The number of entries also gives the target its
  // address, so three entries make hop 3 the target.
  path::PathFacts p;
  p.target = "10.0.0." + std::to_string(loss.size());
  p.watchedSeconds = 120;
  // Fills in just the means that were not given, and cuts a list that is too long. Three hops with
  // {5, 10} become 5, 10 and 20 ms, so the loop can index both lists alike.
  meanMs.resize(loss.size(), 20.0);
  for (size_t i = 0; i < loss.size(); ++i) {
    path::HopFacts h;
    h.ttl = static_cast<int>(i + 1);
    h.sent = 1000;
    // Ten probes stand for one percent: 1.9% loss leaves 1000 - 19 = 981 answers. Rounding matters
    // because 10 * loss may fall a hair beside the whole number, and a plain cast would then drop
    // an answer.
    h.received = static_cast<uint64_t>(std::lround(1000 - 10 * loss[i]));
    // The hop's address is entered even if the loss is 100%. A case that needs a router nobody
    // heard from has to clear the address list itself, as the row with the silent router does.
    h.addresses = {{"10.0.0." + std::to_string(i + 1), h.received}};
    h.lossPct = loss[i];
    h.rtt.meanMs = meanMs[i];
    h.rtt.worstMs = meanMs[i] * 2;
    p.hops.push_back(h);
  }
  // The target's own figures below are copies of the last hop's, taken once all hops are in.
  // Whoever changes that hop afterwards must copy again, or the path contradicts itself.
  p.hops.back().isTarget = true;
  p.targetAnswered = true;
  p.targetSent = 1000;
  p.targetReceived = p.hops.back().received;
  p.targetLossPct = loss.back();
  p.targetRtt = p.hops.back().rtt;
  p.mtu.outcome = path::MtuOutcome::Full;
  p.mtu.largestBytes = 1500;
  // The verdict on the path is set here whatever the percentages are: a list with heavy loss is
  // still read as clean until the caller says otherwise. That lets a case test how a reading is
  // worded without depending on how it is reached.
  p.reading.place = path::LossPlace::Clean;
  p.reading.targetLossPct = loss.back();
  return p;
}

// The same path read as losing from hop `from` on, in the given place.
path::PathFacts lossyPath(const std::vector<double>& loss, path::LossPlace place, int from) {
  path::PathFacts p = pathOf(loss);
  p.reading.place = place;
  // `from` is a hop number counted from 1, while the hop list is indexed from 0: 3 means hops[2].
  // Nothing compares it or `place` with the percentages, so a caller passes the number of the
  // first hop with loss in its list.
  p.reading.lossFromTtl = from;
  return p;
}

// A path whose server answers every second in `typicalMs`, with one answer of `worstMs`.
path::PathFacts steadyPath(double typicalMs, double worstMs) {
  path::PathFacts p = pathOf({0, 0, 0}, {5, 10, typicalMs});
  // One entry for each of the 120 seconds that pathOf says were watched, all with the same mean.
  // The single long answer goes into the hop's total below and into no second, so the typical
  // value stays at `typicalMs`: for 200 and 500.5 the rise is 300.5 ms.
  for (int64_t s = 0; s < 120; ++s) p.hops.back().seconds.push_back({s, 8, 8, typicalMs, typicalMs});
  p.hops.back().rtt.worstMs = worstMs;
  // Copied again because pathOf took its copy before the worst answer was set. Without this the
  // target would keep pathOf's worst of twice the mean, 400 ms for a typical 200.
  p.targetRtt = p.hops.back().rtt;
  return p;
}

// The game's connection with nothing wrong in it. A thousand data frames each way make the
// percentages easy to read in the cases: 20 frames re-sent are 2%, 21 are 2.1%. The server end has
// the address and the port that healthyRun gives the game server, so both describe one server.
analysis::ConnectionFacts gameConnection() {
  analysis::ConnectionFacts k;
  k.client = "192.168.1.5:50000";
  k.server = "192.0.2.10:64717";
  k.dataFrames = 2000;
  k.clientDataFrames = k.serverDataFrames = 1000;
  k.longestSilenceServerS = 3;  // idle, not a stall: nobody waited for the server
  return k;
}

// A run in which everything went well.
RunFacts healthyRun() {
  // The common starting point. What is not set here keeps its default; the timeline, for one,
  // stays empty, so a case about seconds has to supply its own. The name lookup, the probe, the
  // handshakes and the link all use the same server address, and a case that changes one of them
  // may have to change the others.
  RunFacts f;
  f.descriptor = {"https://example.com/server.txt", "", facts::DescriptorOutcome::Fetched,
                  "game.example", 64717, ""};
  f.resolution.addresses = {"192.0.2.10"};
  f.probes = {{"192.0.2.10", server::ConnectClass::Connected, 25, ""}};
  server::LatencyFacts l;
  l.address = "192.0.2.10";
  l.attempts = l.successes = 100;
  l.medianMs = 30;
  l.p95Ms = 45;
  // A copy, so it has to come after the times above are set. From here on the two are independent:
  // changing l.medianMs or l.p95Ms later leaves `withoutLoss` as it is, and handshakeRule judges
  // slowness on `withoutLoss`.
  l.withoutLoss = l;  // nothing lost: the same handshakes
  f.latency = {l};
  capture::CaptureFacts c;
  c.interfaceName = "eth0";
  c.fileName = "eth0.pcap";
  c.frames = 3000;
  // Zero says the lost frames were counted and there were none. An empty optional would say the
  // count is unknown, which has a row of its own further down.
  c.droppedByBuffer = 0;
  f.captures = {c};
  analysis::CaptureHealth h;
  h.file = "eth0.pcap";
  h.connections = {gameConnection()};
  f.captures[0].health = h;
  // Cases replace these by position: 0 is the name lookup, 1 is ping, 2 is traceroute. A new
  // command belongs at the end, or those cases change the wrong tool.
  f.report.commands = {{"nslookup game.example", netenv::ToolOutcome::Finished, 0, 1, 300, ""},
                       {"ping -c 50 game.example", netenv::ToolOutcome::Finished, 0, 49, 2000, ""},
                       {"traceroute -n game.example", netenv::ToolOutcome::Finished, 0, 20, 1500, ""}};
  f.report.publicAddress = "198.51.100.7";
  f.report.pingLossPercent = 0;
  f.verdict = server::Verdict{server::VerdictOutcome::Open, {}, server::NotTestedReason::None};
  f.path = pathOf({0, 0, 0, 0, 0});
  f.link.target = "192.0.2.10";
  f.link.interfaceName = "eth0";
  f.link.kind = link::LinkKind::Ethernet;
  f.link.mtu = 1500;
  f.link.gateway = "192.168.1.1";
  return f;
}

// The findings of the facts, with their captures' connections told apart first as the run does
// once they are read back.
std::vector<Finding> drawn(RunFacts f) {
  // The facts come in by value, so the marking is done on a copy and the caller's facts stay as
  // they were. A test can therefore draw, change a field and draw again. The marking has to come
  // first, because findingsOf is given the facts as they then stand.
  facts::tellGameApart(f);
  return findingsOf(f);
}

// A finding by its key in summary.json.
const Finding* find(const std::vector<Finding>& all, const std::string& id) {
  // The result points into `all`, so the vector has to outlive it; the tests keep it in a named
  // variable for that reason. Of two findings with the same id the first is returned, and a null
  // pointer means there is none.
  for (const auto& x : all)
    if (key(x.id) == id) return &x;
  return nullptr;
}

// Keeps the order and any duplicates, so comparing the result with a list checks which findings
// were raised, how often and in what order, all at once.
std::vector<std::string> idsOf(const std::vector<Finding>& all) {
  std::vector<std::string> ids;
  for (const auto& x : all) ids.push_back(key(x.id));
  return ids;
}

// A finding as its catalogue row says it is raised: a severity within the row's, and only the
// row's figures, in the row's order.
testing::AssertionResult asCatalogued(const Finding& x) {
  const CatalogueEntry& row = entry(x.id);
  // Relies on the order of the Severity values: a row gives a lowest and a highest, and both ends
  // are allowed. Where the two are equal the finding can have that one severity.
  if (x.severity < row.least || x.severity > row.most) {
    return testing::AssertionFailure() << key(x.id) << " raised as " << toText(x.severity);
  }
  // Walks the row's figures once, moving forward. With a row of A, B, C a finding with A, C
  // passes, since figures may be left out; C, A fails, because the search for A starts after C.
  auto next = row.figures.begin();
  for (const Figure& f : x.figures) {
    next = std::find(next, row.figures.end(), f.name);
    if (next == row.figures.end()) {
      return testing::AssertionFailure() << key(x.id) << " carries " << key(f.name)
                                         << " out of its row's figures or their order";
    }
    // Steps past the match, so the same figure twice in a finding fails unless the row lists it
    // twice.
    ++next;
  }
  return testing::AssertionSuccess();
}

// A figure as summary.json shows it: its key and its value.
struct Shown {
  std::string name, value;
  // Needed to compare whole vectors with EXPECT_EQ.
  bool operator==(const Shown&) const = default;
  // GoogleTest finds this through the argument's type and uses it in failure messages, which then
  // read as name=value instead of a dump of bytes.
  friend void PrintTo(const Shown& s, std::ostream* out) { *out << s.name << "=" << s.value; }
};

// Turns the figure names into their text keys so that expected lists can be written as plain
// strings. The order is kept, so a comparison also fails when the figures come in another order.
std::vector<Shown> shownOf(const std::vector<Figure>& figures) {
  std::vector<Shown> out;
  for (const Figure& f : figures) out.push_back({key(f.name), f.value});
  return out;
}

// The table tests rest on this one. As long as a healthy run gives just these two findings,
// anything else in a case comes from that case's change. If a new rule speaks up here, fix the
// healthy facts or the rule before looking at the tables.
TEST(Findings, HealthyRunIsOk) {
  auto all = drawn(healthyRun());
  EXPECT_EQ(idsOf(all), (std::vector<std::string>{"port_open", "no_problem"}));
  for (const auto& x : all) {
    EXPECT_EQ(x.severity, Severity::Ok) << key(x.id);
    EXPECT_FALSE(x.zh.empty());
    EXPECT_FALSE(x.en.empty());
  }
  EXPECT_STREQ(toText(Severity::Ok), "ok");
  EXPECT_STREQ(toText(Severity::Notice), "notice");
  EXPECT_STREQ(toText(Severity::Problem), "problem");
}

// One change to a healthy run, and the finding that it must bring or must not bring. A row looks
// at one id, so a change with several effects is listed several times. `figure` comes last and has
// a default, so rows without a number to look for can leave it out.
struct Row {
  const char* name;
  std::function<void(RunFacts&)> change;
  const char* id;
  std::optional<Severity> severity;  // empty: the finding must not be there
  const char* figure = "";           // the key figure both sentences must show
};

// The game's route goes over Wi-Fi with the signal figures the system gave.
void wifi(RunFacts& f, std::optional<int> dbm, std::optional<int> quality) {
  f.link.interfaceName = "Wi-Fi";
  f.link.kind = link::LinkKind::Wifi;
  // Either figure may be missing, as systems report one or the other. When both are given the dBm
  // value decides: -70 dBm with a quality of 20 raises nothing, while -71 dBm with a quality of 90
  // is a weak signal.
  f.link.wifi = link::WifiLink{dbm, quality, 36, "", {}};
}

// The healthy run has 100 attempts, so `failed` is the percentage as well: 5 leaves 95 successes
// and a share of 5%. It has to lie between 0 and 100.
void setLoss(RunFacts& f, int failed) {
  f.latency[0].successes = 100 - failed;
}

// `lostCount` of `connected` handshakes lost their first packet, each sent again once.
void lost(RunFacts& f, int lostCount, int connected) {
  // Attempts and successes are set to the same number, so no handshake counts as failed and the
  // lost first packets are judged alone. The times in `withoutLoss` are left as they were, which
  // keeps slowness out of it too.
  f.latency[0].attempts = f.latency[0].successes = connected;
  f.latency[0].lostFirstPackets = f.latency[0].synResends = lostCount;
}

// The handshakes that lost nothing took `median` and `p95` ms.
void slow(RunFacts& f, double median, double p95) {
  // Sets the times that handshakeRule reads and leaves the overall ones at their healthy values. A
  // finding of slowness can then come from nowhere else.
  f.latency[0].withoutLoss.medianMs = median;
  f.latency[0].withoutLoss.p95Ms = p95;
}

// Gives a reference into `f`, to be changed in place. The capture must still have its health
// record and its first connection: after the record is reset or the connections are cleared, a
// call here is undefined.
analysis::ConnectionFacts& game(RunFacts& f) { return f.captures[0].health->connections[0]; }

// Loss that starts at the server itself, every router before it answering in full, lies on the
// last stretch: not "from the game server on".
TEST(Findings, LossAtTheServerItselfIsOnTheLastStretch) {
  RunFacts f = healthyRun();
  f.path = lossyPath({0, 0, 0, 0, 6}, path::LossPlace::NearServer, 5);
  auto found = drawn(f);
  // The problem stands first because findings are ordered by severity, ahead of the OK ones of the
  // healthy run. The assertion stops the test before wrong text is compared.
  ASSERT_EQ(found[0].id, FindingId::PathLossNearServer);
  EXPECT_EQ(found[0].en,
            "6% of the packets to the game server are lost on the last stretch, into the game "
            "server: the trouble is near the game server");
  // rfind with position 0 can match at the very start and nowhere else, so this checks how the
  // sentence begins and leaves its ending open.
  EXPECT_EQ(found[0].zh.rfind("到遊戲伺服器的封包遺失 6%，發生在最後一段、進入遊戲伺服器的線路上，", 0), 0u)
      << found[0].zh;
}

// A tool that ended without an error text is said to have ended as the page's tool table says,
// in each sentence's own language.
TEST(Findings, AToolsOutcomeIsWordedInEachLanguage) {
  RunFacts f = healthyRun();
  // Both the exit status and the error text are empty. With an error text the finding would quote
  // that, as the row for a failure status shows; without one it has to put the outcome into words.
  f.report.commands[2] = {"traceroute -n game.example", netenv::ToolOutcome::Killed, {}, 60, 900, ""};
  const auto all = findingsOf(f);
  const Finding* x = find(all, "tool_failed");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->zh, "診斷工具 traceroute 沒有正常完成（逾時後終止）");
  EXPECT_EQ(x->en, "The diagnostic tool traceroute did not finish normally (killed after the limit)");
}

// Loss that grows again further on is named with its place; at the server itself, once.
TEST(Findings, LossThatGrowsAgainIsNamedOnce) {
  RunFacts f = healthyRun();
  f.path = lossyPath({0, 0, 8, 8, 20, 20, 20}, path::LossPlace::Provider, 3);
  // Loss starts at 8% on hop 3 and rises to 20% at hop 5. Both numbers have to agree with the
  // percentages above, since the reading is written by hand.
  f.path.reading.lossGrowsAtTtl = 5;
  f.path.reading.lossGrowsIn = path::LossPlace::Provider;
  auto found = drawn(f);
  EXPECT_NE(found[0].en.find("; the loss grows again from hop 5 (10.0.0.5) on (your internet "
                             "provider)"),
            std::string::npos)
      << found[0].en;
  EXPECT_NE(found[0].zh.find("從第 5 個躍點（10.0.0.5）起遺失再增加（網路業者）"), std::string::npos)
      << found[0].zh;
  // Now the growth is at hop 7, the last one and so the server itself. The sentence must change
  // its form: the usual "from hop N on" makes no sense where no hop follows, which the check for
  // "game server on" guards.
  f.path.reading.lossGrowsAtTtl = 7;
  f.path.reading.lossGrowsIn = path::LossPlace::NearServer;
  found = drawn(f);
  EXPECT_NE(found[0].en.find("provider; more still is lost at the game server itself"),
            std::string::npos)
      << found[0].en;
  EXPECT_EQ(found[0].en.find("game server on"), std::string::npos) << found[0].en;
  EXPECT_NE(found[0].zh.find("到了遊戲伺服器本身，遺失又更多"), std::string::npos) << found[0].zh;
}

// Most limits are tested from both sides, with one row at the value that must stay quiet or mild
// and one just past it: 4% and 5% of failed handshakes, a median of 200 and 200.5 ms. When a
// threshold is changed on purpose, the pair around it has to move too.
TEST(Findings, EachRuleAtItsEdges) {
  const auto P = Severity::Problem, N = Severity::Notice;
  const std::optional<Severity> none;
  const Row rows[] = {
      // The server's name and port.
      {"name not resolved",
       [](RunFacts& f) {
         f.resolution = {{}, "getaddrinfo: Name or service not known"};
         // Without an address there was nothing to probe. The probes have to go, because portRule
         // returns at once on an empty list but would otherwise report the port as reachable
         // beside a name that was not found.
         f.probes.clear();
       },
       "name_not_resolved", P, "game.example"},
      {"no IPv4 address",
       [](RunFacts& f) {
         f.resolution.addresses = {"2001:db8::1"};
         f.probes.clear();
         // This reason is what raises the finding. resolutionRule does not look at the form of the
         // addresses; it just lists them among the figures, so the address above would not be
         // enough.
         f.verdict = server::Verdict{server::VerdictOutcome::NotTested, {},
                                     server::NotTestedReason::NoIPv4Address};
       },
       "no_ipv4_address", N, "game.example"},
      {"port refused on every address",
       [](RunFacts& f) { f.probes[0].outcome = server::ConnectClass::Refused; }, "port_closed", P,
       "192.0.2.10"},
      {"port timed out on one of two",
       [](RunFacts& f) {
         // The first probe still succeeds, so portRule counts one failed and one connected out of
         // two. That takes the branch for some addresses, a notice, instead of the one for a
         // closed port.
         f.probes.push_back({"192.0.2.11", server::ConnectClass::TimedOut, 5000, "timed out"});
       },
       "port_closed_some", N, "192.0.2.11"},
      {"one of two not probed",
       [](RunFacts& f) { f.probes.push_back({"192.0.2.11", server::ConnectClass::NotProbed, 0, ""}); },
       "port_not_probed", N, "64717"},
      {"not probed is not closed",
       [](RunFacts& f) { f.probes.push_back({"192.0.2.11", server::ConnectClass::NotProbed, 0, ""}); },
       "port_closed_some", none},
      // The game port's handshakes.
      {"no failed handshake", [](RunFacts&) {}, "handshake_failures", none},
      {"4% of handshakes failed", [](RunFacts& f) { setLoss(f, 4); }, "handshake_failures", N,
       "4%"},
      {"5% of handshakes failed", [](RunFacts& f) { setLoss(f, 5); }, "handshake_failures", P,
       "5%"},
      {"every handshake failed",
       [](RunFacts& f) {
         setLoss(f, 100);
         // No handshake finished, so the overall times are empty as well. The share needs none of
         // them: 100 failures of 100 attempts give 100%.
         f.latency[0].medianMs = f.latency[0].p95Ms = std::nullopt;
       },
       "handshake_failures", P, "100%"},
      {"no handshake attempted", [](RunFacts& f) { f.latency[0].attempts = 0; },
       "handshake_failures", none},
      {"median at 200 ms", [](RunFacts& f) { slow(f, 200, 45); }, "handshake_slow", none},
      {"median over 200 ms", [](RunFacts& f) { slow(f, 200.5, 45); }, "handshake_slow", N,
       "200.5"},
      {"p95 at 500 ms", [](RunFacts& f) { slow(f, 30, 500); }, "handshake_slow", none},
      {"p95 over 500 ms", [](RunFacts& f) { slow(f, 30, 500.4); }, "handshake_slow", N, "500.4"},
      {"no handshake times",
       [](RunFacts& f) {
         // One missing value is enough. handshakeRule needs both the median and the 95th
         // percentile and skips the check when either is absent, although the 45 ms percentile is
         // still there.
         f.latency[0].medianMs = f.latency[0].withoutLoss.medianMs = std::nullopt;
       },
       "handshake_slow", none},
      // A resent first packet's second is loss, never slowness: the slowest twentieth of all
      // handshakes waited for it, those that lost nothing were quick.
      {"slow only by lost first packets",
       [](RunFacts& f) {
         lost(f, 6, 100);
         // The overall percentile is well over the 500 ms limit, while the one in `withoutLoss`
         // stays at 45 ms. If the rule read the wrong one of the two, this row would fail.
         f.latency[0].p95Ms = 1023.2;
       },
       "handshake_slow", none},
      {"slow without the lost first packets too",
       [](RunFacts& f) {
         lost(f, 1, 100);
         slow(f, 30, 650);
       },
       "handshake_slow", N, "650"},
      {"every handshake lost its first packet",
       [](RunFacts& f) {
         lost(f, 100, 100);
         // No handshake was free of loss, so there are no times to judge. The empty record must be
         // read as unknown, not as a fast or a slow server.
         f.latency[0].withoutLoss = {};
       },
       "handshake_slow", none},
      // The lost first packets, by their share of the connections made.
      {"no first packet lost", [](RunFacts&) {}, "handshake_first_packet_lost", none},
      {"one of 100", [](RunFacts& f) { lost(f, 1, 100); }, "handshake_first_packet_lost", N,
       "1%"},
      {"three of 100", [](RunFacts& f) { lost(f, 3, 100); }, "handshake_first_packet_lost", N,
       "3%"},
      {"four of 100", [](RunFacts& f) { lost(f, 4, 100); }, "handshake_first_packet_lost", P,
       "4%"},
      {"one of 20 is 5% but may be chance", [](RunFacts& f) { lost(f, 1, 20); },
       "handshake_first_packet_lost", N, "5%"},
      {"two of 26", [](RunFacts& f) { lost(f, 2, 26); }, "handshake_first_packet_lost", P,
       "7.7%"},
      {"of the connections made, not of the attempts",
       [](RunFacts& f) {
         lost(f, 2, 26);
         // Has to follow lost(), which sets attempts and successes alike. Of the 26 connections
         // made, 2 are 7.7%; taken from the 30 attempts it would be 6.7%, and the figure in the
         // row would not match.
         f.latency[0].attempts = 30;
       },
       "handshake_first_packet_lost", P, "7.7%"},
      {"no connection made", [](RunFacts& f) { lost(f, 0, 0); }, "handshake_first_packet_lost",
       none},
      // Ping.
      {"ping loss 1%", [](RunFacts& f) { f.report.pingLossPercent = 1; }, "ping_loss", none},
      {"ping loss 2%", [](RunFacts& f) { f.report.pingLossPercent = 2; }, "ping_loss", N, "2%"},
      {"ping loss 3.9%", [](RunFacts& f) { f.report.pingLossPercent = 3.9; }, "ping_loss", N,
       "3.9%"},
      {"ping loss 4%", [](RunFacts& f) { f.report.pingLossPercent = 4; }, "ping_loss", P, "4%"},
      {"ping loss unknown", [](RunFacts& f) { f.report.pingLossPercent = std::nullopt; },
       "ping_loss", none},
      {"server ignores ping",
       [](RunFacts& f) {
         f.report.pingLossPercent = 100;
         f.path = pathOf({0, 0, 0});
         f.path.targetAnswered = false;
         // Clears the clean reading that pathOf wrote before the silent one is set. This row and
         // the next have the same 100% ping loss and differ in whether the path's target answered:
         // a server that is silent to both just ignores echoes, one that answers the path's probes
         // makes the loss real.
         f.path.reading = {};
         f.path.reading.place = path::LossPlace::TargetSilent;
       },
       "ping_no_answer", N, "100%"},
      {"server answers echoes yet ping lost all",
       [](RunFacts& f) { f.report.pingLossPercent = 100; }, "ping_loss", P, "100%"},
      // The path: where loss starts, how long the round trip is, the largest packet.
      {"loss from the gateway",
       [](RunFacts& f) { f.path = lossyPath({10, 10, 10, 10, 10}, path::LossPlace::OwnNetwork, 1); },
       "path_loss_own_network", P, "10.0.0.1"},
      {"loss at the provider",
       [](RunFacts& f) { f.path = lossyPath({0, 0, 8, 8, 8, 8, 8}, path::LossPlace::Provider, 3); },
       "path_loss_provider", P, "10.0.0.3"},
      {"loss that grows again inside the provider",
       [](RunFacts& f) {
         f.path = lossyPath({0, 0, 8, 8, 20, 20, 20}, path::LossPlace::Provider, 3);
         f.path.reading.lossGrowsAtTtl = 5;
         f.path.reading.lossGrowsIn = path::LossPlace::Provider;
       },
       "path_loss_provider", P, "10.0.0.5"},
      {"loss after a router that never answers",
       [](RunFacts& f) {
         f.path = lossyPath({0, 8, 8, 8, 8, 8, 8}, path::LossPlace::Provider, 2);
         // Index 1 is hop 2, where the loss is said to start. With no answer there is no address
         // to name, so the row looks for the percentage in the sentence and not for an address.
         f.path.hops[1].received = 0;
         f.path.hops[1].addresses.clear();
         f.path.hops[1].rtt = {};
       },
       "path_loss_provider", P, "8%"},
      {"loss near the server",
       [](RunFacts& f) { f.path = lossyPath({0, 0, 0, 0, 0, 6, 6}, path::LossPlace::NearServer, 6); },
       "path_loss_near_server", P, "6%"},
      {"target loss 2%",
       [](RunFacts& f) { f.path = lossyPath({0, 0, 0, 0, 2}, path::LossPlace::NearServer, 5); },
       "path_loss_near_server", P, "2%"},
      {"target loss 1.9%", [](RunFacts& f) { f.path = pathOf({0, 0, 0, 0, 1.9}); },
       "path_loss_slight", N, "1.9%"},
      {"target loss 1%", [](RunFacts& f) { f.path = pathOf({0, 0, 0, 0, 1}); },
       "path_loss_slight", none},
      {"a routing loop",
       [](RunFacts& f) {
         f.path.reading.place = path::LossPlace::TargetSilent;
         // The loop is named by the hop where it starts and by its routers. Each of the two loop
         // rows looks for the last router, so a sentence that stopped early in the list would
         // fail.
         f.path.reading.loopFromTtl = 2;
         f.path.reading.loopAddresses = {"198.51.100.1", "198.51.100.2"};
       },
       "routing_loop", P, "198.51.100.2"},
      {"a routing loop of three routers",
       [](RunFacts& f) {
         f.path.reading.place = path::LossPlace::TargetSilent;
         f.path.reading.loopFromTtl = 2;
         f.path.reading.loopAddresses = {"198.51.100.1", "198.51.100.2", "198.51.100.3"};
       },
       "routing_loop", P, "198.51.100.3"},
      {"a watch that heard nothing",
       [](RunFacts& f) {
         // Made by hand because pathOf marks its last hop as a target that answered, and here
         // nothing did. The 600 probes of the whole watch are the number the sentence shows, not
         // the 20 sent to this hop.
         path::HopFacts hop1;
         hop1.ttl = 1;
         hop1.sent = 20;
         hop1.lossPct = 100;
         f.path.hops = {hop1};
         f.path.targetAnswered = false;
         f.path.watchedSeconds = 20;
         f.path.probesSent = 600;
         f.path.reading = {};
         f.path.reading.place = path::LossPlace::NothingAnswered;
       },
       "path_no_answer", N, "600"},
      {"no path target",
       [](RunFacts& f) {
         // Compare the next row. Here no address was left to watch, so there is no target and the
         // reason is in `pathTargetError`: no finding of its own. There a target was chosen and
         // the watch itself failed, which is told in `path.error` and reported.
         f.path = {};
         f.pathTargetError = "no address accepted the connection";
       },
       "path_not_watched", none},
      {"path could not be watched",
       [](RunFacts& f) {
         f.path = {};
         f.path.target = "192.0.2.10";
         f.path.error = "socket: Operation not permitted";
       },
       "path_not_watched", N, "Operation not permitted"},
      {"mean 200 ms", [](RunFacts& f) { f.path = pathOf({0, 0, 0}, {5, 10, 200}); },
       "high_latency", none},
      {"mean over 200 ms", [](RunFacts& f) { f.path = pathOf({0, 0, 0}, {5, 10, 200.3}); },
       "high_latency", P, "200.3"},
      {"worst 500 ms", [](RunFacts& f) { f.path.targetRtt.worstMs = 500; }, "latency_spikes",
       none},
      {"worst over 500 ms", [](RunFacts& f) { f.path.targetRtt.worstMs = 612; },
       "latency_spikes", N, "612"},
      {"a steady long round trip is no spike",
       [](RunFacts& f) { f.path = steadyPath(2500, 2500.2); }, "latency_spikes", none},
      // Per-second means all about 2,500 ms, single answers up to 400 ms longer: a queue that
      // long, not a hitch.
      {"a steady 2,500 ms round trip varying by a few hundred",
       [](RunFacts& f) {
         f.path = steadyPath(2500, 2900);
         // The seconds alternate between 2450 and 2550 ms, so the median stays near 2500. The
         // worst answer is about 400 ms above it, more than the 300.5 ms that raises a finding in
         // the next row, and still nothing may be raised: the size of the rise alone does not
         // decide.
         for (auto& s : f.path.hops.back().seconds) s.meanMs = s.second % 2 ? 2450 : 2550;
       },
       "latency_spikes", none},
      {"a rise of 300.5 ms over the typical", [](RunFacts& f) { f.path = steadyPath(200, 500.5); },
       "latency_spikes", N, "500.5"},
      {"a rise of 299 ms over the typical", [](RunFacts& f) { f.path = steadyPath(250, 549); },
       "latency_spikes", none},
      {"a spike above the median of the seconds", [](RunFacts& f) { f.path = steadyPath(20, 612); },
       "latency_spikes", N, "612"},
      {"a steady mean without its seconds",
       [](RunFacts& f) {
         // Without seconds there is no median to compare with, so the mean has to serve as the
         // typical value. The worst is far above 500 ms but just 0.2 ms above that mean.
         f.path.targetRtt.meanMs = 2500;
         f.path.targetRtt.worstMs = 2500.2;
       },
       "latency_spikes", none},
      {"round trip unknown", [](RunFacts& f) { f.path.targetRtt = {}; }, "high_latency", none},
      {"a jump of 100 ms",
       [](RunFacts& f) {
         f.path = pathOf({0, 0, 0, 0, 0}, {5, 8, 108, 110, 112});
         // Hop 3 against hop 2: 108 - 8 = 100 ms, the smallest jump in these rows that is
         // reported. The next case has 107 - 8 = 99. The reading and the means are set separately
         // and have to be kept in step.
         f.path.reading.latencyJumpTtl = 3;
         f.path.reading.latencyJumpMs = 100;
       },
       "latency_jump", N, "10.0.0.3"},
      {"a jump of 99 ms",
       [](RunFacts& f) {
         f.path = pathOf({0, 0, 0, 0, 0}, {5, 8, 107, 110, 112});
         f.path.reading.latencyJumpTtl = 3;
         f.path.reading.latencyJumpMs = 99;
       },
       "latency_jump", none},
      {"fragmentation needed at 1492",
       [](RunFacts& f) {
         f.path.mtu = {path::MtuOutcome::FragNeeded, 1492, 1500, "10.0.0.1", 1492, 12, ""};
       },
       "mtu_small", N, "1492"},
      {"black hole above 1400",
       [](RunFacts& f) { f.path.mtu = {path::MtuOutcome::BlackHole, 1400, 1401, "", {}, 20, ""}; },
       "mtu_black_hole", P, "1400"},
      {"MTU not probed",
       [](RunFacts& f) { f.path.mtu = {path::MtuOutcome::NotProbed, {}, {}, "", {}, 0, "ended"}; },
       "mtu_small", none},
      // The local link that carries the game's route.
      {"over Wi-Fi", [](RunFacts& f) { wifi(f, -55, {}); }, "link_wifi", N, "Wi-Fi"},
      {"over Wi-Fi without figures", [](RunFacts& f) { wifi(f, {}, {}); }, "link_wifi", N, "Wi-Fi"},
      {"over a cable", [](RunFacts&) {}, "link_wifi", none},
      {"a signal of -70 dBm", [](RunFacts& f) { wifi(f, -70, 20); }, "wifi_signal_weak", none},
      {"a signal of -71 dBm", [](RunFacts& f) { wifi(f, -71, 90); }, "wifi_signal_weak", P,
       "-71 dBm"},
      {"a quality of 60% alone", [](RunFacts& f) { wifi(f, {}, 60); }, "wifi_signal_weak", none},
      {"a quality of 59% alone", [](RunFacts& f) { wifi(f, {}, 59); }, "wifi_signal_weak", P,
       "59%"},
      {"no signal figure", [](RunFacts& f) { wifi(f, {}, {}); }, "wifi_signal_weak", none},
      {"a VPN carries the route",
       [](RunFacts& f) {
         f.link.interfaceName = "wg0";
         f.link.kind = link::LinkKind::Tunnel;
       },
       "link_tunnel", N, "wg0"},
      {"a virtual Ethernet is no VPN",
       [](RunFacts& f) { f.link.kind = link::LinkKind::Virtual; }, "link_tunnel", none},
      {"an interface MTU of 1492", [](RunFacts& f) { f.link.mtu = 1492; }, "link_mtu_small", N,
       "1492"},
      {"an interface MTU of 9000", [](RunFacts& f) { f.link.mtu = 9000; }, "link_mtu_small", none},
      {"the route's interface not known",
       [](RunFacts& f) {
         wifi(f, -90, {});
         f.link.mtu = 1280;
         // The error outweighs the figures beside it. A signal of -90 dBm would be weak on its
         // own, but with the interface unknown it cannot be said to be the one that carries the
         // game.
         f.link.error = "route to 192.0.2.10: Network is unreachable";
       },
       "wifi_signal_weak", none},
      // The game's own connection, each way on its own.
      {"2% of the player's data re-sent", [](RunFacts& f) { game(f).clientResentFrames = 20; },
       "game_loss_to_server", none},
      {"2.1% of the player's data re-sent", [](RunFacts& f) { game(f).clientResentFrames = 21; },
       "game_loss_to_server", N, "2.1%"},
      {"5.1% of the player's data re-sent", [](RunFacts& f) { game(f).clientResentFrames = 51; },
       "game_loss_to_server", P, "5.1%"},
      {"the server's missing data is the other way",
       [](RunFacts& f) { game(f).serverMissingFrames = 51; }, "game_loss_to_server", none},
      {"5% of the server's data missing", [](RunFacts& f) { game(f).serverMissingFrames = 50; },
       "game_loss_from_server", N, "5%"},
      {"5.1% of the server's data missing", [](RunFacts& f) { game(f).serverMissingFrames = 51; },
       "game_loss_from_server", P, "5.1%"},
      {"too few of the server's data frames to judge",
       [](RunFacts& f) {
         // 10 of 49 frames are over 20%, far beyond the 5.1% that makes a problem. So few frames
         // prove nothing, however high the share.
         game(f).serverDataFrames = 49;
         game(f).serverMissingFrames = 10;
       },
       "game_loss_from_server", none},
      {"probe connections do not count",
       [](RunFacts& f) {
         // Marks the connection as one of the run's own. Half of its data was re-sent, which would
         // be a serious problem on the game's connection and must not be taken for one.
         game(f).probe = true;
         game(f).clientResentFrames = 500;
       },
       "game_loss_to_server", none},
      {"a freeze of 1 s, the server silent",
       [](RunFacts& f) {
         game(f).longestFreezeS = 1.0;
         game(f).freezeSilentSide = "server";
       },
       "game_stalled", P, "1"},
      {"a freeze of 2.5 s, the player's computer silent",
       [](RunFacts& f) {
         game(f).longestFreezeS = 2.5;
         game(f).freezeSilentSide = "client";
       },
       "game_stalled", P, "2.5"},
      {"stalls under 1 s",
       [](RunFacts& f) {
         // Below one second the freeze is reported by the number of stalls and as a notice. The
         // row after this one uses nearly the same facts to check that the finding for a long
         // freeze stays away.
         game(f).longestFreezeS = 0.9;
         game(f).freezeSilentSide = "server";
         game(f).stalls = 2;
       },
       "game_short_stalls", N, "2"},
      {"short stalls are not a long one",
       [](RunFacts& f) {
         game(f).longestFreezeS = 0.9;
         game(f).stalls = 2;
       },
       "game_stalled", none},
      {"a long silence nobody waited through is no freeze",
       [](RunFacts& f) { game(f).longestSilenceServerS = 30; }, "game_stalled", none},
      {"reset by the server", [](RunFacts& f) { game(f).endedBy = analysis::EndedBy::ServerRst; },
       "game_reset_by_server", P, "1"},
      {"reset by the player's computer", [](RunFacts& f) { game(f).endedBy = analysis::EndedBy::ClientRst; },
       "game_reset_by_client", N, "1"},
      {"only the run's own probes", [](RunFacts& f) { game(f).probe = true; }, "no_game_traffic",
       N},
      {"no connection in any file", [](RunFacts& f) { f.captures[0].health->connections.clear(); },
       "no_game_traffic", N},
      // Attempts the port refused at the handshake are the port's refusal, never a reset.
      {"refused at the handshake",
       [](RunFacts& f) { game(f).endedBy = analysis::EndedBy::Refused; },
       "game_reset_by_server", none},
      {"refused at the handshake, so no guess at the game",
       [](RunFacts& f) { game(f).endedBy = analysis::EndedBy::Refused; }, "no_game_traffic", none},
      {"refused attempts counted in the closed port's figures",
       [](RunFacts& f) {
         f.probes[0].outcome = server::ConnectClass::Refused;
         game(f).endedBy = analysis::EndedBy::Refused;
       },
       "port_closed", P},
      // What the capture could not see is said as such, never as a game that was not running.
      {"the game's port is not captured",
       [](RunFacts& f) {
         // With the port of the healthy run and no connection the finding is that the game was not
         // seen. Another port changes the meaning: the capture did not cover it, so an absent
         // connection says nothing about the game.
         f.descriptor.port = 7777;
         f.captures[0].health->connections.clear();
       },
       "game_port_not_captured", N, "7777"},
      {"the game's port is not captured, so no guess at the game",
       [](RunFacts& f) {
         f.descriptor.port = 7777;
         f.captures[0].health->connections.clear();
       },
       "no_game_traffic", none},
      {"nothing at all recorded, not even the run's own handshakes",
       [](RunFacts& f) {
         f.captures[0].frames = 0;
         // A capture without frames has no file left to read back and so no health record. The
         // three fields go together; the same three changes come back in the rows below for other
         // ids.
         f.captures[0].removedAsEmpty = true;
         f.captures[0].health.reset();
       },
       "capture_saw_nothing", N},
      {"nothing recorded: no guess at the game",
       [](RunFacts& f) {
         f.captures[0].frames = 0;
         f.captures[0].removedAsEmpty = true;
         f.captures[0].health.reset();
       },
       "no_game_traffic", none},
      // Without the game's connection in sight nothing vouches that the game is fine.
      {"nothing recorded: no word that all is well",
       [](RunFacts& f) {
         f.captures[0].frames = 0;
         f.captures[0].removedAsEmpty = true;
         f.captures[0].health.reset();
       },
       "no_problem", none},
      {"the game's port not captured: no word that all is well",
       [](RunFacts& f) {
         f.descriptor.port = 7777;
         f.captures[0].health->connections.clear();
       },
       "no_problem", none},
      {"no game connection: no word that all is well",
       [](RunFacts& f) { f.captures[0].health->connections.clear(); }, "no_problem", none},
      {"no capture ran, so no word on the game",
       [](RunFacts& f) {
         // The record is removed along with setting an error, since a capture that did not start
         // has nothing to read back. That the game was not seen is then no news and must not be
         // said.
         f.captures[0].health.reset();
         f.captures[0].error = "eth0: No such device exists";
       },
       "no_game_traffic", none},
      // The capture.
      {"no Npcap",
       [](RunFacts& f) {
         f.captures.clear();
         f.captureListError = "couldn't load wpcap.dll";
         // The cause selects the finding and its advice, while the text is quoted in the sentence.
         // With the list of interfaces unavailable there are no captures at all, so both come from
         // the run and not from a capture.
         f.captureListCause = capture::CaptureFailureCause::LibraryMissing;
       },
       "capture_no_npcap", P, "wpcap.dll"},
      {"no permission on Linux",
       [](RunFacts& f) {
         f.captures[0].error = "eth0: You don't have permission to perform this capture";
         f.captures[0].errorCause = capture::CaptureFailureCause::NoPermission;
       },
       "capture_no_permission", P, "permission"},
      {"operation not permitted",
       [](RunFacts& f) {
         f.captures[0].error = "socket: Operation not permitted";
         f.captures[0].errorCause = capture::CaptureFailureCause::NoPermission;
       },
       "capture_no_permission", P, "not permitted"},
      // The cause is the capture's, never a word of the text: a capture file refused by the
      // folder is no right the player lacks.
      {"a capture file that could not be created",
       [](RunFacts& f) {
         f.captures[0].error = "open vopa-eth0.pcap: Operation not permitted";
         f.captures[0].errorCause = capture::CaptureFailureCause::Other;
       },
       "capture_failed", P, "not permitted"},
      {"another capture failure",
       [](RunFacts& f) { f.captures[0].error = "eth0: No such device exists"; }, "capture_failed",
       P, "No such device"},
      {"no interface at all", [](RunFacts& f) { f.captures.clear(); }, "capture_failed", P,
       "no interface"},
      {"a full disk",
       [](RunFacts& f) {
         f.captures[0].writeError = "write: No space left on device";
         f.captures[0].framesNotWritten = 352;
       },
       "capture_incomplete", P, "352"},
      {"an interface that could no longer be read",
       [](RunFacts& f) { f.captures[0].readError = "read error: PacketReceivePacket failed"; },
       "capture_incomplete", P, "PacketReceivePacket"},
      {"the route's interface gone, with its time",
       [](RunFacts& f) {
         f.captures[0].readError = "The interface disappeared";
         // The event holds the second of the window and a full time stamp. The sentence shows the
         // time of day from the stamp, which is what the row looks for. The next row has the same
         // facts and checks that the loss is not reported a second time as an unreadable capture.
         f.captures[0].wentAway = capture::InterfaceEvent{10, "2026-12-14T09:07:12+08:00"};
       },
       "interface_lost", P, "09:07:12"},
      {"an interface gone is not also an unreadable record",
       [](RunFacts& f) {
         f.captures[0].readError = "The interface disappeared";
         f.captures[0].wentAway = capture::InterfaceEvent{10, "2026-12-14T09:07:12+08:00"};
       },
       "capture_incomplete", none},
      {"the route's interface down",
       [](RunFacts& f) {
         f.captures[0].wentDown = capture::InterfaceEvent{25, "2026-12-14T09:07:27+08:00"};
       },
       "interface_lost", P, "25"},
      {"another interface gone while the route's stays",
       [](RunFacts& f) {
         capture::CaptureFacts other;
         other.interfaceName = "veth1";
         // The game's route uses eth0, so losing this interface does not cut off the game. The
         // same event on the route's interface is a problem, here it is a notice.
         other.wentAway = capture::InterfaceEvent{3, "2026-12-14T09:07:05+08:00"};
         f.captures.push_back(other);
       },
       "interface_lost", N, "veth1"},
      {"frames lost by the buffer", [](RunFacts& f) { f.captures[0].droppedByBuffer = 12; },
       "capture_frames_lost", N, "12"},
      {"buffer count unknown", [](RunFacts& f) { f.captures[0].droppedByBuffer = std::nullopt; },
       "capture_frames_lost", none},
      // The tools and the public address.
      {"tool missing",
       [](RunFacts& f) {
         f.report.commands[2] = {"traceroute -n game.example", netenv::ToolOutcome::NotFound, {}, 0, 0,
                                 "traceroute: not found"};
       },
       "tool_missing", N, "traceroute"},
      {"tool killed",
       [](RunFacts& f) {
         f.report.commands[2] = {"traceroute -n game.example", netenv::ToolOutcome::Killed, {}, 60,
                                 900, ""};
       },
       "tool_failed", N, "traceroute"},
      {"tool ended with a failure status",
       [](RunFacts& f) {
         f.report.commands[0].exitStatus = 1;
         f.report.commands[0].error = "nslookup exited with status 1";
       },
       "tool_failed", N, "status 1"},
      {"ping's failure status is its loss",
       [](RunFacts& f) {
         f.report.pingLossPercent = 100;
         // ping also ends with a failure status when no reply came. The loss is already a finding
         // of its own, so the status must not be reported as a broken tool on top of it.
         f.report.commands[1].exitStatus = 1;
         f.report.commands[1].error = "ping exited with status 1";
       },
       "tool_failed", none},
      {"no public address", [](RunFacts& f) { f.report.publicAddress.clear(); },
       "public_address_unknown", N, "no answer"},
      {"public address cut short",
       [](RunFacts& f) { f.report.publicAddressError = "operation timed out"; },
       "public_address_unknown", N, "timed out"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Fresh facts for each row, so a change cannot leak into the next one.
    RunFacts f = healthyRun();
    row.change(f);
    auto all = drawn(f);
    const Finding* x = find(all, row.id);
    // For a row that expects nothing, this id is all that is checked; the change may well raise
    // other findings. The checks on wording, figures and no_problem below are skipped for such
    // rows.
    if (!row.severity) {
      EXPECT_EQ(x, nullptr);
      continue;
    }
    // Records the failure and goes on. An ASSERT would leave the whole test at the first missing
    // finding and hide the results of the remaining rows.
    if (x == nullptr) {
      ADD_FAILURE() << "missing " << row.id << " in " << testing::PrintToString(idsOf(all));
      continue;
    }
    EXPECT_EQ(x->severity, *row.severity);
    EXPECT_FALSE(x->zh.empty());
    EXPECT_FALSE(x->en.empty());
    // A row without a figure passes here, because searching for an empty text finds it at position
    // 0. The figure must be in both languages, so a translation that lost its number fails.
    EXPECT_NE(x->zh.find(row.figure), std::string::npos) << x->zh;
    EXPECT_NE(x->en.find(row.figure), std::string::npos) << x->en;
    EXPECT_FALSE(x->figures.empty());
    // Every problem and notice says what the player can do, in one voice.
    for (const Finding& each : all) {
      SCOPED_TRACE(key(each.id));
      // An OK finding such as port_open needs no advice, since there is nothing to do. no_problem
      // is the exception: it is OK as well, but the player still has a problem to follow up and is
      // told how.
      if (each.severity != Severity::Ok || each.id == FindingId::NoProblem) {
        EXPECT_FALSE(each.adviceZh.empty());
        EXPECT_FALSE(each.adviceEn.empty());
      }
      EXPECT_EQ(testsupport::wordingFaults(each.zh), std::vector<std::string>{}) << each.zh;
      EXPECT_EQ(testsupport::wordingFaults(each.adviceZh), std::vector<std::string>{})
          << each.adviceZh;
      EXPECT_TRUE(asCatalogued(each));
    }

    // "no_problem" only stands where no problem does, and where the game's connection was seen.
    EXPECT_EQ(find(all, "no_problem") != nullptr,
              *row.severity != Severity::Problem && find(all, "no_game_traffic") == nullptr &&
                  find(all, "capture_saw_nothing") == nullptr &&
                  find(all, "game_port_not_captured") == nullptr);
  }
}

// Each finding's sentence and advice follow its figures: which way the loss is, who went silent,
// the hop to name, the size to set, a route that loops, a disk that was full.
TEST(Findings, SentencesAndAdviceFollowTheFigures) {
  struct Case {
    const char* name;
    // Plain function pointers are enough here, as the lambdas capture nothing.
    void (*change)(RunFacts&);
    const char* id;
    // An empty field is not checked. A case can pin the sentence, the advice or one figure without
    // having to repeat the others.
    std::string figure, value, en, adviceEn = "";
  };
  const Case cases[] = {
      {"the server silent",
       [](RunFacts& f) {
         game(f).longestFreezeS = 3.2;
         game(f).freezeSilentSide = "server";
       },
       "game_stalled", "silent_side", "server",
       "The game's connection froze for 3.2 s: the game server sent nothing while this computer "
       "waited for it"},
      {"the player's computer silent",
       [](RunFacts& f) {
         game(f).longestFreezeS = 1.5;
         game(f).freezeSilentSide = "client";
       },
       "game_stalled", "silent_side", "client",
       "The game's connection froze for 1.5 s: this computer sent nothing while the game server "
       "waited for it"},
      {"the server's data lost", [](RunFacts& f) { game(f).serverMissingFrames = 60; },
       "game_loss_from_server", "missing_frames", "60",
       "The game server's data to you is being lost: 6% did not arrive the first time (60 of "
       "1000)"},
      {"the player's data lost", [](RunFacts& f) { game(f).clientResentFrames = 30; },
       "game_loss_to_server", "resent_frames", "30",
       "This computer's data to the game server is being lost: 3% had to be sent again (30 of "
       "1000)"},
      {"loss at the provider",
       [](RunFacts& f) {
         f.path = lossyPath({0, 10, 10, 10}, path::LossPlace::Provider, 2);
         f.path.reading.targetLossPct = 10;
       },
       "path_loss_provider", "", "", "",
       "Contact your internet provider, tell them packets are lost from hop 2 (10.0.0.2) on, and "
       "give them the file the test leaves"},
      {"a black hole above 1400",
       [](RunFacts& f) { f.path.mtu = {path::MtuOutcome::BlackHole, 1400, 1401, "", {}, 20, ""}; },
       "mtu_black_hole", "", "", "",
       "If you use a VPN, turn it off and run the test again; otherwise set the router's MTU to "
       "1400 or less, or contact your internet provider"},
      {"this computer went silent",
       [](RunFacts& f) {
         game(f).longestFreezeS = 2;
         game(f).freezeSilentSide = "client";
       },
       "game_stalled", "silent_side", "client", "",
       "Close programs that keep this computer busy, and check that the antivirus does not scan "
       "while you play"},
      {"the game not running",
       [](RunFacts& f) { f.captures[0].health->connections.clear(); }, "no_game_traffic", "", "", "",
       "Start the game and play, and run the test while the problem happens"},
      {"a port behind a routing loop",
       [](RunFacts& f) {
         f.probes[0].outcome = server::ConnectClass::TimedOut;
         // The loop is what separates this case from the next one. portRule adds the `route`
         // figure and picks the advice for a looping route; without it the same closed port is
         // blamed on a firewall or on maintenance.
         f.path.reading.loopFromTtl = 2;
         f.path.reading.loopAddresses = {"198.51.100.1", "198.51.100.2"};
       },
       "port_closed", "route", "loops", "",
       "Contact your internet provider and give them the file the test leaves: only they can fix "
       "the route"},
      {"a port closed without a loop",
       [](RunFacts& f) { f.probes[0].outcome = server::ConnectClass::Refused; }, "port_closed", "",
       "", "",
       "Check that no firewall or antivirus blocks the game; if none does, the server may be down "
       "for maintenance, so try again later"},
      {"a full disk",
       [](RunFacts& f) {
         f.captures[0].writeError = "write: No space left on device";
         // The `cause` figure tells a failed write from a failed read, and the advice follows it:
         // freeing disk space helps against the first and is useless against the second.
         f.captures[0].framesNotWritten = 3;
       },
       "capture_incomplete", "cause", "write", "",
       "Free some space on the drive that holds the temporary folder, and run the test again"},
      {"an interface that could no longer be read",
       [](RunFacts& f) { f.captures[0].readError = "read error: PacketReceivePacket failed"; },
       "capture_incomplete", "cause", "read", "",
       "Run the test again; if the result is the same, send the file it leaves to support"},
      {"a delay from hop 3",
       [](RunFacts& f) {
         f.path = pathOf({0, 0, 0, 0, 0}, {5, 8, 108, 110, 112});
         f.path.reading.latencyJumpTtl = 3;
         f.path.reading.latencyJumpMs = 100;
       },
       "latency_jump", "hop", "3", "",
       "Give the file the test leaves to your internet provider and tell them the round trip "
       "rises from hop 3 on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFacts f = healthyRun();
    c.change(f);
    auto all = drawn(f);
    const Finding* x = find(all, c.id);
    ASSERT_NE(x, nullptr) << testing::PrintToString(idsOf(all));
    // The whole sentence is compared, not a part of it, so any change of the wording has to be
    // made here too.
    if (!c.en.empty()) {
      EXPECT_EQ(x->en, c.en);
    }
    if (!c.adviceEn.empty()) {
      EXPECT_EQ(x->adviceEn, c.adviceEn);
    }
    if (c.figure.empty()) continue;
    auto figure = std::find_if(x->figures.begin(), x->figures.end(),
                               [&](const auto& kv) { return key(kv.name) == c.figure; });
    // Guards the dereference below: past the end there is no figure to read. When it fails, the
    // test ends at this case.
    ASSERT_NE(figure, x->figures.end());
    EXPECT_EQ(figure->value, c.value);
  }
}

// When nothing could be captured, the advice is the build's own and follows the cause: Npcap on
// Windows; on Linux root or the program's capture rights, and a connected network when no
// interface had an address to capture on.
TEST(Findings, AdviceWhenNothingCouldBeCapturedFitsTheBuildAndTheCause) {
  struct Case {
    const char* name;
    void (*change)(RunFacts&);
    const char* id;
    // Both words are in the table, but a build looks at one of them, since the platform is chosen
    // when compiling. A change to the other platform's advice shows up when the tests run there.
    const char* windowsWord;
    const char* linuxWord;
  };
  const Case cases[] = {
      {"no interface", [](RunFacts& f) { f.captures.clear(); }, "capture_failed", "Npcap",
       "network is connected"},
      {"another failure", [](RunFacts& f) { f.captures[0].error = "eth0: No such device exists"; },
       "capture_failed", "Npcap", "cap_net_raw,cap_net_admin"},
      {"no permission",
       [](RunFacts& f) {
         f.captures[0].error = "socket: Operation not permitted";
         f.captures[0].errorCause = capture::CaptureFailureCause::NoPermission;
       },
       "capture_no_permission", "administrator", "cap_net_raw,cap_net_admin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFacts f = healthyRun();
    c.change(f);
    auto all = drawn(f);
    const Finding* x = find(all, c.id);
    ASSERT_NE(x, nullptr) << testing::PrintToString(idsOf(all));
#ifdef _WIN32
    EXPECT_NE(x->adviceEn.find(c.windowsWord), std::string::npos) << x->adviceEn;
#else
    EXPECT_NE(x->adviceEn.find(c.linuxWord), std::string::npos) << x->adviceEn;
    // The Windows driver must not be mentioned in either language on other systems, where
    // installing it is impossible. The word for the platform alone would not catch advice that
    // named both.
    EXPECT_EQ(x->adviceEn.find("Npcap"), std::string::npos) << x->adviceEn;
    EXPECT_EQ(x->adviceZh.find("Npcap"), std::string::npos) << x->adviceZh;
#endif
  }
}

// Handshakes that waited a second for their first packet to be sent again: said as loss, in both
// languages with its figures, and never as slowness.
TEST(Findings, LostFirstPacketsAreWordedAsLossNotSlowness) {
  const auto P = Severity::Problem, N = Severity::Notice;
  struct Case {
    // `lost` counts connections and `resends` counts packets, so the second may be larger: two
    // connections with three resends means one of them had to send more than twice. The sentence
    // is built from `lost`, while the resends appear among the figures.
    int lost, connected, resends, estimated;
    Severity severity;
    const char* zh;
    const char* en;
  } cases[] = {
      {2, 26, 3, 26, P,
       "連到遊戲伺服器 192.0.2.10 的 26 次連線中，有 2 次的第一個封包遺失、必須重送（7.7%），"
       "每次都多等了 1 秒以上",
       "2 of 26 connections to the game server 192.0.2.10 lost their first packet, which had to "
       "be sent again (7.7%); each waited a second or more"},
      {1, 50, 1, 0, N,
       "連到遊戲伺服器 192.0.2.10 的 50 次連線中，有 1 次的第一個封包遺失、必須重送（2%），"
       "每次都多等了 1 秒以上",
       "1 of 50 connections to the game server 192.0.2.10 lost their first packet, which had to "
       "be sent again (2%); each waited a second or more"},
  };
  for (const auto& c : cases) {
    RunFacts f = healthyRun();
    server::LatencyFacts& l = f.latency[0];
    l.attempts = l.successes = c.connected;
    l.lostFirstPackets = c.lost;
    l.synResends = c.resends;
    l.synResendsEstimated = c.estimated;
    // The measured times: typically 0.7 ms, the slowest twentieth a resent SYN's second.
    l.medianMs = 0.7;
    l.p95Ms = 1023.2;
    l.withoutLoss.medianMs = 0.7;
    // Kept under a millisecond while the overall percentile is over a second. That gap is the
    // point of the test: the wait belongs to the lost packets, and handshake_slow has to stay
    // away.
    l.withoutLoss.p95Ms = 0.9;
    auto all = drawn(f);
    EXPECT_EQ(find(all, "handshake_slow"), nullptr);
    const Finding* x = find(all, "handshake_first_packet_lost");
    ASSERT_NE(x, nullptr) << testing::PrintToString(idsOf(all));
    EXPECT_EQ(x->severity, c.severity);
    EXPECT_EQ(x->zh, c.zh);
    EXPECT_EQ(x->en, c.en);
    // All figures in their order. The percentage is taken from the connections made: 2 of 26 is
    // 7.69, shown as 7.7, and 1 of 50 is 2, shown without a decimal.
    EXPECT_EQ(shownOf(x->figures),
              (std::vector<Shown>{{"address", "192.0.2.10"},
                                  {"lost_percent", c.lost == 2 ? "7.7" : "2"},
                                  {"lost_first_packets", std::to_string(c.lost)},
                                  {"connections", std::to_string(c.connected)},
                                  {"syn_resends", std::to_string(c.resends)},
                                  {"syn_resends_estimated", std::to_string(c.estimated)}}));
  }
}

// The glossary's check catches what it is for, and leaves Taiwan's own words alone.
TEST(Wording, TheGlossaryCheckFindsEachFault) {
  using testsupport::wordingFaults;
  // Text that must pass although it comes close to the faults: a colon between an address and its
  // port, and a decimal point inside a number, are half-width and still correct.
  EXPECT_TRUE(wordingFaults("請重新啟動路由器和數據機，延遲 30 毫秒（192.0.2.1:64717）").empty());
  EXPECT_TRUE(wordingFaults("遊戲連線 203.0.113.5:64717：送往伺服器遺失 2.1%").empty());
  // Each text has one fault, and the comparison below wants a list with that fault alone. A check
  // that reported something twice, or tripped over the rest of the text, would fail as well.
  const std::pair<const char*, const char*> faults[] = {
      {"你的電腦", "uses 你"},         {"錄製封包", "uses 錄製"},
      {"由伺服器重設", "uses 重設"},   {"獲取位址", "uses 獲取"},
      {"數據遺失", "uses 數據"},       {"延遲 30 ms", "uses ms"},
      {"延遲 30ms，", "uses ms"},      {"失敗, 重試", "half-width punctuation after 敗"},
      {"路徑: 5 個躍點", "half-width punctuation after 徑"}, {"最慢 p95", "uses p95"},
      {"第 3 跳", "says 跳"},          {"往返時間", "says 往返"},
      {"連線凍結", "says 凍結"},       {"遊戲伺服器端", "says 伺服器端"},
      {"由本機結束", "says 本機"},
  };
  for (const auto& [text, fault] : faults)
    EXPECT_EQ(wordingFaults(text), std::vector<std::string>{fault}) << text;
}

// Starts from empty facts, not from the healthy run, because a run that fails at the descriptor
// collects nothing else. No checks are set either, so descriptorCause returns at once and the
// failure stands alone with its usual advice.
TEST(Findings, FailedDescriptorIsTheOnlyFinding) {
  RunFacts f;
  f.descriptor = {"https://example.com/server.txt", "", facts::DescriptorOutcome::Failed, "", 0,
                  "HTTP status 404"};
  auto all = drawn(f);
  ASSERT_EQ(idsOf(all), std::vector<std::string>{"descriptor_failed"});
  EXPECT_EQ(all[0].severity, Severity::Problem);
  EXPECT_NE(all[0].zh.find("HTTP status 404"), std::string::npos);
  EXPECT_NE(all[0].en.find("HTTP status 404"), std::string::npos);
}

// The failed fetch's error, in the finding's sentences and figure: whole as the fetch says it
// through a dead proxy, and a longer one ending at a word, never within one.
TEST(Findings, AFailedFetchsErrorIsWholeOrEndsAtAWord) {
  const std::string dead =
      "HTTP GET 請求失敗: Get \"http://cdn.qvgame.invalid/argument.ini\": Failed to connect to "
      "127.0.0.1 port 55701 after 0 ms: Couldn't connect to server";
  std::string longer = dead;
  // The first text has 149 bytes in UTF-8 and each addition 15. Three additions reach 194 and "
  // and" 198, so the limit of 200 falls on the first letter of "more". The cut goes back to the
  // end of the word before it, and the ellipsis follows.
  for (int i = 0; i < 8; ++i) longer += " and more words";
  const struct Case {
    std::string error, shown;
  } cases[] = {
      {dead, dead},
      // 200 bytes end within "more".
      {longer, dead + " and more words and more words and more words and…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RunFacts f;
    f.descriptor = {"http://cdn.qvgame.invalid/argument.ini", "", facts::DescriptorOutcome::Failed,
                    "", 0, c.error};
    auto all = drawn(f);
    ASSERT_EQ(idsOf(all), std::vector<std::string>{"descriptor_failed"});
    // descriptorRule lists the address of the descriptor first and the error second, so index 1 is
    // the error.
    EXPECT_EQ(all[0].figures[1], (Figure{FigureName::Error, c.shown}));
    // The brackets are part of the search, so the text between them must be complete, with nothing
    // before or after. Chinese has the full-width pair and English the plain one.
    EXPECT_NE(all[0].zh.find("（" + c.shown + "）"), std::string::npos) << all[0].zh;
    EXPECT_NE(all[0].en.find("(" + c.shown + ")"), std::string::npos) << all[0].en;
  }
}

// The checks made while the run paused on a descriptor it could not fetch, read as its cause: the
// cause leads with its step, and the failure's own finding follows with the error and no step of
// its own (which would contradict the cause's).
TEST(Findings, DescriptorChecksNameTheCause) {
  using server::FetchErrorKind;
  using Kind = FetchErrorKind;
  // A check has three results, and the difference between "no" and "not checked" matters.
  // descriptorCause compares with == false, which an empty optional does not satisfy, so a check
  // that was not made cannot be taken for a failed one.
  std::optional<bool> no = false, yes = true, unchecked;
  struct Case {
    const char* name;
    Kind kind;
    long status;
    std::string proxy;
    std::optional<bool> proxyAnswered;
    std::string gateway;
    std::optional<bool> gatewayAnswered, hostResolved, otherResolved;
    const char* cause;  // empty: no cause beyond the failure itself
    const char* saying;  // a piece of the English sentence
    bool onLink = false;  // the default route has no gateway address
  };
  // More than one branch of descriptorCause can fit the same checks, and the first one wins. A
  // silent router means offline unless another name resolved or the proxy answered: with names
  // resolving, the refusal is the cause, and with an answering proxy the timeout is laid on the
  // proxy. An unusable answer or an error of another kind fits no branch and names no cause.
  const Case cases[] = {
      {"no default route", Kind::NameNotResolved, 0, "", unchecked, "", no, no, no,
       "descriptor_offline", "has no default gateway"},
      {"router silent, no name", Kind::NameNotResolved, 0, "", unchecked, "192.168.1.1", no, no,
       no, "descriptor_offline", "default gateway 192.168.1.1 does not answer"},
      {"router answers, no name", Kind::NameNotResolved, 0, "", unchecked, "192.168.1.1", yes, no,
       no, "descriptor_dns_failed", "reaches its router but names do not resolve"},
      {"router ignores echoes, no name", Kind::NameNotResolved, 0, "", unchecked, "192.168.1.1",
       unchecked, no, no, "descriptor_dns_failed", "the DNS server is not answering"},
      // A default route without a gateway (PPPoE, a VPN): no router to ask, and no "offline".
      {"on-link default route, no name", Kind::NameNotResolved, 0, "", unchecked, "", unchecked,
       no, no, "descriptor_dns_failed", "goes straight out of its connection", true},
      {"router silent but names resolve", Kind::Refused, 0, "", unchecked, "192.168.1.1", no, yes,
       yes, "descriptor_host_refused", "refused the connection"},
      {"only the operator's name fails", Kind::NameNotResolved, 0, "", unchecked, "192.168.1.1",
       yes, no, yes, "descriptor_host_not_found", "cdn.example does not"},
      {"proxy silent", Kind::Refused, 0, "http://127.0.0.1:3128", no, "", unchecked, unchecked,
       unchecked, "descriptor_proxy_failed", "The proxy http://127.0.0.1:3128 set on this"},
      {"remote proxy silent, router silent", Kind::TimedOut, 0, "http://10.0.0.9:8080", no,
       "192.168.1.1", no, unchecked, unchecked, "descriptor_proxy_failed", "does not answer"},
      {"proxy answers, router silent", Kind::TimedOut, 0, "http://10.0.0.9:8080", yes,
       "192.168.1.1", no, unchecked, unchecked, "descriptor_proxy_silent",
       "The proxy http://10.0.0.9:8080 set on this computer accepted the connection but never "
       "answered"},
      {"a local proxy accepts and never answers", Kind::TimedOut, 0, "http://127.0.0.1:3128",
       yes, "192.168.1.1", yes, unchecked, unchecked, "descriptor_proxy_silent",
       "accepted the connection but never answered in time: the proxy, or the operator's"},
      {"the proxy asks for a login", Kind::HttpError, 407, "http://127.0.0.1:3128", unchecked, "",
       unchecked, unchecked, unchecked, "descriptor_proxy_login",
       "The proxy http://127.0.0.1:3128 asks for a login (error 407)"},
      {"refused", Kind::Refused, 0, "", unchecked, "192.168.1.1", yes, yes, yes,
       "descriptor_host_refused", "cdn.example refused the connection"},
      {"timed out", Kind::TimedOut, 0, "", unchecked, "192.168.1.1", yes, yes, yes,
       "descriptor_timed_out", "timed out"},
      {"error status", Kind::HttpError, 503, "", unchecked, "", unchecked, unchecked, unchecked,
       "descriptor_http_error", "answered with error 503"},
      {"error status through a proxy", Kind::HttpError, 502, "http://10.0.0.9:8080", unchecked, "",
       unchecked, unchecked, unchecked, "descriptor_http_error", "(or the proxy in between)"},
      {"closed without an answer", Kind::Closed, 0, "", unchecked, "", unchecked, unchecked,
       unchecked, "descriptor_http_error", "closed it without an answer"},
      {"no record in the answer", Kind::Unusable, 200, "", unchecked, "", unchecked, unchecked,
       unchecked, "", ""},
      {"every check fine", Kind::Other, 0, "", unchecked, "192.168.1.1", yes, yes, yes, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFacts f;
    server::DescriptorChecks k;
    k.fetchErrorKind = c.kind;
    k.httpStatus = c.status;
    k.host = "cdn.example";
    k.proxy = c.proxy;
    k.proxyAnswered = c.proxyAnswered;
    k.gateway = c.gateway;
    k.gatewayAnswered = c.gatewayAnswered;
    k.defaultRouteOnLink = c.onLink;
    k.hostResolved = c.hostResolved;
    k.otherNameResolved = c.otherResolved;
    // Tests whether the check was made, not what it found: a failed lookup has a name to show too.
    // checkFigures lists the name under the same condition.
    if (c.otherResolved) k.otherName = "www.microsoft.com";
    f.descriptor = {"http://cdn.example/argument.ini", c.proxy, facts::DescriptorOutcome::Failed,
                    "", 0, "HTTP GET failed", k};
    auto all = drawn(f);
    std::vector<std::string> expected = {"descriptor_failed"};
    // The cause goes in front of the failure. Comparing the complete list then also proves that no
    // second cause was raised.
    if (*c.cause) expected.insert(expected.begin(), c.cause);
    ASSERT_EQ(idsOf(all), expected);
    const Finding& failed = all.back();
    EXPECT_EQ(failed.figures[1], (Figure{FigureName::Error, "HTTP GET failed"}));
    if (!*c.cause) {
      // Without a cause the failure keeps the advice from its catalogue row. With one, the lines
      // below require all three advice fields to be empty, so the player is given one step and not
      // two that disagree.
      EXPECT_EQ(failed.adviceEn, entry(FindingId::DescriptorFailed).advice->en);
      continue;
    }
    EXPECT_EQ(failed.advice, nullptr);
    EXPECT_EQ(failed.adviceZh, "");
    EXPECT_EQ(failed.adviceEn, "");
    const Finding& cause = all[0];
    EXPECT_EQ(cause.severity, Severity::Problem);
    EXPECT_NE(cause.en.find(c.saying), std::string::npos) << cause.en;
    EXPECT_FALSE(cause.zh.empty());
    // checkFigures puts the kind of error first for every cause, so index 0 holds whichever branch
    // was taken.
    EXPECT_EQ(cause.figures[0], (Figure{FigureName::FetchErrorKind, server::toText(c.kind)}));
    // The player's next step, in the glossary's words.
    EXPECT_FALSE(cause.adviceZh.empty());
    EXPECT_FALSE(cause.adviceEn.empty());
    EXPECT_EQ(testsupport::wordingFaults(cause.zh), std::vector<std::string>{}) << cause.zh;
    EXPECT_EQ(testsupport::wordingFaults(cause.adviceZh), std::vector<std::string>{});
  }
}

// A proxy that refuses the login it was given is told apart from one that was given none; the
// login itself is never in the facts to be shown.
TEST(Findings, AProxyLoginThatWasGivenIsSaidToBeRefused) {
  RunFacts f;
  server::DescriptorChecks k;
  k.fetchErrorKind = server::FetchErrorKind::HttpError;
  k.httpStatus = 407;
  k.host = "cdn.example";
  k.proxy = "http://127.0.0.1:3128";
  // The one field that separates this run from the case where the proxy asks for a login. Both
  // have status 407 and the same finding; the sentence differs, because a wrong password has to be
  // corrected and a missing one has to be entered.
  k.proxyCredentials = true;
  f.descriptor = {"http://cdn.example/argument.ini", k.proxy, facts::DescriptorOutcome::Failed,
                  "", 0, "未能找到獲取伺服器信息", k};
  auto all = drawn(f);
  const Finding* x = find(all, "descriptor_proxy_login");
  ASSERT_NE(x, nullptr) << testing::PrintToString(idsOf(all));
  EXPECT_NE(x->en.find("does not accept the user name and password"), std::string::npos) << x->en;
  EXPECT_NE(x->adviceEn.find("user name and password"), std::string::npos);
  // Checks the words of this finding alone. The error passed in above contains a word the glossary
  // rejects, but it is quoted in the general failure and not here, so foreign text does not count
  // against the program's own wording.
  EXPECT_EQ(testsupport::wordingFaults(x->zh + x->adviceZh), std::vector<std::string>{});
}

// The facts are changed in mixed order to show that this order has no effect. Two problems come
// first, then three notices, then the OK finding; inside a group the order of the rules is kept.
// no_problem is missing because problems stand.
TEST(Findings, ProblemsFirstThenNoticesThenOkInRuleOrder) {
  RunFacts f = healthyRun();
  f.report.pingLossPercent = 2;                  // notice
  f.path = lossyPath({10, 10, 10}, path::LossPlace::OwnNetwork, 1);  // problem
  f.captures[0].droppedByBuffer = 3;             // notice
  // 10 of 100 attempts failed, twice the 5% from which failed handshakes are a problem.
  f.latency[0].successes = 90;                   // problem
  f.report.publicAddress.clear();                // notice
  auto all = drawn(f);
  EXPECT_EQ(idsOf(all),
            (std::vector<std::string>{"handshake_failures", "path_loss_own_network", "ping_loss",
                                      "capture_frames_lost", "public_address_unknown",
                                      "port_open"}));
}

// Two thousand refused addresses make a sentence of three and a count, not of two thousand.
TEST(Findings, APortClosedOnManyAddressesNamesAFew) {
  RunFacts f = healthyRun();
  f.probes.clear();
  for (int i = 0; i < 2000; ++i) {
    // The addresses repeat after 250, and portRule counts probes without merging equal ones. Three
    // are named, so 2000 - 3 = 1997 remain for the count.
    f.probes.push_back({"198.51.100." + std::to_string(i % 250), server::ConnectClass::Refused, 1,
                        "refused"});
  }
  auto all = drawn(f);
  const Finding* x = find(all, "port_closed");
  ASSERT_NE(x, nullptr);
  // A generous bound in bytes, in which a Chinese character takes three. It does not pin the
  // wording, but it fails as soon as the list of addresses grows with their number.
  EXPECT_LT(x->en.size(), 400u) << x->en;
  EXPECT_LT(x->zh.size(), 400u) << x->zh;
  EXPECT_NE(x->en.find("and 1997 more"), std::string::npos) << x->en;
  EXPECT_NE(x->zh.find("1997"), std::string::npos) << x->zh;
}

// The game's attempts the closed port refused are counted among the port's figures.
TEST(Findings, RefusedAttemptsAreTheClosedPortsFigures) {
  RunFacts f = healthyRun();
  f.probes[0].outcome = server::ConnectClass::Refused;
  game(f).endedBy = analysis::EndedBy::Refused;
  // A second refused connection, so that the figure has to be 2. With a single one, a rule that
  // merely noted that there was a refusal would pass as well.
  analysis::ConnectionFacts again = game(f);
  f.captures[0].health->connections.push_back(again);
  auto all = drawn(f);
  const Finding* x = find(all, "port_closed");
  ASSERT_NE(x, nullptr);
  EXPECT_NE(
      std::find(x->figures.begin(), x->figures.end(), Figure{FigureName::GameRefusedAttempts, "2"}),
      x->figures.end());
}

// A port behind a routing loop is not blamed on a firewall.
TEST(Findings, APortBehindALoopIsNotAFirewallsFault) {
  RunFacts f = healthyRun();
  f.probes[0].outcome = server::ConnectClass::TimedOut;
  auto all = drawn(f);
  ASSERT_NE(find(all, "port_closed"), nullptr);
  EXPECT_NE(find(all, "port_closed")->en.find("firewall"), std::string::npos);
  // The probe still times out; just the loop is new. Drawing the same facts before and after shows
  // that the loop alone removes the firewall from the sentence, while the port is still reported
  // and the loop gets its own finding.
  f.path.reading.loopFromTtl = 2;
  f.path.reading.loopAddresses = {"198.51.100.1", "198.51.100.2"};
  all = drawn(f);
  ASSERT_NE(find(all, "port_closed"), nullptr);
  EXPECT_EQ(find(all, "port_closed")->en.find("firewall"), std::string::npos);
  EXPECT_NE(find(all, "port_closed")->en.find("loops"), std::string::npos);
  EXPECT_NE(find(all, "routing_loop"), nullptr);
}

// No probe goes to a port that is no port, so no firewall is blamed: the descriptor is, with the
// port as it wrote it.
TEST(Findings, APortThatIsNoPortIsTheDescriptorsFault) {
  struct Case {
    int64_t port;
    // Text and number are given separately because several texts read as 0. The finding must show
    // the text in quotes, so that a leading space or an empty field can be seen.
    std::string written, shown;
  } cases[] = {{99999, "99999", "\"99999\""},
               {0, "0", "\"0\""},
               {-1, "-1", "\"-1\""},
               {0, "64717abc", "\"64717abc\""},
               {0, " 64717", "\" 64717\""},
               {0, "", "\"\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    RunFacts f = healthyRun();
    f.descriptor.port = c.port;
    f.descriptor.portText = c.written;
    // portRule would count this outcome as a failed connection, since it is neither connected nor
    // left unprobed. That port_closed still stays away shows that the unusable port is tested
    // before the probes are counted.
    f.probes[0] = {"192.0.2.10", server::ConnectClass::Other, 0,
                   "connect 192.0.2.10: the port is not between 1 and 65535"};
    f.latency.clear();
    auto all = drawn(f);
    const Finding* x = find(all, "descriptor_port_invalid");
    ASSERT_NE(x, nullptr) << testing::PrintToString(idsOf(all));
    EXPECT_EQ(x->severity, Severity::Problem);
    EXPECT_NE(x->zh.find(c.shown), std::string::npos) << x->zh;
    EXPECT_NE(x->en.find(c.shown), std::string::npos) << x->en;
    EXPECT_NE(x->adviceEn.find("support"), std::string::npos);
    EXPECT_EQ(testsupport::wordingFaults(x->zh + x->adviceZh), std::vector<std::string>{});
    EXPECT_EQ(find(all, "port_closed"), nullptr);
    EXPECT_EQ(find(all, "port_open"), nullptr);
    EXPECT_EQ(find(all, "no_problem"), nullptr);
  }
  // A usable port is no such finding.
  EXPECT_EQ(find(drawn(healthyRun()), "descriptor_port_invalid"), nullptr);
}

TEST(Findings, TextFromOutsideIsMadeVisible) {
  RunFacts f = healthyRun();
  // The text holds an escape character followed by the sequence that clears a terminal. It must
  // not reach the sentence as it is, but it must not vanish either: the second check wants it
  // spelled out as visible characters.
  f.report.publicAddressError = "bad\x1b[2Jreply";
  auto all = drawn(f);
  const Finding* x = find(all, "public_address_unknown");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->en.find('\x1b'), std::string::npos);
  EXPECT_NE(x->en.find("\\x1b"), std::string::npos);
}

}  // namespace
}  // namespace vopa::findings

namespace vopa::findings {
namespace {

// A timeline of `n` seconds: every second the server and hop 1 each answer one probe in `rttMs`,
// and the route's interface carries `mbit` Mbit/s.
std::vector<facts::TimelineSecond> timelineOf(int n, double rttMs, double mbit) {
  std::vector<facts::TimelineSecond> t(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    t[static_cast<size_t>(i)].second = i;
    t[static_cast<size_t>(i)].server = facts::ProbeSecond{1, 1, rttMs, rttMs};
    // Hop 1 is given half the server's time on purpose. A test can then tell from the number which
    // of the two was measured: 300 ms to the server are 150 ms here.
    t[static_cast<size_t>(i)].firstHop = facts::ProbeSecond{1, 1, rttMs / 2, rttMs / 2};
    // Megabits per second become bytes, split evenly over both directions: 8 Mbit/s are 1,000,000
    // bytes in a second, 500,000 each way. A rule that looked at one direction alone would see
    // half the load.
    const auto bytes = static_cast<uint64_t>(mbit * 1e6 / 8 / 2);
    t[static_cast<size_t>(i)].load = capture::LoadSecond{i, bytes, bytes, 10, 10};
  }
  return t;
}

// Busy seconds where the round trip rose, after quiet ones.
TEST(Findings, OtherTrafficThatSlowsTheGameIsNamedWhenTheRoundTripRisesWhileTheLinkIsBusy) {
  struct Case {
    const char* name;
    int quiet, busy;
    double busyMbit, busyRttMs;
    std::optional<uint64_t> speedBps;
    bool serverAnswered;
    // The rise is busy minus quiet: 150 - 20 = 130 ms at the server. When the server is silent,
    // hop 1 takes its place with 150 - 10 = 140. The load counts as busy relative to the link
    // where its speed is known, so 1.5 Mbit/s is busy on a 2 Mbit/s link and not on an unknown
    // one.
    std::vector<Shown> figures;  // empty: no finding
  } cases[] = {
      {"a full link adds 130 ms", 10, 5, 8, 150, std::nullopt, true,
       {{"busy_seconds", "5"}, {"quiet_seconds", "10"}, {"busy_mbit_per_s", "8.0"},
        {"measured_to", "server"}, {"busy_rtt_ms", "150"}, {"quiet_rtt_ms", "20"},
        {"rise_ms", "130"}}},
      {"a rise of 40 ms is within the line's own variation", 10, 5, 8, 60, std::nullopt, true, {}},
      {"two busy seconds decide nothing", 10, 2, 8, 150, std::nullopt, true, {}},
      {"1.5 Mbit/s is not busy on a link of unknown speed", 10, 5, 1.5, 150, std::nullopt, true,
       {}},
      {"1.5 Mbit/s fills a 2 Mbit/s link", 10, 5, 1.5, 150, 2000000, true,
       {{"busy_seconds", "5"}, {"quiet_seconds", "10"}, {"busy_mbit_per_s", "1.5"},
        {"measured_to", "server"}, {"busy_rtt_ms", "150"}, {"quiet_rtt_ms", "20"},
        {"rise_ms", "130"}}},
      {"a silent server: hop 1 shows it", 10, 5, 8, 300, std::nullopt, false,
       {{"busy_seconds", "5"}, {"quiet_seconds", "10"}, {"busy_mbit_per_s", "8.0"},
        {"measured_to", "hop 1"}, {"busy_rtt_ms", "150"}, {"quiet_rtt_ms", "10"},
        {"rise_ms", "140"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFacts f = healthyRun();
    f.path.targetAnswered = c.serverAnswered;
    f.load.speedBps = c.speedBps;
    f.timeline = timelineOf(c.quiet, 20, 0.1);
    auto busy = timelineOf(c.busy, c.busyRttMs, c.busyMbit);
    // timelineOf counts from 0, so the busy part is moved behind the quiet one: seconds 0 to 4
    // become 10 to 14. Without this two entries would claim the same second.
    for (auto& s : busy) s.second += c.quiet;
    f.timeline.insert(f.timeline.end(), busy.begin(), busy.end());
    const auto all = drawn(f);
    const Finding* x = find(all, "other_traffic_slows_game");
    if (c.figures.empty()) {
      EXPECT_EQ(x, nullptr);
      continue;
    }
    ASSERT_NE(x, nullptr) << testing::PrintToString(idsOf(all));
    EXPECT_EQ(x->severity, Severity::Problem);
    EXPECT_EQ(shownOf(x->figures), c.figures);
    EXPECT_NE(x->en.find("other devices"), std::string::npos) << x->en;
  }
}

// Troubles at seconds 5, 12 to 13 and 20; the path's probes lost at the given seconds, at the
// hop where loss starts (hop 2) or, without one, at the server.
TEST(Findings, TheGamesTroublesAreSetBesideThePathsLossAtTheSameTime) {
  struct Case {
    const char* name;
    // Neighbouring seconds are one trouble: 5, 12, 13 and 20 make three. Loss counts when it falls
    // in a trouble or one second beside it, so loss at 21 belongs to the trouble at 20, and 4 and
    // 14 cover two of the three. One match of three is too few for a link, and two are too many
    // for a clean path.
    std::vector<int64_t> troubleSeconds;
    bool lossHop;
    std::vector<int64_t> lostAt;
    std::string id;  // empty: neither finding
    std::vector<Shown> figures;
    bool routersLose = false;  // the server lost almost nothing, routers before it lost more
  } cases[] = {
      {"each trouble beside hop 2's loss", {5, 12, 13, 20}, true, {5, 13, 21},
       "game_trouble_with_path_loss", {{"troubles", "3"}, {"with_path_loss", "3"}, {"hop", "2"}}},
      {"two of three", {5, 12, 13, 20}, true, {4, 14}, "game_trouble_with_path_loss",
       {{"troubles", "3"}, {"with_path_loss", "2"}, {"hop", "2"}}},
      {"one of three says nothing", {5, 12, 13, 20}, true, {5}, "", {}},
      {"a clean path", {5, 12, 13, 20}, false, {}, "game_trouble_path_clean",
       {{"troubles", "3"}, {"with_clean_path", "3"}}},
      {"the path lost beside two of three", {5, 12, 13, 20}, false, {6, 20}, "", {}},
      // The server's few lost probes do not make such a path clean.
      {"a clean server beside routers that lose", {5, 12, 13, 20}, false, {}, "", {}, true},
      {"a single trouble", {5, 6}, true, {5}, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFacts f = healthyRun();
    f.timeline = timelineOf(30, 20, 0.1);
    if (c.lossHop) {
      f.path = lossyPath({0, 5, 5}, path::LossPlace::Provider, 2);
      f.path.reading.lossShownAtTtl = 2;
      // The timeline's column for the lossy hop has to name the same hop as the reading. In the
      // cases without such a hop the lost probes are entered at the server instead.
      f.timelineLossTtl = 2;
    }
    if (c.routersLose) {
      // This reading says that routers before the server lost packets while the server hardly did.
      // The seconds look clean in the timeline, so this doubt alone has to keep the finding of a
      // clean path away.
      f.path.reading.confidence = path::Confidence::CannotTell;
      f.path.reading.confidenceReason = path::ConfidenceReason::LossBeforeCleanTarget;
    }
    for (auto& s : f.timeline) {
      const bool lost = std::count(c.lostAt.begin(), c.lostAt.end(), s.second) > 0;
      // One probe with or without an answer. The times are left empty, as the comparison is about
      // loss.
      facts::ProbeSecond p{1, lost ? 0u : 1u, {}, {}};
      if (c.lossHop) s.lossHop = p;
      else s.server = p;
      // The kind follows from the second: 12 is a freeze, 13 is re-sent data, 5 and 20 are missing
      // data. Seconds 12 and 13 therefore differ in kind and still have to be joined into one
      // trouble.
      if (std::count(c.troubleSeconds.begin(), c.troubleSeconds.end(), s.second)) {
        // A freeze, or data re-sent, or missing: each is trouble.
        if (s.second % 3 == 0) s.gameFreeze = true;
        else if (s.second % 3 == 1) s.gameResent = 1;
        else s.gameMissing = 2;
      }
    }
    const auto all = drawn(f);
    // Looks for both findings in every case, so one raised in place of the other, or beside it, is
    // caught.
    for (const char* id : {"game_trouble_with_path_loss", "game_trouble_path_clean"}) {
      const Finding* x = find(all, id);
      if (c.id != id) {
        EXPECT_EQ(x, nullptr) << id;
        continue;
      }
      ASSERT_NE(x, nullptr) << testing::PrintToString(idsOf(all));
      EXPECT_EQ(shownOf(x->figures), c.figures);
    }
  }
}


// A path of five hops read with owners: hops 1 and 2 the player's own network (a home router
// behind another), hops 3 and 4 the provider's (hop 3 its first), hop 5 the server.
path::PathFacts ownedPath() {
  // The owners below decide where a finding puts the trouble and whose advice it gives. Hop 3 is
  // the first hop outside the home, so what goes wrong between hops 2 and 3 is on the home line;
  // hop 4 lies further inside the provider's network.
  path::PathFacts p = pathOf({0, 0, 0, 0, 0}, {1, 3, 8, 12, 20});
  const path::LossPlace owners[] = {path::LossPlace::OwnNetwork, path::LossPlace::OwnNetwork,
                                    path::LossPlace::Provider, path::LossPlace::Provider,
                                    path::LossPlace::NearServer};
  for (int ttl = 1; ttl <= 5; ++ttl)
    p.reading.owners.push_back({ttl, owners[ttl - 1], path::OwnerEvidence::Address});
  return p;
}

// Both ends of a stretch belong to it: 40 to 44 is five seconds, and a single second has the same
// number twice.
std::vector<Span> spans(std::initializer_list<std::pair<int64_t, int64_t>> list) {
  std::vector<Span> out;
  for (auto [from, to] : list) out.push_back({from, to});
  return out;
}

// Every finding that happened in time carries its stretches of the window.
TEST(Findings, WhatHappenedInTimeSaysWhen) {
  struct Case {
    const char* name;
    std::function<void(RunFacts&)> change;
    const char* id;
    std::vector<Span> when;
  } cases[] = {
      {"the whole path dark twice",
       [](RunFacts& f) {
         // The first two numbers are the stretch and the last is the hop from which nothing
         // answered, here 1 for the whole path. Two outages must stay two stretches and not become
         // one from 40 to 72.
         f.path.reading.dark = {{40, 44, 25, 1}, {70, 72, 15, 1}};
       },
       "path_dark", spans({{40, 44}, {70, 72}})},
      {"no route for three seconds",
       [](RunFacts& f) {
         f.path.noRouteProbes = 9;
         f.path.noRouteFromSecond = 10;
         f.path.noRouteToSecond = 12;
       },
       "path_no_route", spans({{10, 12}})},
      {"a freeze in the timeline",
       [](RunFacts& f) {
         game(f).longestFreezeS = 3;
         game(f).freezeSilentSide = "server";
         f.timeline = timelineOf(30, 20, 0.1);
         // The rule gets single seconds and has to join the neighbours: 20, 21 and 22 become one
         // stretch. In the next case 5 and 17 are far apart and stay two.
         for (int64_t s : {20, 21, 22}) f.timeline[static_cast<size_t>(s)].gameFreeze = true;
       },
       "game_stalled", spans({{20, 22}})},
      {"short stalls in the timeline",
       [](RunFacts& f) {
         game(f).longestFreezeS = 0.6;
         game(f).stalls = 2;
         f.timeline = timelineOf(30, 20, 0.1);
         for (int64_t s : {5, 17}) f.timeline[static_cast<size_t>(s)].gameFreeze = true;
       },
       "game_short_stalls", spans({{5, 5}, {17, 17}})},
      {"busy seconds",
       [](RunFacts& f) {
         f.timeline = timelineOf(10, 20, 0.1);
         auto busy = timelineOf(5, 150, 8);
         for (auto& s : busy) s.second += 10;
         f.timeline.insert(f.timeline.end(), busy.begin(), busy.end());
       },
       "other_traffic_slows_game", spans({{10, 14}})},
      {"troubles beside the path's loss",
       [](RunFacts& f) {
         f.path = lossyPath({0, 5, 5}, path::LossPlace::Provider, 2);
         f.path.reading.lossShownAtTtl = 2;
         f.timelineLossTtl = 2;
         f.timeline = timelineOf(30, 20, 0.1);
         for (int64_t s : {5, 12, 20}) {
           f.timeline[static_cast<size_t>(s)].gameResent = 1;
           f.timeline[static_cast<size_t>(s)].lossHop = facts::ProbeSecond{1, 0, {}, {}};
         }
       },
       "game_trouble_with_path_loss", spans({{5, 5}, {12, 12}, {20, 20}})},
      {"the interface gone",
       [](RunFacts& f) {
         f.captures[0].readError = "The interface disappeared";
         f.captures[0].wentAway = capture::InterfaceEvent{10, "2026-12-14T09:07:12+08:00"};
       },
       "interface_lost", spans({{10, 10}})},
      // A rise of this computer's own traffic joins the busy line's seconds.
      {"busy seconds and a rise over them",
       [](RunFacts& f) {
         f.path = ownedPath();
         // The rise lasts from 10 to 16 while the line is busy from 10 to 14. Both describe the
         // same event, so the finding takes them together, as 10 to 16, and does not list two
         // overlapping stretches.
         f.path.reading.rises = {{3, 10, 16, 9, 150, 200}};
         f.timeline = timelineOf(10, 20, 0.1);
         auto busy = timelineOf(5, 150, 8);
         for (auto& s : busy) s.second += 10;
         f.timeline.insert(f.timeline.end(), busy.begin(), busy.end());
         auto after = timelineOf(5, 20, 0.1);
         // Quiet seconds from 15 to 19. Without them the timeline would end at 14, and the last
         // two seconds of the rise would have no traffic to be compared with.
         for (auto& s : after) s.second += 15;
         f.timeline.insert(f.timeline.end(), after.begin(), after.end());
       },
       "other_traffic_slows_game", spans({{10, 16}})},
      {"a rise from another device",
       [](RunFacts& f) {
         f.path = ownedPath();
         // This computer sends and receives almost nothing while the round trip rises, so the load
         // on the line must come from elsewhere. With 8 Mbit/s of its own it would be the other
         // finding, as the test of rises shows.
         f.path.reading.rises = {{3, 50, 89, 9, 250, 400}};
         f.timeline = timelineOf(120, 20, 0.1);
       },
       "line_busy_other_device", spans({{50, 89}})},
      {"jitter's stretches",
       [](RunFacts& f) {
         f.path = ownedPath();
         f.path.reading.jitter = path::PathReading::Jitter{3, 18, 2, {{10, 20}, {60, 61}}};
       },
       "jitter", spans({{10, 20}, {60, 61}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFacts f = healthyRun();
    c.change(f);
    const auto all = drawn(f);
    const Finding* x = find(all, c.id);
    ASSERT_NE(x, nullptr) << testing::PrintToString(idsOf(all));
    EXPECT_EQ(x->when, c.when);
    EXPECT_TRUE(asCatalogued(*x));
  }
}

// An outage from a hop after hop 1 says from which hop, when it started and how long it lasted;
// the whole path going dark keeps its words.
TEST(Findings, AnOutageSaysFromWhichHopItStartedAndHowLongItLasted) {
  struct Case {
    const char* name;
    path::PathReading::Dark dark;
    std::string en, adviceEn;
    // The hop, its address and its place are there just for an outage that starts after hop 1.
    // When hop 1 is silent too, nothing before it answered and there is no spot to point to.
    std::vector<Shown> figures;
  } cases[] = {
      {"the whole path", {40, 44, 25, 1},
       "From second 40 to 44 of the test no hop on the way answered (5 s in all): the connection "
       "was cut off as a whole, not steadily losing packets",
       "Note when it happened; if it happens often, restart your router and modem, and if that "
       "does not help, contact your internet provider with the file the test leaves",
       {{"from_second", "40"}, {"to_second", "44"}, {"seconds", "5"}, {"stretches", "1"}}},
      {"from the provider's hop 3", {30, 34, 15, 3},
       "From second 30 of the test, for 5 s, no hop from hop 3 (10.0.0.3) on answered while the "
       "hops before it did (5 s in all): the connection was cut off there at your internet "
       "provider, not steadily losing packets",
       "Note when it happened and give your internet provider the file the test leaves: the cut "
       "was in their network",
       {{"from_second", "30"}, {"to_second", "34"}, {"seconds", "5"}, {"stretches", "1"},
        {"hop", "3"}, {"address", "10.0.0.3"}, {"place", "provider"}}},
      {"from the home router behind the first", {8, 9, 4, 2},
       "From second 8 of the test, for 2 s, no hop from hop 2 (10.0.0.2) on answered while the "
       "hops before it did (2 s in all): the connection was cut off there in your own network, "
       "not steadily losing packets",
       "Note when it happened; if it happens often, restart your router and modem, and if that "
       "does not help, contact your internet provider with the file the test leaves",
       {{"from_second", "8"}, {"to_second", "9"}, {"seconds", "2"}, {"stretches", "1"},
        {"hop", "2"}, {"address", "10.0.0.2"}, {"place", "own network"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFacts f = healthyRun();
    // The owner of the hop decides the advice: at hop 2, still at home, the player can restart
    // something, while at hop 3 the provider has to be told. The path needs owners for that, which
    // the healthy path lacks.
    f.path = ownedPath();
    f.path.reading.dark = {c.dark};
    const auto all = drawn(f);
    const Finding* x = find(all, "path_dark");
    ASSERT_NE(x, nullptr) << testing::PrintToString(idsOf(all));
    EXPECT_EQ(x->en, c.en);
    EXPECT_EQ(x->adviceEn, c.adviceEn);
    EXPECT_EQ(shownOf(x->figures), c.figures);
    EXPECT_EQ(testsupport::wordingFaults(x->zh), std::vector<std::string>{}) << x->zh;
    EXPECT_TRUE(asCatalogued(*x));
  }
}

// A rise of the round trip over a hop's quiet seconds is put where its queue is: this computer's
// own traffic, another device on the home line, the provider's network further on, or the data
// centre.
TEST(Findings, ARiseOfTheRoundTripIsPutWhereItsQueueIs) {
  struct Case {
    const char* name;
    // In order: hop, first and last second, then the quiet, mean and peak times. 50 to 89 is 40
    // seconds. A problem needs both a large rise and some length: 250 - 9 = 241 ms over 40 seconds
    // is one, 108 - 9 = 99 ms is a notice, and so are 241 ms over four seconds.
    path::PathReading::Rise rise;
    // The load matters for hops on the home line alone. At hop 3 a load of 8 Mbit/s lays the rise
    // on this computer; at hop 4 the same load changes nothing, because that queue is inside the
    // provider's network.
    double mbit;  // this computer's traffic in every second of the run
    const char* id;  // empty: no finding of a rise
    std::optional<Severity> severity;
    std::vector<Shown> figures;
  } cases[] = {
      {"another device fills the line behind a second home router", {2, 50, 89, 3, 250, 400},
       0.1, "line_busy_other_device", Severity::Problem,
       {{"hop", "2"}, {"address", "10.0.0.2"}, {"quiet_ms", "3"}, {"mean_ms", "250"},
        {"peak_ms", "400"}, {"seconds", "40"}, {"stretches", "1"}}},
      {"another device, seen from the first provider hop", {3, 50, 89, 9, 250, 400}, 0.1,
       "line_busy_other_device", Severity::Problem,
       {{"hop", "3"}, {"address", "10.0.0.3"}, {"quiet_ms", "9"}, {"mean_ms", "250"},
        {"peak_ms", "400"}, {"seconds", "40"}, {"stretches", "1"}}},
      {"a rise under 100 ms is a notice", {3, 50, 89, 9, 108, 150}, 0.1,
       "line_busy_other_device", Severity::Notice,
       {{"hop", "3"}, {"address", "10.0.0.3"}, {"quiet_ms", "9"}, {"mean_ms", "108"},
        {"peak_ms", "150"}, {"seconds", "40"}, {"stretches", "1"}}},
      {"four seconds is a notice", {3, 50, 53, 9, 250, 400}, 0.1, "line_busy_other_device",
       Severity::Notice,
       {{"hop", "3"}, {"address", "10.0.0.3"}, {"quiet_ms", "9"}, {"mean_ms", "250"},
        {"peak_ms", "400"}, {"seconds", "4"}, {"stretches", "1"}}},
      {"this computer's own traffic fills the line", {3, 50, 89, 9, 250, 400}, 8,
       "other_traffic_slows_game", Severity::Problem, {}},
      {"the provider's network further on", {4, 50, 89, 12, 180, 300}, 8, "provider_congestion",
       Severity::Problem,
       {{"hop", "4"}, {"address", "10.0.0.4"}, {"quiet_ms", "12"}, {"mean_ms", "180"},
        {"peak_ms", "300"}, {"seconds", "40"}, {"stretches", "1"}}},
      {"the data centre", {5, 50, 89, 20, 90, 140}, 0.1, "data_centre_congestion",
       Severity::Notice,
       {{"hop", "5"}, {"address", "10.0.0.5"}, {"quiet_ms", "20"}, {"mean_ms", "90"},
        {"peak_ms", "140"}, {"seconds", "40"}, {"stretches", "1"}}},
  };
  const char* ids[] = {"line_busy_other_device", "provider_congestion", "data_centre_congestion"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFacts f = healthyRun();
    f.path = ownedPath();
    f.path.reading.rises = {c.rise};
    f.timeline = timelineOf(120, 20, c.mbit);
    const auto all = drawn(f);
    for (const char* id : ids) {
      // The three places exclude one another. If the finding is other_traffic_slows_game, which is
      // not in this list, none of them may be raised.
      if (std::string(id) != c.id) {
        EXPECT_EQ(find(all, id), nullptr) << id;
      }
    }
    const Finding* x = find(all, c.id);
    ASSERT_NE(x, nullptr) << testing::PrintToString(idsOf(all));
    EXPECT_EQ(x->severity, *c.severity);
    EXPECT_EQ(x->when, spans({{c.rise.fromSecond, c.rise.toSecond}}));
    EXPECT_TRUE(asCatalogued(*x));
    EXPECT_EQ(testsupport::wordingFaults(x->zh), std::vector<std::string>{}) << x->zh;
    EXPECT_FALSE(x->adviceEn.empty());
    if (!c.figures.empty()) {
      EXPECT_EQ(shownOf(x->figures), c.figures);
    }
    if (x->id == FindingId::LineBusyOtherDevice) {
      EXPECT_NE(x->en.find("another device at home"), std::string::npos) << x->en;
      EXPECT_NE(x->adviceEn.find("QoS / SQM"), std::string::npos) << x->adviceEn;
    }
    if (x->id == FindingId::DataCentreCongestion) {
      EXPECT_NE(x->en.find("at the game server the round trip rose from its quiet 20 ms"),
                std::string::npos)
          << x->en;
    }
    if (x->id == FindingId::OtherTrafficSlowsGame) {
      // The load is the same in all 120 seconds, so no quiet seconds exist to compare with, and
      // the finding has to rest on the rise at hop 3. measured_to is at index 2 here and at index
      // 3 in the comparison of busy and quiet seconds, where one more figure comes before it.
      EXPECT_EQ(shownOf(x->figures)[2], (Shown{"measured_to", "hop 3"}));
    }
  }
}

// Jitter, on the path from the hop where it starts or in the handshake series, against the
// thresholds a game feels.
TEST(Findings, JitterIsNamedWithItsPlace) {
  struct Case {
    const char* name;
    // The first number is the hop where the jitter starts and the second its size in ms. 15 ms is
    // a notice and 35 ms a problem, while 9 ms is too little to be felt in the game.
    std::optional<path::PathReading::Jitter> path;
    std::optional<double> handshakesMs;
    std::optional<Severity> severity;  // empty: no jitter finding
    std::vector<Shown> figures;
    std::string adviceEn = "";
  } cases[] = {
      {"15 ms from the provider's hop 3", path::PathReading::Jitter{3, 15, 2, {{10, 50}}}, {},
       Severity::Notice,
       {{"jitter_ms", "15"}, {"hop", "3"}, {"address", "10.0.0.3"}, {"place", "provider"},
        {"measured_to", "path"}},
       "Give the file the test leaves to your internet provider and tell them the round trip "
       "varies from hop 3 on"},
      {"35 ms from hop 1", path::PathReading::Jitter{1, 35, 0, {{10, 50}}}, {}, Severity::Problem,
       {{"jitter_ms", "35"}, {"hop", "1"}, {"address", "10.0.0.1"}, {"place", "own network"},
        {"measured_to", "path"}},
       "Restart your router and modem, use a network cable instead of Wi-Fi if you can, and pause "
       "downloads and streaming on other devices"},
      {"9 ms is hidden by the game", path::PathReading::Jitter{3, 9, 2, {{10, 50}}}, {}, {}, {}},
      {"the handshakes alone", {}, 15, Severity::Notice,
       {{"jitter_ms", "15"}, {"address", "192.0.2.10"}, {"measured_to", "handshakes"}}},
      {"the handshakes at 9.9 ms", {}, 9.9, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFacts f = healthyRun();
    f.path = ownedPath();
    // Both sources are set in every case, and an empty one switches its source off. The handshakes
    // know no hop, so their finding has the server's address and no place.
    f.path.reading.jitter = c.path;
    f.latency[0].jitterMs = c.handshakesMs;
    const auto all = drawn(f);
    const Finding* x = find(all, "jitter");
    if (!c.severity) {
      EXPECT_EQ(x, nullptr);
      continue;
    }
    ASSERT_NE(x, nullptr) << testing::PrintToString(idsOf(all));
    EXPECT_EQ(x->severity, *c.severity);
    EXPECT_EQ(shownOf(x->figures), c.figures);
    EXPECT_TRUE(asCatalogued(*x));
    EXPECT_EQ(testsupport::wordingFaults(x->zh), std::vector<std::string>{}) << x->zh;
    if (!c.adviceEn.empty()) {
      EXPECT_EQ(x->adviceEn, c.adviceEn);
    }
  }
}

// A single freeze says which side fell silent and what the path did in its seconds, and its
// advice points only at findings that were raised.
TEST(Findings, AFreezeSaysWhatThePathDidInItsSeconds) {
  struct Case {
    const char* name;
    std::function<void(RunFacts&)> change;
    std::string enEnd;  // how the freeze's sentence ends
    std::string pathThen;  // empty: no such figure
    std::string adviceEn;
    // A freeze and a clean path can be told side by side, but the advice may not mention lost
    // packets when no such finding was raised. This column keeps the two in agreement.
    bool pathClean;  // game_trouble_path_clean raised beside it
  } cases[] = {
      {"a clean path", [](RunFacts&) {},
       "; in those seconds the path to the game server lost nothing", "clean",
       "If it happens often, send the file the test leaves to the game's support", true},
      {"the path dark from hop 3",
       [](RunFacts& f) {
         f.path.reading.dark = {{19, 23, 15, 3}};
         // The seconds have to show the same outage as the reading. If the server's probes were
         // still answered here, the freeze would count as one on a clean path, against what the
         // reading says.
         for (int64_t s = 19; s <= 23; ++s)
           f.timeline[static_cast<size_t>(s)].server = facts::ProbeSecond{1, 0, {}, {}};
       },
       "; in those seconds nothing answered from hop 3 (10.0.0.3) on: the connection was cut off "
       "there",
       "dark",
       "If it happens often, send the file the test leaves to the game's support; where packets "
       "are also lost, follow that advice first",
       false},
      {"the provider losing from hop 3",
       [](RunFacts& f) {
         f.path.reading.place = path::LossPlace::Provider;
         f.path.reading.lossFromTtl = f.path.reading.lossShownAtTtl = 3;
         f.path.reading.targetLossPct = 8;
         f.timelineLossTtl = 3;
         // First every second is given an answered probe at the lossy hop, then second 21 loses
         // it, in the middle of the freeze from 20 to 22. The loss is thus known to fall into
         // those seconds and not just somewhere in the run.
         for (auto& t : f.timeline) t.lossHop = facts::ProbeSecond{1, 1, {}, {}};
         f.timeline[21].lossHop = facts::ProbeSecond{1, 0, {}, {}};
       },
       "; in those seconds packets were lost from hop 3 (10.0.0.3) on", "loss",
       "If it happens often, send the file the test leaves to the game's support; where packets "
       "are also lost, follow that advice first",
       false},
      {"the round trip risen from hop 3",
       [](RunFacts& f) { f.path.reading.rises = {{3, 15, 30, 9, 60, 90}}; },
       "; in those seconds the round trip had risen from hop 3 (10.0.0.3) on", "rise",
       "If it happens often, send the file the test leaves to the game's support", true},
      {"no freeze seconds in the timeline",
       [](RunFacts& f) {
         // The connection still reports a freeze of 3 s, but nobody knows when it was. The
         // sentence then ends without a word on the path, and no path can be called clean beside
         // it.
         for (auto& t : f.timeline) t.gameFreeze = false;
       },
       "waited for it", "",
       "If it happens often, send the file the test leaves to the game's support", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFacts f = healthyRun();
    f.path = ownedPath();
    game(f).longestFreezeS = 3;
    game(f).freezeSilentSide = "server";
    f.timeline = timelineOf(40, 20, 0.1);
    for (int64_t s : {20, 21, 22}) f.timeline[static_cast<size_t>(s)].gameFreeze = true;
    // Called after the timeline is built, because several cases change its seconds; in the other
    // order their work would be overwritten.
    c.change(f);
    const auto all = drawn(f);
    const Finding* x = find(all, "game_stalled");
    ASSERT_NE(x, nullptr) << testing::PrintToString(idsOf(all));
    EXPECT_TRUE(x->en.starts_with("The game's connection froze for 3 s: the game server sent "
                                  "nothing while this computer waited for it"))
        << x->en;
    EXPECT_TRUE(x->en.ends_with(c.enEnd)) << x->en;
    const auto shown = shownOf(x->figures);
    const bool hasPathThen = std::any_of(shown.begin(), shown.end(), [&](const Shown& s) {
      return s.name == "path_then" && s.value == c.pathThen;
    });
    EXPECT_EQ(hasPathThen, !c.pathThen.empty()) << testing::PrintToString(shown);
    EXPECT_EQ(x->adviceEn, c.adviceEn);
    EXPECT_TRUE(asCatalogued(*x));
    EXPECT_EQ(testsupport::wordingFaults(x->zh), std::vector<std::string>{}) << x->zh;
    const Finding* clean = find(all, "game_trouble_path_clean");
    EXPECT_EQ(clean != nullptr, c.pathClean) << testing::PrintToString(idsOf(all));
    // A rise of the round trip loses nothing, so the clean path stands in that case too. Seconds
    // 20 to 22 are one trouble, which is why both counts are 1 and there is one stretch.
    if (clean) {
      EXPECT_EQ(shownOf(clean->figures),
                (std::vector<Shown>{{"troubles", "1"}, {"with_clean_path", "1"}}));
      EXPECT_EQ(clean->when, spans({{20, 22}}));
    }
  }
}

// A path read clean whose routers lose, while the game's own connection loses too, is not clean:
// the finding names the first hop that loses.
TEST(Findings, RoutersThatLoseBesideTheGamesLossAreNotACleanPath) {
  struct Case {
    const char* name;
    uint64_t gameMissing;  // of the server's 1000 data frames
    const char* id;        // empty: no path loss finding
  } cases[] = {
      {"the game lost 10.5%", 105, "path_loss_provider"},
      {"the game lost nothing", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFacts f = healthyRun();
    f.path = ownedPath();
    // Index 2 is hop 3, the first one that loses. Received and percentage are changed together:
    // 850 of 1000 is 15%, and 900 at hop 4 is 10%. The server itself loses less than the routers
    // before it, which alone would pass for routers that limit their answers.
    f.path.hops[2].lossPct = 15;
    f.path.hops[2].received = 850;
    f.path.hops[3].lossPct = 10;
    f.path.hops[3].received = 900;
    f.path.hops[4].lossPct = 1.4;
    f.path.reading.targetLossPct = 1.4;
    f.path.reading.confidence = path::Confidence::CannotTell;
    f.path.reading.confidenceReason = path::ConfidenceReason::LossBeforeCleanTarget;
    f.path.reading.rateLimitedTtls = {3, 4};
    // The deciding fact: 105 of 1000 frames are 10.5%. The reading of the path is the same in both
    // cases, so it is the game's own loss that turns doubtful routers into a finding.
    game(f).serverMissingFrames = c.gameMissing;
    f.timeline = timelineOf(40, 20, 0.1);
    // Two separate troubles, present in both cases. They give the finding of a clean path
    // something to speak of, so its absence below is due to the routers' loss and not to a lack of
    // troubles.
    for (int64_t s : {10, 25}) f.timeline[static_cast<size_t>(s)].gameMissing = 3;
    const auto all = drawn(f);
    EXPECT_EQ(find(all, "game_trouble_path_clean"), nullptr);
    if (!*c.id) {
      for (const char* id : {"path_loss_own_network", "path_loss_provider", "path_loss_near_server",
                             "path_loss_unplaced"}) {
        EXPECT_EQ(find(all, id), nullptr) << id;
      }
      continue;
    }
    const Finding* x = find(all, c.id);
    ASSERT_NE(x, nullptr) << testing::PrintToString(idsOf(all));
    EXPECT_EQ(x->en,
              "Routers from hop 3 (10.0.0.3) on lost 15% of the probes and the game server itself "
              "only 1.4%, but the game's own connection lost 10.5% of its data in the same window: "
              "the path is not clean, and the trouble is at your internet provider");
    // The loss shown is that of hop 3 and not the server's. `by` repeats the evidence for the
    // owner that ownedPath gave the hop.
    EXPECT_EQ(shownOf(x->figures),
              (std::vector<Shown>{{"loss_percent", "15"}, {"hop", "3"}, {"address", "10.0.0.3"},
                                  {"place", "provider"}, {"by", "address"}}));
    // The server's 1.4% is already told in the sentence above, and a second finding that called
    // the loss slight would contradict it.
    EXPECT_EQ(find(all, "path_loss_slight"), nullptr);
    EXPECT_TRUE(asCatalogued(*x));
  }
}

}  // namespace
}  // namespace vopa::findings
