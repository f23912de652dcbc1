#include "platform/net.h"

#include <gtest/gtest.h>

#include "tests/support/loopback_listener.h"

namespace vopa::platform {
namespace {

using testsupport::LoopbackListener;
using namespace std::chrono_literals;

TEST(ConnectTcp, SucceedsOnlyWhenTheHandshakeCompletesInTime) {
  LoopbackListener holding(LoopbackListener::Mode::Hold);
  LoopbackListener refusing(LoopbackListener::Mode::Refuse);
  LoopbackListener ignoring(LoopbackListener::Mode::Ignore);
  ASSERT_NE(holding.port(), 0);
  ASSERT_NE(refusing.port(), 0);
  ASSERT_NE(ignoring.port(), 0);
  struct Case {
    std::string address;
    uint16_t port;
    std::string error;  // a part of the expected error; empty for success
  } cases[] = {
      {"127.0.0.1", holding.port(), ""},
      {"127.0.0.1", refusing.port(), "connect 127.0.0.1:" + std::to_string(refusing.port())},
      {"127.0.0.1", ignoring.port(), "no connection within 300 ms"},
      {"127.0.0.300", holding.port(), "connect 127.0.0.300:"},
  };
  for (const auto& c : cases) {
    Error err = connectTcp(c.address, c.port, 300ms);
    if (c.error.empty()) {
      EXPECT_EQ(err, "") << c.port;
    } else {
      EXPECT_NE(err.find(c.error), std::string::npos) << c.port << ": " << err;
    }
  }
  // A refusal is told apart from the time limit.
  EXPECT_EQ(connectTcp("127.0.0.1", refusing.port(), 300ms).find("no connection within"),
            std::string::npos);
}

TEST(ResolveHost, LiteralsResolveToThemselves) {
  struct Case {
    std::string host;
    std::vector<RawAddress> addresses;
  } cases[] = {
      {"127.0.0.1", {RawAddress{127, 0, 0, 1}}},
      {"::1", {RawAddress{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}},
  };
  for (const auto& c : cases) {
    Resolved r = resolveHost(c.host);
    EXPECT_EQ(r.error, "") << c.host;
    EXPECT_EQ(r.addresses, c.addresses) << c.host;
  }
}

}  // namespace
}  // namespace vopa::platform
