#include "path/reading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

#include "tests/support/episode_sim.h"
#include "tests/support/placement_sim.h"

namespace vopa::path {
namespace {

constexpr double kSilent = -1;

// A watched path from each hop's loss in percent (kSilent: never answered) and mean round trip;
// the last hop is the target, which answered unless its loss is kSilent. 100 probes a hop.
PathFacts pathOf(const std::vector<double>& loss, std::vector<double> meanMs = {}) {
  PathFacts f;
  f.target = "192.0.2.9";
  meanMs.resize(loss.size(), 10.0);
  for (size_t i = 0; i < loss.size(); ++i) {
    HopFacts h;
    h.ttl = static_cast<int>(i + 1);
    h.sent = 100;
    h.received = loss[i] == kSilent ? 0 : static_cast<uint64_t>(std::lround(100 - loss[i]));
    h.lossPct = 100.0 * static_cast<double>(h.sent - h.received) / 100.0;
    if (h.received > 0) h.rtt.meanMs = meanMs[i];
    f.hops.push_back(h);
  }
  if (loss.back() != kSilent) {
    f.hops.back().isTarget = true;
    f.targetAnswered = true;
    f.targetLossPct = f.hops.back().lossPct;
  }
  return f;
}

struct LossCase {
  const char* name;
  std::vector<double> loss;
  LossPlace place;
  std::optional<int> from;
  std::vector<int> rateLimited;
  std::vector<int> silent;
};

TEST(PathReading, PlacesLossThatCarriesOnToTheTarget) {
  const LossCase cases[] = {
      {"clean", {0, 0, 0, 0, 0}, LossPlace::Clean, {}, {}, {}},
      {"a probe or so lost", {0, 0, 1, 0, 1}, LossPlace::Clean, {}, {}, {}},
      {"a router limiting its answers", {0, 60, 0, 0, 0}, LossPlace::Clean, {}, {2}, {}},
      {"a silent router", {0, kSilent, 0, 0}, LossPlace::Clean, {}, {}, {2}},
      {"own network", {10, 11, 9, 10, 10}, LossPlace::OwnNetwork, 1, {}, {}},
      {"provider", {0, 0, 10, 11, 9, 10, 12, 10}, LossPlace::Provider, 3, {}, {}},
      {"provider behind a limiting router", {0, 0, 60, 0, 8, 10, 9, 11, 10, 10}, LossPlace::Provider,
       5, {3}, {}},
      // Without addresses only the position speaks: between hop 1 and the last hop before the
      // server is the provider.
      {"after a silent router, hop 1 and hop 3 have other owners",
       {0, kSilent, 10, 10, 10, 10, 10, 10}, LossPlace::Unplaced, 2, {}, {2}},
      {"provider, two hops before the server", {0, 0, 0, 0, 0, 10, 10, 10}, LossPlace::Provider,
       6, {}, {}},
      {"provider, the middle of five hops", {0, 0, 10, 10, 10}, LossPlace::Provider, 3, {}, {}},
      {"near server, one hop before", {0, 0, 0, 0, 0, 0, 10, 10}, LossPlace::NearServer, 7, {}, {}},
      {"only the target", {0, 0, 0, 0, 0, 0, 0, 10}, LossPlace::NearServer, 8, {}, {}},
      {"short path, loss from hop 2", {0, 10, 10, 10}, LossPlace::Provider, 2, {}, {}},
      // A router that limits its own answers after the loss starts does not move the start.
      {"limiting router inside the lossy stretch", {0, 0, 8.5, 63.6, 10, 10}, LossPlace::Provider,
       3, {4}, {}},
      {"a little loss before real loss", {0, 0, 3, 10, 10, 10, 10, 10, 10, 10},
       LossPlace::Provider, 4, {3}, {}},
      {"target silent", {0, 0, 0, kSilent}, LossPlace::TargetSilent, {}, {}, {4}},
  };
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.name);
    PathReading r = readPath(pathOf(c.loss));
    EXPECT_STREQ(toText(r.place), toText(c.place));
    EXPECT_EQ(r.lossFromTtl, c.from);
    EXPECT_EQ(r.rateLimitedTtls, c.rateLimited);
    EXPECT_EQ(r.silentTtls, c.silent);
  }
}

