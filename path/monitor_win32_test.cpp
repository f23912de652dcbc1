// The path watch as the Windows build does it, through the ICMP helper API. It needs the Linux
// path lab around it: PathLab.WindowsBuildUnderWine runs this program under Wine inside the
// prober's namespace, with the lab's target and what the watch must find in the environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "path/lab_test.h"

namespace vopa::path {
namespace {

int number(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : 0;
}

TEST(PathWine, WatchesTheLabPath) {
  const char* target = std::getenv("VOPA_PATH_LAB_TARGET");
  if (!target || !*target)
    GTEST_SKIP() << "runs only inside the Linux path lab (PathLab.WindowsBuildUnderWine)";
  const int hops = number("VOPA_PATH_LAB_HOPS");
  const int silent = number("VOPA_PATH_LAB_SILENT");
  const int lossFrom = number("VOPA_PATH_LAB_LOSS_FROM");
  const int mtu = number("VOPA_PATH_LAB_MTU");
  const char* mtuOutcome = std::getenv("VOPA_PATH_LAB_MTU_OUTCOME");
  const char* place = std::getenv("VOPA_PATH_LAB_PLACE");
  const char* by = std::getenv("VOPA_PATH_LAB_BY");
  const int rateLimited = number("VOPA_PATH_LAB_RATE_LIMITED");
  // The lab cuts every link from this hop on for about five seconds while the watch runs: one
  // dark stretch from that hop, whose probes are not steady loss.
  const int darkFrom = number("VOPA_PATH_LAB_DARK_FROM");
  // The round trip varies from packet to packet from this hop on.
  const int jitterFrom = number("VOPA_PATH_LAB_JITTER_FROM");
  const int seconds = number("VOPA_PATH_LAB_SECONDS");
  // The server answers every echo 2.5 s late: the product's limits, at a pace they allow.
  const bool late = number("VOPA_PATH_LAB_LATE") > 0;
  PathSchedule schedule = labSchedule(mtuOutcome != nullptr);
  if (late) {
    schedule.interval = std::chrono::milliseconds(250);
    schedule.limit = std::chrono::milliseconds(2000);
  }
  // Wine gives up on an unanswered echo only after a second or two, and the watch keeps so many
  // waiting at most: at the lab's pace a cut of seconds would use them all up and leave its
  // seconds unprobed, so a cut is watched at a fifth of it.
  if (darkFrom) schedule.interval = std::chrono::milliseconds(200);
  PathMonitor monitor(schedule);
  monitor.start(
      target, std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 10));
  monitor.waitForEnd();
  PathFacts f = monitor.results();
  std::printf("%s", describe(f).c_str());
  ASSERT_TRUE(f.error.empty()) << f.error;
  ASSERT_TRUE(f.targetAnswered);
  ASSERT_EQ(static_cast<int>(f.hops.size()), hops);
  for (const HopFacts& h : f.hops) {
    // Probed through the window, whatever pace Wine keeps on a busy machine: probes went out in
    // at least half its seconds (none in the last limit's worth, whose answers could not come in
    // time, and Wine's start on a machine running many tests at once took a few more: 6 of 10
    // was seen).
    const auto probed = std::count_if(h.seconds.begin(), h.seconds.end(),
                                      [](const HopSecond& s) { return s.sent > 0; });
    EXPECT_GE(probed, (seconds > 0 ? seconds : 10) / 2) << "hop " << h.ttl;
    EXPECT_GT(h.sent, 20u) << "hop " << h.ttl;
    EXPECT_EQ(h.late, late && h.isTarget ? h.received : 0u) << "hop " << h.ttl;
    if (h.ttl == silent) {
      EXPECT_EQ(h.received, 0u) << "hop " << h.ttl;
    } else {
      EXPECT_GT(h.received, 0u) << "hop " << h.ttl;
    }
  }
  if (mtuOutcome) {
    EXPECT_STREQ(toText(f.mtu.outcome), mtuOutcome);
  }
  if (mtu > 0) {
    EXPECT_EQ(f.mtu.largestBytes, mtu);
  }
  PathReading r = readPath(f);
  if (darkFrom) {
    ASSERT_EQ(r.dark.size(), 1u) << describe(f);
    EXPECT_EQ(r.dark[0].fromTtl, darkFrom) << describe(f);
    const int64_t length = r.dark[0].toSecond - r.dark[0].fromSecond + 1;
    EXPECT_GE(length, 4) << describe(f);
    EXPECT_LE(length, 6) << describe(f);
  }
  if (jitterFrom) {
    ASSERT_TRUE(r.jitter) << describe(f);
    EXPECT_EQ(r.jitter->fromTtl, jitterFrom) << describe(f);
  }
  if (silent) {
    EXPECT_EQ(r.silentTtls, std::vector<int>{silent});
  }
  if (lossFrom) {
    EXPECT_EQ(r.lossFromTtl, lossFrom);
    if (place) {
      EXPECT_STREQ(toText(r.place), place);
    }
    if (by) {
      EXPECT_STREQ(toText(r.by), by);
    }
    EXPECT_EQ(r.rateLimitedTtls, rateLimited ? std::vector<int>{rateLimited} : std::vector<int>{});
  } else {
    EXPECT_EQ(r.place, LossPlace::Clean) << toText(r.place);
  }
}

}  // namespace
}  // namespace vopa::path
