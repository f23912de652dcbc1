// The Windows build's handshake series in the Linux SYN-loss lab: SynLab.WindowsBuildUnderWine
// runs this program under Wine inside the player's namespace, with the lab's server in the
// environment. Wine has no SIO_TCP_INFO, so the build reads its lost first packets from the
// handshake times' steps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "server/latency_lab_test.h"

namespace vopa::server {
namespace {

TEST(SynLabWine, LostFirstPacketsReadAsLoss) {
  const char* target = std::getenv("VOPA_SYN_LAB_TARGET");
  const char* port = std::getenv("VOPA_SYN_LAB_PORT");
  if (!target || !*target || !port)
    GTEST_SKIP() << "runs only inside the Linux SYN-loss lab (SynLab.WindowsBuildUnderWine)";
  LatencySeries series({target}, std::atoi(port), synLabSchedule());
  series.start();
  series.waitForEnd();
  const LatencyFacts f = series.results().at(0);
  std::printf("%s", synLabLine(f).c_str());
  expectLossNotSlowness(f);
  // Where the system gives no count, every connected attempt's count is read from its time.
  EXPECT_EQ(f.synResendsEstimated, f.successes);
}

}  // namespace
}  // namespace vopa::server
