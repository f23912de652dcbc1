// ICMP echoes to this computer's own loopback address, on both systems.
#include "platform/icmp.h"

#include <gtest/gtest.h>

#include <set>

namespace vopa::platform {
namespace {

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in, which
// has to be the test body itself.
#define OPEN_PROBER(name)                                                     \
  OpenedProber name = openEchoProber();                                       \
  if (!name.prober) GTEST_SKIP() << "echoes cannot be sent: " << name.error

TEST(Icmp, LoopbackAnswersManyEchoesInFlight) {
  OPEN_PROBER(opened);
  EchoProber& prober = *opened.prober;
  constexpr uint64_t kCount = 8;
  for (uint64_t tag = 1; tag <= kCount; ++tag) {
    EchoRequest r;
    r.target = "127.0.0.1";
    // Time-to-live runs from 1 to 8; even 1 is enough, as no router lies on the way to loopback to
    // use it up.
    r.ttl = static_cast<int>(tag);
    r.payload = 56 + tag;
    r.limit = std::chrono::seconds(5);
    prober.send(tag, r);
  }
  std::set<uint64_t> seen;
  // Pending also counts outcomes not yet collected, so the loop ends only after every tag is
  // handed over, at the latest once the five-second limits pass.
  while (prober.pending() > 0) {
    for (const EchoResult& r : prober.collect(std::chrono::milliseconds(100))) {
      EXPECT_EQ(r.outcome, EchoOutcome::Reply) << outcomeName(r.outcome) << " " << r.error;
      EXPECT_EQ(r.from, "127.0.0.1");
      EXPECT_GT(r.rtt.count(), 0);
      EXPECT_TRUE(seen.insert(r.tag).second) << "tag " << r.tag << " twice";
    }
  }
  EXPECT_EQ(seen.size(), kCount);
}

TEST(Icmp, AFullSizedEchoWithDontFragmentPassesLoopback) {
  OPEN_PROBER(opened);
  EchoRequest r;
  r.target = "127.0.0.1";
  // 1472 bytes of payload, 8 of ICMP header and 20 of IP header make a 1500-byte packet.
  r.payload = 1500 - 28;
  r.dontFragment = true;
  r.limit = std::chrono::seconds(5);
  EchoResult result = sendEcho(*opened.prober, r);
  EXPECT_EQ(result.outcome, EchoOutcome::Reply) << outcomeName(result.outcome) << " " << result.error;
}

TEST(Icmp, ATargetThatIsNoAddressFailsWithoutSending) {
  OPEN_PROBER(opened);
  EchoRequest r;
  // The failure still arrives through collect under the probe's tag, which is what ends sendEcho's
  // loop.
  r.target = "game.example";
  EchoResult result = sendEcho(*opened.prober, r);
  EXPECT_EQ(result.outcome, EchoOutcome::Error);
  EXPECT_NE(result.error.find("game.example is not an IPv4 address"), std::string::npos)
      << result.error;
}

TEST(Icmp, ACancelledEchoEndsAtOnce) {
  OPEN_PROBER(opened);
  EchoRequest r;
  r.target = "127.0.0.1";
  // Set beforehand: sendEcho sends first but reads the flag before its first collect, so even a
  // reply already waiting cannot win.
  std::atomic<bool> cancel{true};
  EchoResult result = sendEcho(*opened.prober, r, &cancel);
  EXPECT_EQ(result.outcome, EchoOutcome::Error);
  EXPECT_EQ(result.error, "the probe was cancelled");
}

}  // namespace
}  // namespace vopa::platform
