#include "platform/net.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/loopback_listener.h"

namespace vopa::platform {
namespace {

using testsupport::LoopbackListener;
using namespace std::chrono_literals;

// A port that accepts, one that refuses and one whose handshake never completes.
class LoopbackPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(holding.port(), 0);
    ASSERT_NE(refusing.port(), 0);
    ASSERT_NE(ignoring.port(), 0);
  }
  LoopbackListener holding{LoopbackListener::Mode::Hold};
  LoopbackListener refusing{LoopbackListener::Mode::Refuse};
  LoopbackListener ignoring{LoopbackListener::Mode::Ignore};
};
using ConnectTcp = LoopbackPorts;
using ConnectTcpTimed = LoopbackPorts;

TEST_F(ConnectTcp, SucceedsOnlyWhenTheHandshakeCompletesInTime) {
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
    Error err = connectTcpTimed(c.address, c.port, 300ms).error;
    if (c.error.empty()) {
      EXPECT_EQ(err, "") << c.port;
    } else {
      EXPECT_NE(err.find(c.error), std::string::npos) << c.port << ": " << err;
    }
  }
  // A refusal is told apart from the time limit.
  EXPECT_EQ(connectTcpTimed("127.0.0.1", refusing.port(), 300ms).error.find("no connection within"),
            std::string::npos);
}

TEST_F(ConnectTcpTimed, ClassifiesTheOutcomeAndKeepsTheLocalPort) {
  struct Case {
    std::string address;
    uint16_t port;
    ConnectOutcome outcome;
    bool socket;  // whether a socket was made, so a local port and a time exist
  } cases[] = {
      {"127.0.0.1", holding.port(), ConnectOutcome::Connected, true},
      {"127.0.0.1", refusing.port(), ConnectOutcome::Refused, true},
      {"127.0.0.1", ignoring.port(), ConnectOutcome::TimedOut, true},
      {"127.0.0.300", holding.port(), ConnectOutcome::Other, false},
      // Without the NUL check the system would connect to 127.0.0.1 and succeed.
      {std::string("127.0.0.1\0x", 11), holding.port(), ConnectOutcome::Other, false},
  };
  for (const auto& c : cases) {
    ConnectAttempt a = connectTcpTimed(c.address, c.port, 300ms);
    EXPECT_EQ(a.outcome, c.outcome) << c.address << ":" << c.port << " " << a.error;
    EXPECT_EQ(a.error.empty(), c.outcome == ConnectOutcome::Connected) << a.error;
    EXPECT_EQ(a.localPort != 0, c.socket) << c.address << ":" << c.port;
    EXPECT_EQ(a.elapsed > 0ns, c.socket) << c.address << ":" << c.port;
    if (c.socket) {
      EXPECT_NE(a.localPort, c.port);
    }
    // The address the connection left from, where the system chose one.
    if (c.outcome == ConnectOutcome::Connected) {
      EXPECT_EQ(a.localAddress, "127.0.0.1");
    }
    // Loopback loses nothing: where the system counts resent SYNs (not Wine) it counts none, and
    // an attempt that did not connect has no count.
    if (a.synResends) {
      EXPECT_EQ(c.outcome, ConnectOutcome::Connected);
      EXPECT_EQ(*a.synResends, 0);
    }
#ifndef _WIN32
    EXPECT_EQ(a.synResends.has_value(), c.outcome == ConnectOutcome::Connected);
#endif
    if (!c.socket) {
      EXPECT_EQ(a.localAddress, "");
    }
  }
  // The target in an error shows what was asked for, with the NUL visible.
  EXPECT_EQ(connectTcpTimed(std::string("127.0.0.1\0x", 11), holding.port(), 300ms)
                .error.rfind("connect 127.0.0.1\\x00x:" + std::to_string(holding.port()) + ": ", 0),
            0u);
}

