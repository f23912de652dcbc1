/*
 * Runs gatewayInRouteTable over small made-up tables, so no case depends on the routes of the
 * computer running the test.
 */
#include "platform/route.h"

#include <gtest/gtest.h>

namespace vopa::platform {
namespace {

// The parser drops the first line unread, so without this heading each case would lose its first
// route.
constexpr const char* kHeading =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(RouteTable, FindsTheDefaultGatewayWithTheLowestMetric) {
  const struct {
    const char* name;
    std::string routes;
    std::string gateway;
  } cases[] = {
      {"one default route", "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                            "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       "192.168.1.1"},
      {"the lower metric wins",
       "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "192.168.1.1"},
      {"a route that is down does not count",
       "eth0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", ""},
      {"a default route without a gateway (a point-to-point link)",
       "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
      {"only the local network", "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       ""},
      {"no routes", "", ""},
  };
  // The metric case lists 600 before 100, so taking the first match would fail it. Flags 0002 lack
  // the up bit and 0001 the gateway bit, so those routes give an empty result.
  for (const auto& c : cases) {
    EXPECT_EQ(gatewayInRouteTable(kHeading + c.routes), c.gateway) << c.name;
  }
}

}  // namespace
}  // namespace vopa::platform
