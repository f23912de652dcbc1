/*
 * Checks how a default gateway is chosen, from route tables written out as text or as rows, so the
 * outcome does not depend on the machine's own routes. The Linux form goes through
 * gatewayInRouteTable and defaultRoutesInRouteTable, the Windows form through
 * gatewayInForwardRows. One more test covers routeInterface's refusal of a host name.
 */
#include "platform/route.h"

#include <gtest/gtest.h>

namespace vopa::platform {
namespace {

// Stands before the rows in every Linux table below, even the one without routes, so it must never
// be taken for a route itself.
constexpr const char* kHeading =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(RouteTable, FindsTheDefaultGatewayWithTheLowestMetric) {
  // Addresses are hexadecimal with their bytes reversed: 0101A8C0 read from its end is C0 A8 01
  // 01, or 192.168.1.1. In the flags, bit 1 means the route is up and bit 2 that it has a gateway,
  // so 0003 is a usable router, 0001 an on-link route and 0002 a route that is down.
  const struct {
    const char* name;
    std::string routes;
    std::string gateway;
    bool onLink = false;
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
       "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", "", true},
      {"an on-link default route before one through a router",
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
       "tun0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n",
       "", true},
      {"only the local network", "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       ""},
      {"no routes", "", ""},
  };
  for (const auto& c : cases) {
    Gateway g = gatewayInRouteTable(kHeading + c.routes);
    EXPECT_EQ(g.address, c.gateway) << c.name;
    EXPECT_EQ(g.onLink, c.onLink) << c.name;
  }
}

TEST(RouteTable, TheUpDefaultRoutesOfEachInterfaceInTheTablesOrder) {
  // The last row has too few fields and no numbers; it must be skipped without spoiling the rows
  // before it.
  const std::string table = std::string(kHeading) +
                            "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                            "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
                            "eth1\t00000000\t010010AC\t0002\t0\t0\t50\t00000000\t0\t0\t0\n"
                            "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
                            "eth0\tnot\ta\troute\n";
  auto routes = defaultRoutesInRouteTable(table);
  // An assertion that ends the test, because the lines below index both entries.
  ASSERT_EQ(routes.size(), 2u);  // the local network and the route that is down are no default
  EXPECT_EQ(routes[0].interfaceName, "eth0");
  EXPECT_EQ(routes[0].gateway, "192.168.1.1");
  EXPECT_EQ(routes[0].metric, 100u);
  // ppp0 comes second although its metric 0 is lower than eth0's 100: the list is not sorted by
  // metric.
  EXPECT_EQ(routes[1].interfaceName, "ppp0");
  EXPECT_EQ(routes[1].gateway, "");  // on-link
}

TEST(RouteInterface, RefusesWhatIsNotAnAddress) {
  // The name is refused, not resolved, before the system is asked for a route.
  RouteInterface r = routeInterface("game.example");
  EXPECT_TRUE(r.name.empty());
  EXPECT_EQ(r.error, "route to game.example: not an IP address");
}

// Windows' table gives an on-link default route (PPP, a VPN adapter; Wine, a Linux route without
// a gateway) this computer's own address as its next hop: that is no router to ask.
TEST(RouteTable, WindowsOwnAddressAsNextHopIsOnLink) {
  using A = std::array<uint8_t, 4>;
  // All zeros serve three ways in a row: as destination and mask they make it a default route, as
  // next hop they mean there is none.
  const A any{}, home{192, 168, 1, 1}, own{10, 64, 3, 7}, router{10, 64, 0, 1};
  const std::vector<A> ownAddresses = {{127, 0, 0, 1}, own};
  // Each row is destination, mask, next hop and metric. With metrics 50 for the router and 5 for
  // the computer's own address, the second wins and the answer is on-link with no gateway address.
  const struct {
    const char* name;
    std::vector<ForwardRow> rows;
    std::string gateway;
    bool onLink;
  } cases[] = {
      {"through a router", {{any, any, home, 25}, {{192, 168, 1, 0}, {255, 255, 255, 0}, own, 25}},
       "192.168.1.1", false},
      {"the computer's own address as next hop", {{any, any, own, 10}}, "", true},
      {"no next hop at all", {{any, any, any, 10}}, "", true},
      {"the lower metric wins", {{any, any, router, 50}, {any, any, own, 5}}, "", true},
      {"a router of lower metric than the tunnel", {{any, any, router, 5}, {any, any, own, 50}},
       "10.64.0.1", false},
      {"no default route", {{{192, 168, 1, 0}, {255, 255, 255, 0}, own, 25}}, "", false},
  };
  for (const auto& c : cases) {
    Gateway g = gatewayInForwardRows(c.rows, ownAddresses);
    EXPECT_EQ(g.address, c.gateway) << c.name;
    EXPECT_EQ(g.onLink, c.onLink) << c.name;
  }
}

}  // namespace
}  // namespace vopa::platform
