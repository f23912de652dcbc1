#include "app/progress.h"

#include <gtest/gtest.h>

#include "runlog/runlog.h"

namespace vopa::app {
namespace {

TEST(ProgressText, TimeLeftAndWhatRuns) {
  using std::chrono::seconds;
  struct Case {
    seconds left;
    std::vector<std::string> running;
    std::string text;
  } cases[] = {
      {seconds(97), {"ping", "tracert"}, "剩餘時間 1m37s left · 進行中 running: ping tracert"},
      {seconds(5), {}, "剩餘時間 5s left · 擷取中 capturing"},
      {seconds(-3), {"public IP"}, "剩餘時間 0s left · 進行中 running: public IP"},
  };
  for (const auto& c : cases) EXPECT_EQ(progressText(c.left, c.running), c.text);
  // The longest line the run can show still fits an 80-column console without wrapping, which
  // would leave a piece behind when it is cleared.
  EXPECT_LT(runlog::displayWidth(progressText(seconds(119), {"nslookup", "ping", "traceroute"})),
            80u);
}

TEST(PathStatusText, HopsAndTheTargetsLossWhileWatching) {
  path::PathProgress p;
  EXPECT_EQ(pathStatusText(p), "");
  p.watching = true;
  p.hops = 3;
  EXPECT_EQ(pathStatusText(p), "路徑 path 3 個躍點 hops");
  p.targetLossPct = 4.6;
  EXPECT_EQ(pathStatusText(p), "路徑 path 3 個躍點 hops 5%");
}

TEST(Progress, DrawsOnlyWhenShownAndLeavesNothingBehind) {
  std::string console;
  std::mutex mutex;
  runlog::setConsole([&](std::string_view s) {
    std::lock_guard lock(mutex);
    console += s;
    return true;
  });
  {
    Progress hidden;
    hidden.start(std::chrono::steady_clock::now() + std::chrono::seconds(60), false);
    hidden.stop();
  }
  EXPECT_EQ(console, "");
  Progress shown;
  shown.started("ping");
  shown.start(std::chrono::steady_clock::now() + std::chrono::seconds(60), true);
  runlog::consoleLine("digest");
  shown.stop();
  runlog::setConsole(nullptr);
  EXPECT_NE(console.find("running: ping"), std::string::npos) << console;
  EXPECT_NE(console.find("digest\n"), std::string::npos) << console;
  // Every drawing is followed by its erasure: the console ends on an erased line.
  EXPECT_EQ(console.back(), '\r');
}

}  // namespace
}  // namespace vopa::app
