#include "path/mtu.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vopa::path {
namespace {

using platform::EchoOutcome;
using platform::EchoResult;

// A path that carries packets up to `mtu` bytes; a larger one is answered with "fragmentation
// needed" (naming the MTU when `names`) or vanishes; a silent target answers nothing. With
// `loseFirsts`, the first that many echoes of every size are lost on the way, whatever their size.
struct FakePath {
  int mtu = 1500;
  enum { Answers, AnswersWithoutMtu, Drops, SilentTarget } larger = Answers;
  std::vector<int> sizes;  // every size tried
  int loseFirsts = 0;

  EchoResult operator()(int bytes, std::chrono::milliseconds) {
    sizes.push_back(bytes);
    EchoResult r;
    if (std::count(sizes.begin(), sizes.end(), bytes) <= loseFirsts) {
      r.outcome = EchoOutcome::TimedOut;
    } else if (larger == SilentTarget) {
      r.outcome = EchoOutcome::TimedOut;
    } else if (bytes <= mtu) {
      r.outcome = EchoOutcome::Reply;
      r.from = "192.0.2.9";
    } else if (larger == Drops) {
      r.outcome = EchoOutcome::TimedOut;
    } else {
      r.outcome = EchoOutcome::TooBig;
      r.from = "198.51.100.1";
      if (larger == Answers) r.nextHopMtu = static_cast<uint32_t>(mtu);
    }
    return r;
  }
};

TEST(PathMtu, FindsTheLargestSizeExactly) {
  struct Case {
    int mtu;
    decltype(FakePath::larger) larger;
    MtuOutcome outcome;
    std::optional<int> largest;
    int maxProbes;
    int loseFirsts = 0;
  };
  const Case cases[] = {
      {1500, FakePath::Answers, MtuOutcome::Full, 1500, 1},
      {1400, FakePath::Answers, MtuOutcome::FragNeeded, 1400, 2},
      {1400, FakePath::AnswersWithoutMtu, MtuOutcome::FragNeeded, 1400, 11},
      {1400, FakePath::Drops, MtuOutcome::BlackHole, 1400, kMtuProbes},
      {1492, FakePath::Drops, MtuOutcome::BlackHole, 1492, kMtuProbes},
      {577, FakePath::Drops, MtuOutcome::BlackHole, 577, kMtuProbes},
      {1499, FakePath::Answers, MtuOutcome::FragNeeded, 1499, 2},
      {1500, FakePath::SilentTarget, MtuOutcome::NoAnswer, {}, kMtuProbes},
      // A path that loses packets at random is no black hole: lost full-sized echoes are sent
      // again, up to the third.
      {1500, FakePath::Answers, MtuOutcome::Full, 1500, 2, 1},
      {1500, FakePath::Answers, MtuOutcome::Full, 1500, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mtu) + " " + std::to_string(c.larger) + " losing " +
                 std::to_string(c.loseFirsts));
    FakePath path{c.mtu, c.larger, {}, c.loseFirsts};
    MtuFacts f = findPathMtu(std::ref(path), std::chrono::milliseconds(100),
                             std::chrono::seconds(10));
    EXPECT_EQ(f.outcome, c.outcome) << toText(f.outcome);
    EXPECT_EQ(f.largestBytes, c.largest);
    EXPECT_EQ(f.probes, static_cast<int>(path.sizes.size()));
    EXPECT_LE(f.probes, c.maxProbes);
    for (int size : path.sizes) {
      EXPECT_GE(size, kMtuLowest);
      EXPECT_LE(size, kMtuHighest);
    }
    if (c.largest && *c.largest < kMtuHighest) {
      EXPECT_EQ(f.smallestLostBytes, *c.largest + 1);
    }
    if (c.larger == FakePath::Answers && c.mtu < kMtuHighest) {
      EXPECT_EQ(f.reportedBy, "198.51.100.1");
      EXPECT_EQ(f.reportedMtu, c.mtu);
    }
  }
}

TEST(PathMtu, NoBudgetNoProbe) {
  FakePath path;
  MtuFacts f = findPathMtu(std::ref(path), std::chrono::milliseconds(100),
                           std::chrono::milliseconds(0));
  EXPECT_EQ(f.outcome, MtuOutcome::NotProbed);
  EXPECT_TRUE(path.sizes.empty());
}

}  // namespace
}  // namespace vopa::path
