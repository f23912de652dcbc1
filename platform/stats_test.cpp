/*
 * Checks medianAndP95 against hand-worked results, with counts on both sides of the points where
 * the p95 rank changes.
 */
#include "platform/stats.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vopa::platform {
namespace {

// Each value equals its rank, so an expected p95 names the rank picked: for 20 values (95 * 20 +
// 99) / 100 is 19 in integers, and for 40 it is 38.
std::vector<double> oneTo(size_t n) {
  std::vector<double> v(n);
  std::iota(v.begin(), v.end(), 1.0);
  return v;
}

TEST(Stats, MedianAndP95) {
  struct Case {
    const char* name;
    std::vector<double> values;
    double median, p95;
  };
  const Case cases[] = {
      {"none", {}, 0, 0},
      {"one", {7.5}, 7.5, 7.5},
      {"even count takes the mean of the middle two", {4, 1, 3, 2}, 2.5, 4},
      {"odd count takes the middle, in any order", {9, 1, 5}, 5, 9},
      {"up to 19 values p95 is the maximum", oneTo(19), 10, 19},
      {"from 20 values the second largest", oneTo(20), 10.5, 19},
      {"39 values still the second largest", oneTo(39), 20, 38},
      {"40 values the third largest", oneTo(40), 20.5, 38},
      // 0.95 * 100 is 95 exactly, which a floating-point product could push to rank 96.
      {"rank 95 of 100", oneTo(100), 50.5, 95},
  };
  for (const auto& c : cases) {
    // Names the case in a failure, since both checks share these lines for the whole table.
    SCOPED_TRACE(c.name);
    Spread s = medianAndP95(c.values);
    EXPECT_DOUBLE_EQ(s.median, c.median);
    EXPECT_DOUBLE_EQ(s.p95, c.p95);
  }
}

}  // namespace
}  // namespace vopa::platform