// A path whose hops answer from the given addresses (the last is the target's) and lose the given
// shares, 120 probes a hop as in a two-minute window.
PathFacts addressed(const std::vector<std::string>& addresses, const std::vector<double>& loss) {
  PathFacts f = pathOf(loss);
  f.target = addresses.back();
  for (size_t i = 0; i < f.hops.size(); ++i) {
    if (f.hops[i].received > 0) f.hops[i].addresses = {{addresses[i], f.hops[i].received}};
  }
  return f;
}

// A path from each hop's probes sent and answered, by default of the labs' addressing.
PathFacts countedPath(const std::vector<std::pair<uint64_t, uint64_t>>& sentReceived,
                      const std::vector<std::string>& addresses = {
                          "192.168.1.1", "100.64.0.1", "198.51.100.1", "198.51.100.2",
                          "203.0.113.1", "203.0.113.10"}) {
  PathFacts f = addressed(addresses, std::vector<double>(addresses.size(), 0));
  for (size_t i = 0; i < f.hops.size(); ++i) {
    HopFacts& h = f.hops[i];
    std::tie(h.sent, h.received) = sentReceived[i];
    h.lossPct = 100.0 * static_cast<double>(h.sent - h.received) / static_cast<double>(h.sent);
    h.addresses = {{addresses[i], h.received}};
  }
  f.targetLossPct = f.hops.back().lossPct;
  return f;
}

// Whose network loss starts in is read from the hops' addresses first; the position decides only
// where they say nothing, and the reading says which did.
TEST(PathReading, OwnersFromTheAddressesFirst) {
  const std::string dc = "203.0.113.10";  // the game server; its data centre is 203.0.113.0/24
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    std::vector<double> loss;
    LossPlace place;
    OwnerEvidence by;
    std::optional<int> from;
  } cases[] = {
      {"double NAT: the second home router is the player's",
       {"192.168.1.1", "192.168.0.1", "100.64.0.1", "198.51.100.1", "198.51.100.9", dc},
       {0, 10, 10, 10, 10, 10}, LossPlace::OwnNetwork, OwnerEvidence::Address, 2},
      {"carrier-grade NAT hop", {"192.168.1.1", "100.64.0.1", "198.51.100.1", "198.51.100.9", dc},
       {0, 10, 10, 10, 10}, LossPlace::Provider, OwnerEvidence::Address, 2},
      {"the middle of the provider on a five-hop path",
       {"192.168.1.1", "100.64.0.1", "198.51.100.1", "198.51.100.9", dc}, {0, 0, 10, 10, 10},
       LossPlace::Provider, OwnerEvidence::Address, 3},
      {"the provider's last router right before the server",
       {"192.168.1.1", "100.64.0.1", "198.51.100.1", dc}, {0, 0, 0, 10}, LossPlace::NearServer,
       OwnerEvidence::Address, 4},
      {"four hops, loss after router 2", {"192.168.1.1", "198.51.100.1", "198.51.100.2", dc},
       {0, 0, 10, 10}, LossPlace::Provider, OwnerEvidence::Address, 3},
      {"a data-centre router in the server's /24",
       {"192.168.1.1", "198.51.100.1", "203.0.113.1", dc}, {0, 0, 10, 10}, LossPlace::NearServer,
       OwnerEvidence::Address, 3},
      {"10/8 beyond hop 1 says nothing: position", {"192.168.1.1", "10.20.0.1", "10.30.0.1", dc},
       {0, 0, 10, 10}, LossPlace::NearServer, OwnerEvidence::Position, 3},
      {"10/8 right after hop 1 is not the player's", {"192.168.1.1", "10.20.0.1", "10.30.0.1",
       "198.51.100.1", dc}, {0, 10, 10, 10, 10}, LossPlace::Provider, OwnerEvidence::Position, 2},
      {"hop 1 itself", {"10.0.0.1", "198.51.100.1", dc}, {10, 10, 10}, LossPlace::OwnNetwork,
       OwnerEvidence::Address, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathReading r = readPath(addressed(c.addresses, c.loss));
    EXPECT_STREQ(toText(r.place), toText(c.place));
    EXPECT_STREQ(toText(r.by), toText(c.by));
    EXPECT_EQ(r.lossFromTtl, c.from);
    EXPECT_EQ(r.owners.size(), c.addresses.size());
  }
}

