#include "capture/load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>

namespace vopa::capture {
namespace {

using namespace std::chrono_literals;

// Counters that grow by 100 bytes in, 10 out, 2 packets in and 1 out per reading, except the
// readings the case fails or turns back; the promise is kept at the twelfth reading.
struct FakeCounters {
  std::vector<int> failAt, backAt;
  int calls = 0;
  std::promise<void> enough;
  platform::ReadCounters operator()(const platform::RouteInterface&) {
    ++calls;
    if (calls == 12) enough.set_value();
    platform::ReadCounters r;
    if (std::find(failAt.begin(), failAt.end(), calls) != failAt.end()) {
      r.error = "read /proc/net/dev: gone";
      return r;
    }
    // After a reset the counters start again from nothing.
    const bool reset = !backAt.empty() && calls >= backAt.front();
    const uint64_t n = reset ? calls - backAt.front() : calls, base = reset ? 0 : 1000;
    r.counters = {base + 100 * n, 10 * n, 2 * n, n};
    return r;
  }
};

TEST(LoadSampler, KeepsWhatPassedBetweenTwoReadingsAndNeverAReadingThatFailedOrWentBack) {
  struct Case {
    const char* name;
    std::vector<int> failAt, backAt;
    std::string error;
  } cases[] = {
      {"every reading", {}, {}, ""},
      {"a failed reading", {4}, {}, "read /proc/net/dev: gone"},
      {"counters reset", {}, {6}, ""},
  };
  for (const auto& c : cases) {
    auto fake = std::make_shared<FakeCounters>();
    fake->failAt = c.failAt;
    fake->backAt = c.backAt;
    std::future<void> enough = fake->enough.get_future();
    LoadSampler sampler(2ms, [fake](const platform::RouteInterface& i) { return (*fake)(i); });
    const auto now = std::chrono::steady_clock::now();
    sampler.start({"eth0", 0, ""}, 1000000, now, now + 1h);
    enough.wait();
    sampler.stop();
    InterfaceLoadFacts f = sampler.results();
    EXPECT_EQ(f.interfaceName, "eth0") << c.name;
    EXPECT_EQ(f.speedBps, 1000000u) << c.name;
    EXPECT_EQ(f.error, c.error) << c.name;
    ASSERT_FALSE(f.seconds.empty()) << c.name;
    for (size_t i = 0; i < f.seconds.size(); ++i) {
      const LoadSecond& s = f.seconds[i];
      EXPECT_EQ(s.bytesIn, 100u) << c.name;
      EXPECT_EQ(s.bytesOut, 10u) << c.name;
      EXPECT_EQ(s.packetsIn, 2u) << c.name;
      EXPECT_EQ(s.packetsOut, 1u) << c.name;
      if (i > 0) {
        EXPECT_GT(s.second, f.seconds[i - 1].second) << c.name;
      }
    }
    // A failed reading leaves out the seconds on both sides of it, a reset the one before it.
    EXPECT_LE(f.seconds.size(),
              static_cast<size_t>(fake->calls) - 1 - 2 * c.failAt.size() - c.backAt.size())
        << c.name;
  }
}

TEST(LoadSampler, AnInterfaceNotFoundIsKeptAsTheReasonAndNothingIsRead) {
  int calls = 0;
  LoadSampler sampler(1ms, [&](const platform::RouteInterface&) {
    ++calls;
    return platform::ReadCounters{};
  });
  const auto now = std::chrono::steady_clock::now();
  sampler.start({"", 0, "route to 192.0.2.1: no route"}, std::nullopt, now,
                now + 1h);
  sampler.stop();
  EXPECT_EQ(sampler.results().error, "route to 192.0.2.1: no route");
  EXPECT_TRUE(sampler.results().seconds.empty());
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vopa::capture
