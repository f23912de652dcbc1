// The Windows build's handshake series under Wine against a server outside Wine.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/loopback_listener.h"
#include "tests/support/windows_tests.h"

namespace vopa::server {
namespace {

// This program's listener accepts and resets each connection at once, sooner than Wine reports
// the handshake to the Windows build in many of the attempts: each was made all the same.
TEST(LatencySeries, UnderWineAServerThatResetsSoonerThanWineLooksCountsAsSuccess) {
  testsupport::LoopbackListener resetting(testsupport::LoopbackListener::Mode::Reset);
  ASSERT_NE(resetting.port(), 0);
  testsupport::WindowsTestRun run = testsupport::runWindowsTests(
      "LatencySeries.AServerThatAcceptsAndResetsAtOnceCountsAsSuccess",
      "VOPA_RESET_PORT=" + std::to_string(resetting.port()));
  std::system(("rm -rf " + testsupport::windowsTestPrefix()).c_str());
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace vopa::server