// With only silent routers between the last clean hop and the first lossy one, the loss lies
// somewhere between them: whose it is only when both ends are the same network's.
// A private hop after a clean hop 1 in a range providers number their routers from (172.16/12,
// 10/8) is a second home router only where something beside its address shows it: the route's
// gateway in its network, a later hop facing the public address, or hardly any distance beyond
// hop 1. Otherwise the loss that starts there is not the player's.
TEST(PathReading, APrivateHopAfterHop1IsTheirsOnlyByEvidence) {
  const std::string dc = "203.0.113.10";
  struct Case {
    const char* name;
    std::string hop2;
    std::string gateway, publicAddress;
    double hop2BestMs;  // hop 1's best round trip is 1 ms
    LossPlace place;
    OwnerEvidence by;
  } cases[] = {
      {"a provider router in 172.20/16", "172.20.0.2", "192.168.1.1", "", 9, LossPlace::Provider,
       OwnerEvidence::Position},
      {"a provider router in 10/8", "10.20.0.1", "192.168.1.1", "", 9, LossPlace::Provider,
       OwnerEvidence::Position},
      {"a public address not faced on the way", "172.20.0.2", "192.168.1.1", "192.0.2.77", 9,
       LossPlace::Provider, OwnerEvidence::Position},
      {"the gateway's network", "172.20.0.2", "172.20.5.1", "", 9, LossPlace::OwnNetwork,
       OwnerEvidence::Gateway},
      {"before the hop that faces the public address", "172.20.0.2", "192.168.1.1",
       "198.51.100.77", 9, LossPlace::OwnNetwork, OwnerEvidence::PublicAddress},
      {"hardly further than hop 1", "10.0.0.1", "192.168.1.1", "", 1.4, LossPlace::OwnNetwork,
       OwnerEvidence::Distance},
      {"a 192.168 router stays the player's by address", "192.168.0.1", "", "", 9,
       LossPlace::OwnNetwork, OwnerEvidence::Address},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PathFacts f = addressed({"192.168.1.1", c.hop2, "198.51.100.1", "198.51.100.9", dc},
                            {0, 10, 10, 10, 10});
    f.gateway = c.gateway;
    f.publicAddress = c.publicAddress;
    for (HopFacts& h : f.hops) h.rtt.bestMs = h.ttl == 1 ? 1.0 : c.hop2BestMs + h.ttl;
    f.hops[1].rtt.bestMs = c.hop2BestMs;
    PathReading r = readPath(f);
    EXPECT_EQ(r.lossFromTtl, 2);
    EXPECT_STREQ(toText(r.place), toText(c.place));
    EXPECT_STREQ(toText(r.by), toText(c.by));
  }
}

TEST(PathReading, LossBehindSilentRoutersIsPlacedOnlyWhereAnAnsweringHopShowsIt) {
  const std::string dc = "203.0.113.10";
  PathReading r = readPath(addressed({"192.168.1.1", "*", "*", dc}, {0, kSilent, kSilent, 12.7}));
  EXPECT_EQ(r.place, LossPlace::Unplaced);
  EXPECT_EQ(r.lossAfterTtl, 1);
  EXPECT_EQ(r.lossShownAtTtl, 4);
  r = readPath(addressed({"192.168.1.1", "198.51.100.1", "*", "198.51.100.9", dc},
                         {0, 0, kSilent, 10, 10}));
  EXPECT_EQ(r.place, LossPlace::Provider);  // both ends are the provider's
  EXPECT_EQ(r.lossAfterTtl, 2);
  EXPECT_EQ(r.lossShownAtTtl, 4);
}

