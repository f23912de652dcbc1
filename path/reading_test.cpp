#include "path/reading.h"

#include <gtest/gtest.h>

#include <cmath>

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
      {"provider after a silent router", {0, kSilent, 10, 10, 10, 10, 10, 10}, LossPlace::Provider,
       2, {}, {2}},
      {"near server, two hops before", {0, 0, 0, 0, 0, 10, 10, 10}, LossPlace::NearServer, 6, {},
       {}},
      {"near server, one hop before", {0, 0, 0, 0, 0, 0, 10, 10}, LossPlace::NearServer, 7, {}, {}},
      {"only the target", {0, 0, 0, 0, 0, 0, 0, 10}, LossPlace::NearServer, 8, {}, {}},
      {"short path, loss from hop 2", {0, 10, 10, 10}, LossPlace::NearServer, 2, {}, {}},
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

}  // namespace
}  // namespace vopa::path
