/*
 * Feeds hand-made findings and a small hand-made path through the diagnosis and checks what comes
 * out: the lead cause with its trouble, side, hop, sentence and symptoms, and any second cause.
 * Each table case takes fresh facts from fivehops, lets its shape function change them, and hands
 * both to conclude. Two further tests call diagnose directly, one for the clock times in the
 * sentence and one for how sure the side is. No probe or capture runs, so the facts hold just what
 * a test sets.
 */
#include "diagnosis/diagnosis.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vopa::diagnosis {
namespace {

using findings::AdviceCase;
using findings::Finding;
using findings::FindingId;
using findings::Severity;

// Two different steps, so a test can tell whose advice a symptom ended up with. They sit at
// namespace scope because findings keep their address.
constexpr findings::Advice kHome = {"重新啟動路由器", "Restart your router"};
constexpr findings::Advice kCall = {"聯絡網路業者", "Call your provider"};

// Builds a finding as if its advice had already been given. It stores the address of `a`, so the
// advice must outlive the finding: pass one of the constants, not a temporary. The Chinese
// sentence is the same for each finding, so checks on it test the words put around it.
Finding finding(FindingId id, Severity s, const char* en, const findings::Advice& a = kHome) {
  Finding x;
  x.id = id, x.severity = s, x.zh = "句子", x.en = en;
  x.adviceZh = a.zh, x.adviceEn = a.en, x.advice = &a;
  return x;
}

// Takes the finding by value and returns it, so calls can be nested inside a case's list.
Finding withFigure(Finding x, findings::FigureName name, const char* value) {
  x.figures.push_back({name, value});
  return x;
}

// Figures carry text, so the hop goes in as its decimal digits.
Finding withHop(Finding x, int hop) {
  x.figures.push_back({findings::FigureName::Hop, std::to_string(hop)});
  return x;
}

// Five hops: the home router, two of the provider's, the data centre's, the server.
facts::RunFacts fivehops() {
  // The reading's loss, dark and loop fields are left at their defaults here; a shape function
  // fills in the trouble.
  facts::RunFacts f;
  f.path.target = "203.0.113.50";
  const char* addresses[] = {"192.168.1.1", "100.64.0.1", "198.51.100.2", "203.0.113.2",
                             "203.0.113.50"};
  // Runs parallel to the addresses: entry ttl - 1 is the owner of hop ttl. Side changes between
  // hops 1 and 2, while hops 2 and 3 share an owner; the test of unsettled counts relies on both.
  const path::LossPlace owners[] = {path::LossPlace::OwnNetwork, path::LossPlace::Provider,
                                    path::LossPlace::Provider, path::LossPlace::NearServer,
                                    path::LossPlace::NearServer};
  for (int ttl = 1; ttl <= 5; ++ttl) {
    path::HopFacts h;
    h.ttl = ttl;
    h.addresses = {{addresses[ttl - 1], 60}};
    // Every hop answers all 60 probes, so the counts by themselves show no loss.
    h.sent = h.received = 60;
    h.isTarget = ttl == 5;
    f.path.hops.push_back(h);
    f.path.reading.owners.push_back({ttl, owners[ttl - 1], path::OwnerEvidence::Address});
  }
  // The UTC offset keeps its default of 0, so local clock times in the sentences equal UTC.
  f.window.startedUnixMs = 1798574595000;  // 20:03:15 UTC
  return f;
}

// One row of the table: the findings and facts that go in, and the diagnosis that must come out.
struct Case {
  const char* name;
  std::vector<Finding> found;
  // Changes the facts before the diagnosis is drawn; `plain` leaves them as they are.
  void (*shape)(facts::RunFacts&);
  Cause cause;
  Trouble trouble;
  Side side;
  // Empty both when the lead has no place and when its place names no hop.
  std::optional<int> hop;
  // Just the start of the English sentence, so a case need not spell out what follows.
  const char* startsWith;
  // Compared as a whole list, so the order counts and an extra symptom fails the case. The finding
  // that places the cause is not listed here.
  std::vector<FindingId> symptoms;
  // Defaults to none, so a row names it only where two separate causes are expected.
  std::optional<Cause> second = std::nullopt;
};

// Changes the path's reading alone; the hop counts stay at 60 of 60. The diagnosis has to follow
// the reading.
void lossFromHop2(facts::RunFacts& f) {
  f.path.reading.place = path::LossPlace::Provider;
  f.path.reading.lossFromTtl = 2;
  f.path.reading.by = path::OwnerEvidence::Address;
}
void lossFromHop1OnWifi(facts::RunFacts& f) {
  f.path.reading.place = path::LossPlace::OwnNetwork;
  f.path.reading.lossFromTtl = 1;
  // The link kind is what turns loss on the player's own network into Cause::Wifi.
  f.link.kind = link::LinkKind::Wifi;
}
// The last number is the hop the dark stretch starts at. From hop 1 the outage is the player's own
// network; from hop 3, as in the next function, it is the provider's.
void darkFromHop1(facts::RunFacts& f) { f.path.reading.dark = {{30, 34, 25, 1}}; }
void darkFromHop3(facts::RunFacts& f) { f.path.reading.dark = {{30, 34, 15, 3}}; }
void plain(facts::RunFacts&) {}
// Hop 3 is where the loop case expects the cause to be placed.
void loops(facts::RunFacts& f) { f.path.reading.loopFromTtl = 3; }

// Runs each row through conclude and checks the diagnosis as well as the findings rewritten under
// it.
TEST(Diagnosis, NamesOneCauseWithItsSideAndPlaceAndPutsTheSymptomsUnderIt) {
  // Given kCall, unlike the ping and handshake findings, which keep kHome. In the provider case
  // those two must therefore change their advice.
  const Finding pathLoss = finding(FindingId::PathLossProvider, Severity::Problem,
                                   "Packets are lost from hop 2 on", kCall);
  const Finding ping = finding(FindingId::PingLoss, Severity::Problem, "Ping loss is 20%");
  const Finding first =
      finding(FindingId::HandshakeFirstPacketLost, Severity::Notice, "First packets were lost");
  // The same finding without a special advice case leads to GamePort at hop 5. With RouteLoops set
  // it must lead to RouteLoop at hop 3, still told in the closed port's own sentence.
  Finding closedByLoop = finding(FindingId::PortClosed, Severity::Problem, "The port is closed");
  closedByLoop.adviceCase = AdviceCase::RouteLoops;
  // The expected sentence is a side phrase followed by a finding's own sentence with its first
  // letter lowered: "The port is closed" becomes "Not your side: the port is closed". With nothing
  // wrong there is no side phrase and the sentence stands unchanged. The sentence need not come
  // from the first finding in the list: in the proxy case the second one leads and the generic
  // failure becomes its symptom.
  const Case cases[] = {
      {"provider loss",
       {ping, pathLoss, first},
       lossFromHop2,
       Cause::Provider,
       Trouble::Loss,
       Side::NotPlayer,
       2,
       "Not your side: packets are lost from hop 2 on",
       {FindingId::PingLoss, FindingId::HandshakeFirstPacketLost}},
      {"own network on Wi-Fi",
       {finding(FindingId::PathLossOwnNetwork, Severity::Problem, "Lost from hop 1 on"), ping},
       lossFromHop1OnWifi,
       Cause::Wifi,
       Trouble::Loss,
       Side::Player,
       1,
       "On your side: lost from hop 1 on",
       {FindingId::PingLoss}},
      {"the whole path dark",
       {finding(FindingId::PathDark, Severity::Problem, "No hop answered"),
        finding(FindingId::GameStalled, Severity::Problem, "The game froze")},
       darkFromHop1,
       Cause::OwnNetwork,
       Trouble::Outage,
       Side::Player,
       1,
       "On your side: no hop answered",
       {FindingId::GameStalled}},
      {"dark from the provider on",
       {finding(FindingId::PathDark, Severity::Problem, "Dark from hop 3 on")},
       darkFromHop3,
       Cause::Provider,
       Trouble::Outage,
       Side::NotPlayer,
       3,
       "Not your side: dark from hop 3",
       {}},
      {"a server that fell silent on a clean path",
       {withFigure(finding(FindingId::GameStalled, Severity::Problem, "The server sent nothing"),
                   findings::FigureName::SilentSide, "server"),
        finding(FindingId::GameTroublePathClean, Severity::Problem, "The path was clean")},
       plain,
       Cause::GameServer,
       Trouble::Freeze,
       Side::NotPlayer,
       5,
       "Not your side: the server sent nothing",
       {}},
      {"the game's loss on a clean path, either end's",
       {finding(FindingId::GameLossFromServer, Severity::Problem, "Data is lost"),
        finding(FindingId::GameTroublePathClean, Severity::Problem, "The path was clean")},
       plain,
       Cause::CannotTell,
       Trouble::Loss,
       Side::Unknown,
       std::nullopt,
       "Whose side it is cannot be told: the path was clean",
       {FindingId::GameLossFromServer}},
      {"this computer's download fills the line and its queue drops",
       {finding(FindingId::OtherTrafficSlowsGame, Severity::Problem,
                "This computer fills the line"),
        finding(FindingId::PathLossOwnNetwork, Severity::Problem, "Lost from hop 1 on")},
       lossFromHop1OnWifi,
       Cause::HomeLineOwnTraffic,
       Trouble::Latency,
       Side::Player,
       std::nullopt,
       "On your side: this computer fills the line",
       {FindingId::PathLossOwnNetwork}},
      {"no game seen",
       {finding(FindingId::CaptureSawNothing, Severity::Notice, "The capture saw nothing")},
       plain,
       Cause::CannotTell,
       Trouble::NotJudged,
       Side::Unknown,
       std::nullopt,
       "Could not be judged: the capture saw nothing",
       {}},
      {"nothing wrong",
       {finding(FindingId::PortClosedSome, Severity::Notice, "One address of two is closed"),
        finding(FindingId::NoProblem, Severity::Ok, "No problem was found")},
       plain,
       Cause::NoCauseFound,
       Trouble::None,
       Side::Unknown,
       std::nullopt,
       "No problem was found",
       {}},
      {"the proxy, not the generic failure",
       {finding(FindingId::DescriptorFailed, Severity::Problem, "Could not be fetched"),
        finding(FindingId::DescriptorProxyFailed, Severity::Problem, "The proxy refused")},
       plain,
       Cause::Descriptor,
       Trouble::NoDescriptor,
       Side::Player,
       std::nullopt,
       "On your side: the proxy refused",
       {FindingId::DescriptorFailed}},
      {"a closed port and provider loss: two causes",
       {finding(FindingId::PortClosed, Severity::Problem, "The port is closed"), pathLoss, ping},
       lossFromHop2,
       Cause::GamePort,
       Trouble::Closed,
       Side::NotPlayer,
       5,
       "Not your side: the port is closed",
       {},
       Cause::Provider},
      {"a port closed by a loop",
       {closedByLoop},
       loops,
       Cause::RouteLoop,
       Trouble::Loop,
       Side::NotPlayer,
       3,
       "Not your side: the port is closed",
       {}},
      {"another device fills the home line",
       {withHop(finding(FindingId::LineBusyOtherDevice, Severity::Problem, "The home line is full"),
                2),
        finding(FindingId::HighLatency, Severity::Problem, "The round trip is high"),
        withHop(finding(FindingId::Jitter, Severity::Problem, "The round trip varies"), 2)},
       plain,
       Cause::HomeLineOtherDevice,
       Trouble::Latency,
       Side::Player,
       2,
       "On your side: the home line is full",
       {FindingId::HighLatency, FindingId::Jitter}},
      {"jitter from a provider hop",
       {withHop(finding(FindingId::Jitter, Severity::Notice, "The round trip varies"), 3)},
       plain,
       Cause::Provider,
       Trouble::Jitter,
       Side::NotPlayer,
       3,
       "Not your side: the round trip varies",
       {}},
      {"trouble nothing places",
       {finding(FindingId::GameLossFromServer, Severity::Problem, "Data is lost")},
       plain,
       Cause::CannotTell,
       Trouble::Loss,
       Side::Unknown,
       std::nullopt,
       "Whose side it is cannot be told: data is lost",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so one row's shape cannot leak into the next.
    facts::RunFacts f = fivehops();
    c.shape(f);
    // The overload that takes findings is used, so the table alone decides what was found. The
    // row's list is copied, as conclude takes it by value.
    const Conclusions got = conclude(f, c.found);
    const Conclusion& lead = got.diagnosis.lead;
    // key returns a C string; making one side a std::string compares the text instead of the
    // pointers, and a failure prints the cause's name.
    EXPECT_EQ(key(lead.cause), std::string(key(c.cause)));
    EXPECT_EQ(key(lead.trouble), std::string(key(c.trouble)));
    EXPECT_EQ(lead.side, c.side);
    // A lead without a place is read as having no hop, so one comparison covers both.
    EXPECT_EQ(lead.where ? lead.where->hop : std::nullopt, c.hop);
    // rfind with position 0 can match only at the very start, so a result of 0 means the sentence
    // begins with the expected words.
    EXPECT_EQ(lead.en.rfind(c.startsWith, 0), 0u) << lead.en;
    EXPECT_EQ(lead.symptoms, c.symptoms);
    // What cannot be put on a side is never said to be likely there.
    if (lead.side == Side::Unknown && c.cause != Cause::NoCauseFound) {
      // NoCauseFound is left out because its side is unknown for another reason: there is no
      // trouble to place.
      EXPECT_EQ(lead.confidence, path::Confidence::CannotTell);
    }
    // An ASSERT, because the line below reads the second cause and must not do so when it is
    // empty. A failure here ends the whole test, later rows included.
    ASSERT_EQ(got.diagnosis.second.has_value(), c.second.has_value());
    if (c.second) {
      EXPECT_EQ(got.diagnosis.second->cause, *c.second);
    }
    // Every symptom takes its cause's step; no finding says "no problem" beside a cause.
    for (const Finding& x : got.findings) {
      // Other findings are skipped, since their advice need not be the lead's step.
      if (std::find(c.symptoms.begin(), c.symptoms.end(), x.id) == c.symptoms.end()) continue;
      // In the provider case the ping finding goes in with "Restart your router" and must come out
      // with the step of the provider loss.
      EXPECT_EQ(x.adviceEn, lead.stepEn) << findings::key(x.id);
    }
    // Checked in both directions: the finding must be gone beside any cause, and must still be
    // there when no cause was found.
    const bool noProblem =
        std::any_of(got.findings.begin(), got.findings.end(),
                    [](const Finding& x) { return x.id == FindingId::NoProblem; });
    EXPECT_EQ(noProblem, c.cause == Cause::NoCauseFound);
  }
}

// Seconds of the window must appear as clock times in the sentence, yet stay seconds in the data.
TEST(Diagnosis, SaysWhenOnTheLocalClock) {
  facts::RunFacts f = fivehops();
  darkFromHop3(f);
  Finding dark = finding(FindingId::PathDark, Severity::Problem, "Dark from hop 3 on");
  dark.when = {{30, 34}};
  const Diagnosis d = diagnose(f, {dark});
  // The window starts at 20:03:15, so second 30 is 20:03:45 and second 34 is 20:03:49.
  EXPECT_EQ(d.lead.en, "Not your side: dark from hop 3 on (20:03:45–20:03:49)");
  // The Chinese sentence has full-width punctuation around the same clock times.
  EXPECT_EQ(d.lead.zh, "不是您這邊的問題：句子（20:03:45–20:03:49）");
  ASSERT_EQ(d.lead.when.size(), 1u);
  // The span is kept in window seconds, as the finding gave it.
  EXPECT_EQ(d.lead.when[0], (findings::Span{30, 34}));
}

// Counts that cannot settle between two hops of the provider still put the loss at the provider;
// between the home network and the provider they cannot say whose side it is on.
TEST(Diagnosis, ASideIsAsSureAsTheHopsThatMightStartTheLoss) {
  // `other` is the second hop at which the loss might start, beside hop 2.
  struct Unsettled {
    int other;
    path::Confidence expected;
  } cases[] = {{3, path::Confidence::Likely}, {1, path::Confidence::CannotTell}};
  for (const Unsettled& c : cases) {
    facts::RunFacts f = fivehops();
    lossFromHop2(f);
    // Both rows start from a path reading that cannot tell. The first must still come out Likely,
    // because hops 2 and 3 are both the provider's.
    f.path.reading.confidence = path::Confidence::CannotTell;
    f.path.reading.otherFromTtl = c.other;
    const Diagnosis d = diagnose(
        f, {finding(FindingId::PathLossProvider, Severity::Problem, "Lost from hop 2 on", kCall)});
    EXPECT_EQ(d.lead.confidence, c.expected) << c.other;
    // The cause stays the provider even in the row where the confidence drops to CannotTell.
    EXPECT_EQ(d.lead.cause, Cause::Provider);
  }
}

}  // namespace
}  // namespace vopa::diagnosis