// Half a minute of probes: hops of one 50% stretch differ by chance more than a limiting factor
// alone allows. Those of a real run (13 of 27 lost at hop 4, 20 of 28 at hop 5, 8 of 28 at the
// server) once made hop 4 a limiting router and left the loss unplaced; a router that answers
// one probe in six is still one.
TEST(PathReading, AHopLimitsItselfOnlyWhereTheCountsShowIt) {
  const std::vector<std::string> addresses = {"192.168.1.1", "100.64.0.1", "198.51.100.2",
                                              "198.51.100.6", "203.0.113.2", "203.0.113.50"};
  auto counted = [&](const std::vector<std::pair<uint64_t, uint64_t>>& sentReceived) {
    return countedPath(sentReceived, addresses);
  };
  PathReading r = readPath(counted({{29, 29}, {29, 29}, {29, 29}, {27, 14}, {28, 8}, {28, 20}}));
  EXPECT_EQ(r.place, LossPlace::Provider);
  EXPECT_EQ(r.by, OwnerEvidence::Address);
  EXPECT_EQ(r.lossFromTtl, 4);
  EXPECT_EQ(r.lossShownAtTtl, 4);
  EXPECT_EQ(r.rateLimitedTtls, std::vector<int>{5});  // 71% against 29%: plain in the counts
  r = readPath(counted({{58, 58}, {58, 58}, {58, 41}, {58, 7}, {58, 40}, {58, 41}}));
  EXPECT_EQ(r.lossFromTtl, 3);
  EXPECT_EQ(r.rateLimitedTtls, std::vector<int>{4});
  // Loss on the data centre's link alone: a quarter lost at hop 5 and two fifths at the server
  // is one place's loss seen through few probes, not a second place.
  r = readPath(counted({{28, 28}, {28, 28}, {28, 28}, {28, 28}, {28, 21}, {27, 16}}));
  EXPECT_EQ(r.lossFromTtl, 5);
  EXPECT_FALSE(r.lossGrowsAtTtl);
  // A clean path where two routers each missed one answer of thirty-nine limits nothing.
  r = readPath(counted({{39, 39}, {39, 38}, {39, 38}, {39, 39}, {39, 39}, {39, 39}}));
  EXPECT_EQ(r.place, LossPlace::Clean);
  EXPECT_TRUE(r.rateLimitedTtls.empty());
}

// Loss in two places: where it starts, and where it clearly grows again.
TEST(PathReading, NamesWhereLossGrowsAgain) {
  const std::string dc = "203.0.113.10";
  PathReading r = readPath(addressed({"192.168.1.1", "100.64.0.1", "198.51.100.1", "198.51.100.9",
                                      dc},
                                     {10, 10, 25, 24, 25}));
  EXPECT_EQ(r.place, LossPlace::OwnNetwork);
  EXPECT_EQ(r.lossFromTtl, 1);
  EXPECT_EQ(r.lossGrowsAtTtl, 3);
  EXPECT_EQ(r.lossGrowsIn, LossPlace::Provider);
  EXPECT_TRUE(r.rateLimitedTtls.empty());
  // One stretch of even loss grows nowhere.
  r = readPath(addressed({"192.168.1.1", "100.64.0.1", "198.51.100.1", dc}, {0, 10, 12, 9}));
  EXPECT_FALSE(r.lossGrowsAtTtl);
  // Ten points more at a hundred probes a hop is within what chance makes of one place's loss.
  r = readPath(addressed({"192.168.1.1", "100.64.0.1", "198.51.100.1", "198.51.100.9", dc},
                         {10, 10, 19, 20, 19}));
  EXPECT_FALSE(r.lossGrowsAtTtl);
}

