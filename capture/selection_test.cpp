/*
 * Runs the capture plan over made-up interface lists and checks its limits, order and bookkeeping.
 * A table gives each case its list size, route, down interfaces and expected counts; a lambda
 * answers for the system, so the result does not depend on the computer running the test.
 */
#include "capture/selection.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "capture/pacing.h"

namespace vopa::capture {
namespace {

// Names run from if0 in list order, so a case can pick an interface by its position.
std::vector<platform::CaptureInterface> listed(int count) {
  std::vector<platform::CaptureInterface> all;
  for (int i = 0; i < count; ++i) all.push_back({"if" + std::to_string(i), "", 0, false, true, false, {}});
  return all;
}

// However many interfaces are listed, the run captures on a bounded number with a bounded buffer
// together, the route's interface first with the whole buffer its rests need; each interface left
// out is named with its reason.
TEST(PlanCaptures, BoundsTheCaptureMemoryAndKeepsTheRoutesInterfaceFirst) {
  struct Case {
    const char* name;
    int listed;
    std::string route;  // empty: not known among them
    std::set<std::string> down;
    // The three counts of a case add up to its listed number, as in 16 + 2 + 382 = 400.
    size_t captured, down_left_out, over_left_out;
  };
  // In the 400 case if300 lies far past the limit, so it is captured only if the plan moves it
  // forward before cutting.
  const Case cases[] = {
      {"a player's computer", 3, "if1", {}, 3, 0, 0},
      {"a switched-off interface", 3, "if0", {"if2"}, 2, 1, 0},
      {"a host with many containers", 400, "if300", {"if5", "if6"}, kMaxCapturedInterfaces, 2,
       398 - kMaxCapturedInterfaces},
      {"the route not known (Windows' device names)", 20, "", {}, kMaxCapturedInterfaces, 0,
       20 - kMaxCapturedInterfaces},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturePlan plan = planCaptures(listed(c.listed), c.route, [&](const std::string& name) {
      return c.down.count(name) ? platform::InterfaceState::Down : platform::InterfaceState::Up;
    });
    // Asserted rather than expected, because front() below needs lists that are not empty.
    ASSERT_EQ(plan.interfaces.size(), c.captured);
    ASSERT_EQ(plan.bufferBytes.size(), c.captured);
    EXPECT_LE(std::accumulate(plan.bufferBytes.begin(), plan.bufferBytes.end(), int64_t{0}),
              kCaptureBufferBudget);
    for (int bytes : plan.bufferBytes) {
      EXPECT_GE(bytes, kMinBufferBytes);
      EXPECT_LE(bytes, Pacing::kBufferBytes);
    }
    if (!c.route.empty()) {
      EXPECT_EQ(plan.interfaces.front().name, c.route);
      EXPECT_EQ(plan.bufferBytes.front(), Pacing::kBufferBytes);
    }
    size_t down = 0, over = 0;
    // A set counts a name once, so an interface both captured and left out, or missing from both,
    // would leave it smaller than the listed number.
    std::set<std::string> seen;
    for (const auto& l : plan.leftOut) {
      seen.insert(l.interfaceName);
      (l.reason == LeftOutReason::Down ? down : over) += 1;
      // Together with the count of down entries below, this shows that exactly the interfaces the
      // case switched off were reported as down.
      if (l.reason == LeftOutReason::Down) {
        EXPECT_TRUE(c.down.count(l.interfaceName)) << l.interfaceName;
      }
    }
    for (const auto& e : plan.interfaces) seen.insert(e.name);
    EXPECT_EQ(down, c.down_left_out);
    EXPECT_EQ(over, c.over_left_out);
    EXPECT_EQ(seen.size(), static_cast<size_t>(c.listed)) << "every listed interface is accounted for";
  }
}

}  // namespace
}  // namespace vopa::capture
