#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/net.h"

namespace vopa::platform {
namespace {

using namespace std::chrono_literals;

// A network namespace of a thread's own has no interface up and no route, so a connection to
// any address outside it is unreachable at once and nothing leaves the machine.
TEST(ConnectTcpTimedWithoutRoutes, IsUnreachable) {
  ConnectAttempt attempt;
  int unshareError = 0;
  std::thread inside([&] {
    // The network namespace belongs to the thread, so the rest of the process never sees it;
    // it goes away with the thread.
    if (unshare(CLONE_NEWNET) != 0) {
      unshareError = errno;
      return;
    }
    attempt = connectTcpTimed("192.0.2.1", 64717, 300ms);
  });
  inside.join();
  if (unshareError != 0)
    GTEST_SKIP() << "a network namespace needs root: unshare: " << std::strerror(unshareError);
  EXPECT_EQ(attempt.outcome, ConnectOutcome::Unreachable) << attempt.error;
  EXPECT_NE(attempt.error.find("connect 192.0.2.1:64717: "), std::string::npos) << attempt.error;
}

}  // namespace
}  // namespace vopa::platform