// Answers that repeat a cycle of routers to the last hop are packets circling in a loop, however
// many routers the cycle has; a cycle seen less than twice, or hops that merely differ, are not.
TEST(PathReading, TellsARoutingLoopOfAnyShortCycle) {
  const std::string a = "198.51.100.1", b = "198.51.100.2", c = "198.51.100.3",
                    d = "198.51.100.4", home = "192.168.1.1", server = "203.0.113.10";
  // Hop 1 at home, then 18 hops cycling through three routers: 19 answering hops in all.
  std::vector<std::string> three = {home};
  for (int i = 0; i < 18; ++i) three.push_back((std::vector<std::string>{a, b, c})[i % 3]);
  struct Case {
    const char* name;
    std::vector<std::string> hops;  // the answering hops; the silent target follows
    std::optional<int> from;
    std::vector<std::string> loop;
  };
  const Case cases[] = {
      {"two routers", {home, a, b, a, b, a, b}, 2, {a, b}},
      {"three routers over 19 hops", three, 2, {a, b, c}},
      {"three routers twice round, after others", {home, d, a, b, c, a, b, c}, 3, {a, b, c}},
      {"four routers twice round", {home, a, b, c, d, a, b, c, d}, 2, {a, b, c, d}},
      {"ordinary routers", {home, a, b, c, d}, {}, {}},
      {"three alternating hops", {home, a, b, a}, {}, {}},
      {"three routers not twice round", {home, a, b, c, a, b}, {}, {}},
      {"one router answering for every hop", {home, a, a, a, a, a}, {}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> addresses = k.hops;
    addresses.push_back(server);
    std::vector<double> loss(k.hops.size(), 0);
    loss.push_back(kSilent);
    PathReading r = readPath(addressed(addresses, loss));
    EXPECT_EQ(r.place, LossPlace::TargetSilent);
    EXPECT_EQ(r.loopFromTtl, k.from);
    EXPECT_EQ(r.loopAddresses, k.loop);
  }
}

TEST(PathReading, NothingToReadWithoutAWatchedPath) {
  PathFacts failed = pathOf({0, 0});
  failed.error = "the path to 192.0.2.9 could not be watched";
  EXPECT_EQ(readPath(failed).place, LossPlace::NotWatched);
  EXPECT_EQ(readPath(PathFacts{}).place, LossPlace::NotWatched);
}

TEST(PathReading, FindsARiseOfTheRoundTripThatStays) {
  struct Case {
    const char* name;
    std::vector<double> meanMs;
    std::optional<int> ttl;
    std::optional<double> rise;
  };
  const Case cases[] = {
      {"flat", {1, 2, 3, 4, 5}, {}, {}},
      {"jump at hop 4", {1, 2, 3, 50, 52, 51}, 4, 47},
      {"one slow router", {1, 2, 80, 3, 4}, {}, {}},
      {"jump at the target", {1, 2, 3, 40}, 4, 37},
      {"small rise", {1, 2, 20, 25, 24}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PathReading r = readPath(pathOf(std::vector<double>(c.meanMs.size(), 0), c.meanMs));
    EXPECT_EQ(r.latencyJumpTtl, c.ttl);
    EXPECT_EQ(r.latencyJumpMs, c.rise);
  }
}

// A watched path of `hops` hops over `seconds` seconds, one probe a hop a second: `lost(hop,
// second)` says which are lost.
template <typename Lost>
PathFacts secondsOf(int hops, int64_t seconds, Lost lost) {
  PathFacts f;
  f.target = "203.0.113.50";
  const char* addresses[] = {"192.168.1.1", "100.64.0.1", "198.51.100.2", "198.51.100.6"};
  for (int t = 1; t <= hops; ++t) {
    HopFacts h;
    h.ttl = t;
    h.addresses = {{t == hops ? f.target : addresses[(t - 1) % 4], 1}};
    for (int64_t s = 0; s < seconds; ++s) {
      const bool gone = lost(t, s);
      h.seconds.push_back({s, 1, gone ? 0u : 1u, {}, {}});
      ++h.sent;
      if (!gone) ++h.received;
    }
    h.lossPct = 100.0 * static_cast<double>(h.sent - h.received) / static_cast<double>(h.sent);
    h.rtt.meanMs = 10;
    f.hops.push_back(h);
  }
  f.hops.back().isTarget = true;
  f.targetAnswered = true;
  f.targetLossPct = f.hops.back().lossPct;
  return f;
}

TEST(PathReading, APathThatGoesDarkAsAWholeIsACutNotLossFromHop1) {
  // Every hop silent for seconds 40-44 of 60: 8% lost at each hop, which read as steady loss on
  // the player's own link.
  PathReading cut = readPath(secondsOf(4, 60, [](int, int64_t s) { return s >= 40 && s < 45; }));
  EXPECT_EQ(cut.dark, (std::vector<PathReading::Dark>{{40, 44, 20}}));
  EXPECT_EQ(cut.place, LossPlace::Clean) << toText(cut.place);
  // The same cut beside loss that starts at hop 3: the loss is still placed, from its own
  // seconds.
  PathReading both = readPath(secondsOf(4, 120, [](int t, int64_t s) {
    return (s >= 40 && s < 45) || (t >= 3 && s % 5 == 1);
  }));
  EXPECT_EQ(both.dark.size(), 1u);
  EXPECT_EQ(both.lossFromTtl, 3);
  EXPECT_EQ(both.place, LossPlace::Provider) << toText(both.place);
  // Loss on the player's own link loses each hop's probes on their own: no dark stretch, and
  // the loss is the player's. A single dark second, or one hop's own gap, is no cut either.
  PathReading own = readPath(secondsOf(4, 120, [](int t, int64_t s) {
    return (s + t) % 10 == 0 || s == 7 || (t == 2 && s >= 50 && s < 55);
  }));
  EXPECT_TRUE(own.dark.empty());
  EXPECT_EQ(own.place, LossPlace::OwnNetwork) << toText(own.place);
  // With 60% lost all the time, two seconds in which all four hops lost are chance, not a cut.
  PathReading heavy = readPath(secondsOf(4, 120, [](int t, int64_t s) {
    return (s * 7 + t * 3) % 5 < 3 || s == 30 || s == 31;
  }));
  EXPECT_TRUE(heavy.dark.empty());
  EXPECT_EQ(heavy.place, LossPlace::OwnNetwork) << toText(heavy.place);
}

// Six hops probed once a second for `seconds` seconds, hop t's probe sent at t/6 of its second;
// from `cut` on for 5 s the link into `fromTtl` drops everything.
PathFacts cutPath(int64_t seconds, int fromTtl, double cut) {
  return sim::timedPath(6, seconds, [&](int t, int64_t s) -> std::optional<double> {
    const double sent = static_cast<double>(s) + (t - 1) / 6.0;
    if (t >= fromTtl && sent >= cut && sent < cut + 5) return std::nullopt;
    return 2.0 * t;
  });
}

TEST(PathReading, AnOutageFromAHopOnIsReadFromThereAndLeftOutOfTheLoss) {
  // Every link drops everything from 40.4 s to 45.4 s of 72: seconds 41-44 are dark at every
  // hop, and seconds 40 and 45 half dark (the later hops' probes of 40, the earlier ones' of 45),
  // which were counted as the target's loss (1.5%) beside the dark stretch.
  PathReading whole = readPath(cutPath(72, 1, 40.4));
  EXPECT_EQ(whole.dark, (std::vector<PathReading::Dark>{{41, 44, 24, 1}}));
  EXPECT_EQ(whole.place, LossPlace::Clean) << toText(whole.place);
  EXPECT_EQ(whole.targetLossPct, 0.0);
  // The same beyond hop 2, hops 1 and 2 answering all along: read as steady loss from hop 3 (the
  // provider's), as it was, it is an outage from hop 3 on.
  PathReading beyond = readPath(cutPath(72, 3, 40.4));
  ASSERT_EQ(beyond.dark.size(), 1u);
  EXPECT_EQ(beyond.dark[0].fromTtl, 3);
  EXPECT_GE(beyond.dark[0].fromSecond, 40);
  EXPECT_LE(beyond.dark[0].toSecond, 45);
  EXPECT_EQ(beyond.place, LossPlace::Clean) << toText(beyond.place);
  EXPECT_EQ(beyond.targetLossPct, 0.0);
}

// Six hops over 90 s, hop 1 at 0.1 ms, hop t at 2t + 4 ms but where `risen(t, s)` gives another
// round trip.
template <typename Risen>
PathFacts risenPath(Risen risen) {
  return sim::timedPath(6, 90, [&](int t, int64_t s) -> std::optional<double> {
    if (std::optional<double> ms = risen(t, s)) return ms;
    return t == 1 ? 0.1 : 2.0 * t + 4;
  });
}

TEST(PathReading, ARoundTripRiseIsPlacedAtTheFirstHopThatRises) {
  // Another device fills the home line for 40 s: hop 1 stays flat, every hop after it at
  // 150-400 ms.
  PathReading line = readPath(risenPath([](int t, int64_t s) -> std::optional<double> {
    if (t >= 2 && s >= 30 && s < 70) return 150.0 + static_cast<double>((s * 37 + t * 11) % 250);
    return std::nullopt;
  }));
  ASSERT_EQ(line.rises.size(), 1u);
  const PathReading::Rise& r = line.rises[0];
  EXPECT_EQ(r.fromTtl, 2);
  EXPECT_EQ(r.fromSecond, 30);
  EXPECT_EQ(r.toSecond, 69);
  EXPECT_DOUBLE_EQ(r.quietMs, 8.0);
  EXPECT_GT(r.meanMs, 200.0);
  EXPECT_LT(r.meanMs, 350.0);
  EXPECT_LE(r.peakMs, 400.0);
  EXPECT_GE(r.peakMs, r.meanMs);
  struct Case {
    const char* name;
    std::optional<double> (*risen)(int, int64_t);
  } none[] = {
      {"a long path, 2,500 ms all along",
       [](int t, int64_t) -> std::optional<double> { return t >= 3 ? 2500.0 : 3.0; }},
      {"a spike of one second at every hop",
       [](int, int64_t s) -> std::optional<double> { return s == 50 ? 400.0 : 5.0; }},
      {"a router slow to answer itself, the target not",
       [](int t, int64_t s) -> std::optional<double> {
         return t == 3 && s >= 30 && s < 70 ? std::optional<double>(300) : std::nullopt;
       }},
  };
  for (const Case& c : none) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(readPath(risenPath(c.risen)).rises.empty());
  }
}

TEST(PathReading, JitterIsPlacedWhereTheRoundTripStartsToVary) {
  // The link into hop 3 adds 40 +- 30 ms to every packet (round trips of 11-70 ms, a standard
  // deviation of some 17 ms); the hops before it vary by a millisecond.
  std::mt19937_64 g(7);
  auto uniform = [&g] { return static_cast<double>(g() >> 11) * 0x1.0p-53; };
  PathReading varies = readPath(sim::timedPath(6, 72, [&](int t, int64_t) -> std::optional<double> {
    return 2.0 * t + uniform() + (t >= 3 ? 10 + 60 * uniform() : 0);
  }));
  ASSERT_TRUE(varies.jitter);
  EXPECT_EQ(varies.jitter->fromTtl, 3);
  EXPECT_GT(varies.jitter->jitterMs, 15.0);
  EXPECT_LT(varies.jitter->jitterMs, 25.0);
  EXPECT_LT(varies.jitter->beforeMs, 1.0);
  ASSERT_FALSE(varies.jitter->stretches.empty());
  // A steady 2,500 ms, or a lone spike at the server, is no jitter.
  EXPECT_FALSE(readPath(risenPath([](int t, int64_t) -> std::optional<double> {
                 return t >= 3 ? 2500.0 : 3.0;
               })).jitter);
  EXPECT_FALSE(readPath(risenPath([](int t, int64_t s) -> std::optional<double> {
                 return t == 6 && s == 20 ? std::optional<double>(300) : std::nullopt;
               })).jitter);
}

// Seeded runs of clean paths (a few ms of noise, a spike now and then, 5-20% loss on one link)
// and of paths with an outage of 5 s, a rise of 40 s or jitter planted: each is found where it
// is not, or missed or misplaced where it is, in under one run of a hundred.
TEST(PathReading, FindsOutagesRisesAndJitterRightOverSimulatedRuns) {
  const sim::EpisodeCase cases[] = {{sim::Planted::None, 0},   {sim::Planted::Outage, 1},
                                    {sim::Planted::Outage, 3}, {sim::Planted::Rise, 2},
                                    {sim::Planted::Rise, 4},   {sim::Planted::Jitter, 3},
                                    {sim::Planted::Jitter, 5}};
  for (int probes : {30, 72, 120}) {
    for (const sim::EpisodeCase& c : cases) {
      SCOPED_TRACE(testing::Message() << probes << " probes, planted "
                                      << static_cast<int>(c.planted) << " from hop " << c.fromTtl);
      const sim::EpisodeTally t = sim::tallyEpisodes(c, probes, 500);
      EXPECT_LT(t.pct(t.wrong), 1.0);
      EXPECT_LT(t.pct(t.falseOutage), 1.0);
      EXPECT_LT(t.pct(t.falseRise), 1.0);
      EXPECT_LT(t.pct(t.falseJitter), 1.0);
    }
  }
}
}  // namespace
}  // namespace vopa::path

