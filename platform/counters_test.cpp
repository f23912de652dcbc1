#include "platform/counters.h"

#include <gtest/gtest.h>

namespace vopa::platform {
namespace {

// /proc/net/dev as Linux 6.1 writes it (the second header line shortened).
constexpr const char* kProcNetDev =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs\n"
    "    lo:    1234      12    0    0    0     0          0         0     1234      12    0    0    0     0       0          0\n"
    "  eth0: 98765432  65432    1    2    0     0          0        17 12345678  23456    0    0    0     0       0          0\n"
    "veth-a1:5 1 0 0 0 0 0 0 7 2 0 0 0 0 0 0\n"
    "  bad0: 12 x\n";

// Expected values stand in the struct's order, bytes in, bytes out, packets in, packets out, which
// are columns 0, 8, 1 and 9 of a line. For bad0 the parser reads 12, then stops at the x and
// returns nothing instead of partial counters.
TEST(ProcNetDev, ReadsTheNamedInterfacesBytesAndPacketsEachWay) {
  struct Case {
    const char* name;
    std::optional<InterfaceCounters> expected;
  } cases[] = {
      {"eth0", InterfaceCounters{98765432, 12345678, 65432, 23456}},
      {"lo", InterfaceCounters{1234, 1234, 12, 12}},
      {"veth-a1", InterfaceCounters{5, 7, 1, 2}},  // a long name leaves no blank after the colon
      {"eth", std::nullopt},                       // a prefix of a name is not the name
      {"bad0", std::nullopt},                      // a line cut short
      {"face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs",
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseProcNetDev(kProcNetDev, c.name), c.expected) << c.name;
  }
}

// The route's interface, as the routing names it on each system, is one whose counters can be read.
TEST(RouteCounters, TheLoopbackRoutesInterfaceHasCountersToRead) {
  RouteInterface route = routeInterface("127.0.0.1");
  ASSERT_EQ(route.error, "");
  EXPECT_FALSE(route.name.empty());
  EXPECT_EQ(readCounters(route).error, "");
}

}  // namespace
}  // namespace vopa::platform