TEST_F(ConnectTcpTimed, CancelEndsTheAttempt) {
  // Raised before: no attempt at all.
  std::atomic<bool> raisedBefore{true};
  ConnectAttempt before = connectTcpTimed("127.0.0.1", ignoring.port(), 20s, &raisedBefore);
  EXPECT_EQ(before.outcome, ConnectOutcome::Cancelled);
  EXPECT_EQ(before.localPort, 0);
  EXPECT_NE(before.error.find("cancelled"), std::string::npos) << before.error;
  // Raised while the handshake is pending: the attempt ends as cancelled, long before the
  // limit would have made it a time-out.
  std::atomic<bool> cancel{false};
  std::thread raiser([&cancel] {
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  ConnectAttempt during = connectTcpTimed("127.0.0.1", ignoring.port(), 20s, &cancel);
  raiser.join();
  EXPECT_EQ(during.outcome, ConnectOutcome::Cancelled) << during.error;
}

TEST(HostNameProblem, AcceptsNamesAndLiteralsOnly) {
  struct Case {
    std::string host;
    std::string problem;  // a part of the expected problem; empty when the host is accepted
  } cases[] = {
      {"game.example.com", ""},
      {"a-b_c.D9", ""},
      {"10.20.30.40", ""},
      {"::ffff:192.0.2.7", ""},
      {"fe80::1%eth0", ""},
      {"b\xc3\xbc"
       "cher.example",
       ""},  // an internationalised name
      {std::string("127.0.0.1\0evil.example", 22), "it holds \"\\x00\" at byte 10"},
      {"game.example.com\x1b]0;owned\x07", "it holds \"\\x1b\" at byte 17"},
      {"a b", "it holds \" \" at byte 2"},
      {"a\tb", "it holds \"\\x09\" at byte 2"},
      {"a\x7f", "it holds \"\\x7f\" at byte 2"},
      {"a\xc2\x85z", "it holds \"\\xc2\\x85\" at byte 2"},  // a C1 control
      {"a\xff", "it is not UTF-8 text"},
      {"a/b", "it holds \"/\" at byte 2"},
      {"user@host", "it holds \"@\" at byte 5"},
      {"a\\b", "it holds \"\\\\\" at byte 2"},
  };
  for (const auto& c : cases) {
    Error problem = hostNameProblem(c.host);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "") << c.host;
    } else {
      EXPECT_EQ(problem.rfind("the host name is not valid: ", 0), 0u) << problem;
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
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

TEST(ResolveHost, AnImpossibleNameFailsWithItsControlCharactersVisible) {
  // The resolver would see only "127.0.0.1" and answer for a host other than the one named.
  Resolved r = resolveHost(std::string("127.0.0.1\0evil.example\x1b[2J", 26));
  EXPECT_TRUE(r.addresses.empty());
  EXPECT_EQ(r.error,
            "lookup 127.0.0.1\\x00evil.example\\x1b[2J: the host name is not valid: it holds "
            "\"\\x00\" at byte 10");
}

TEST(AddressText, BothFamilies) {
  struct Case {
    RawAddress address;
    std::string text;
  } cases[] = {
      {{10, 20, 30, 40}, "10.20.30.40"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2a}, "2001:db8::2a"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 7}, "::ffff:192.0.2.7"},
      {{1, 2, 3}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(addressText(c.address), c.text);
  // Read back, every text that names an address gives its bytes.
  for (const auto& c : cases) {
    if (c.text.empty()) continue;
    EXPECT_EQ(parseAddress(c.text), c.address) << c.text;
  }
}

TEST(ParseAddress, OnlyLiterals) {
  EXPECT_EQ(parseAddress("2001:DB8:0:0::2A"), parseAddress("2001:db8::2a"));
  for (const char* text : {"", "example.com", "10.20.30", "[::1]", "1.2.3.4:80", "::g"})
    EXPECT_TRUE(parseAddress(text).empty()) << text;
}

}  // namespace
}  // namespace vopa::platform