namespace vopa::path {
namespace {

// Two runs of the labs read wrongly: one hop of the lossy stretch losing little by chance ended
// it (10% on the player's own link; hop 4 lost 3 of 72 against the server's 13.9%: "near the game
// server", hops 1-4 limiting their answers), and a server that lost one probe of 71 made the path
// clean beside hops that lost 15% and 10%.
TEST(PathReading, WeakCountsAreSaidWeakNotGuessed) {
  PathReading own =
      readPath(countedPath({{72, 65}, {72, 64}, {72, 66}, {72, 69}, {72, 62}, {72, 62}}));
  EXPECT_EQ(own.place, LossPlace::OwnNetwork) << toText(own.place);
  EXPECT_EQ(own.lossFromTtl, 1);
  EXPECT_TRUE(own.rateLimitedTtls.empty());
  // Hop 4's three of 72 leave a little doubt, said as such.
  EXPECT_EQ(own.confidence, Confidence::Likely) << toText(own.confidence);
  EXPECT_EQ(own.confidenceReason, ConfidenceReason::CloseStart);

  PathReading hidden =
      readPath(countedPath({{72, 72}, {72, 72}, {72, 61}, {72, 65}, {72, 66}, {71, 70}}));
  EXPECT_EQ(hidden.place, LossPlace::Clean) << toText(hidden.place);
  EXPECT_EQ(hidden.confidence, Confidence::CannotTell) << toText(hidden.confidence);
  EXPECT_EQ(hidden.confidenceReason, ConfidenceReason::LossBeforeCleanTarget);

  // Loss of 5% seen through thirty probes: hop 3 losing none of them says little.
  PathReading few =
      readPath(countedPath({{30, 30}, {30, 30}, {30, 30}, {30, 28}, {30, 28}, {30, 29}}));
  EXPECT_EQ(few.confidence, Confidence::CannotTell) << toText(few.confidence);
  EXPECT_EQ(few.confidenceReason, ConfidenceReason::CloseStart);
  EXPECT_TRUE(few.otherFromTtl);
  // A clean path read through many probes is sure.
  PathReading clean =
      readPath(countedPath(std::vector<std::pair<uint64_t, uint64_t>>(6, {120, 120})));
  EXPECT_EQ(clean.place, LossPlace::Clean);
  EXPECT_EQ(clean.confidence, Confidence::Sure) << toText(clean.confidence);
}

// Seeded runs of the labs' cases (loss of 5-20% on one link or two, a router limiting its
// answers, one never answering, clean paths): the start said sure or likely is wrong in under
// one run of a hundred at 72 probes a hop and more. The seeds are fixed: the same runs every time.
TEST(PathReading, MisplacesTheLossStartRarelyOverSimulatedRuns) {
  for (int probes : {30, 72, 120}) {
    SCOPED_TRACE(probes);
    sim::Tally t = sim::tally("", 0, probes, 10, 1);
    EXPECT_GT(t.runs, 1000);
    EXPECT_LT(t.misplacedPct(), 1.0) << t.wrongSure << " sure, " << t.wrongLikely << " likely";
  }
  // Loss of 10% or more is placed, not left unsaid, in most runs at 72 probes a hop.
  EXPECT_LT(sim::tally("", 0.10, 72, 10, 1).cannotTellPct(), 30.0);
  EXPECT_LT(sim::tally("", 0.20, 72, 10, 1).cannotTellPct(), 2.0);
}

}  // namespace
}  // namespace vopa::path
