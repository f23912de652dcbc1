/*
 * Checks linkFactsOf against a table of interfaces built in memory, so no real network, privileges
 * or system files are involved. Each test passes a target, a route lookup's result and a table,
 * then compares the facts that come back: the interface chosen, its details, the other active ones
 * and the error text. The first two tests share one table, so a change to it shifts their expected
 * names and counts.
 */
#include "link/link.h"

#include <gtest/gtest.h>

namespace vopa::link {
namespace {

using platform::InterfaceLink;
using platform::LinkTable;
using platform::RouteInterface;

// Five interfaces whose differences the tests rely on: only eth1 is down, only lo is loopback,
// only wlan0 has Wi-Fi details and only wg0 has a DNS server of its own. The initializers are
// positional: the two booleans are up, then loopback.
LinkTable table() {
  LinkTable t;
  InterfaceLink lo{"lo", 1, platform::LinkKind::Virtual, true, true, {}, 65536, "", {}, {}};
  InterfaceLink eth{"eth0",        2,    platform::LinkKind::Ethernet, true, false,
                    1000000000ull, 1500, "192.168.1.1",      {},   {}};
  InterfaceLink wifi{
      "wlan0", 3,    platform::LinkKind::Wifi, true, false,
      {},      1500, "10.0.0.1",     {},   platform::WifiLink{-61, 78, 36, "5 GHz", 866700000ull}};
  InterfaceLink down{"eth1", 4, platform::LinkKind::Ethernet, false, false, {}, 1500, "", {}, {}};
  InterfaceLink vpn{"wg0", 5, platform::LinkKind::Tunnel, true, false, {}, 1420, "", {"10.64.0.1"}, {}};
  t.interfaces = {lo, eth, wifi, down, vpn};
  t.dnsServers = {"192.168.1.1"};
  return t;
}

std::vector<std::string> namesOf(const std::vector<OtherInterface>& others) {
  std::vector<std::string> names;
  for (const auto& o : others) names.push_back(o.name);
  return names;
}

TEST(LinkFacts, TheRouteInterfaceByIndexAndTheOtherActiveOnes) {
  LinkFacts f = linkFactsOf("203.0.113.10", RouteInterface{"wlan0", 3, ""}, table());
  EXPECT_EQ(f.target, "203.0.113.10");
  EXPECT_EQ(f.interfaceName, "wlan0");
  EXPECT_EQ(f.kind, LinkKind::Wifi);
  EXPECT_EQ(f.mtu, 1500);
  EXPECT_EQ(f.gateway, "10.0.0.1");
  EXPECT_EQ(f.dnsServers, std::vector<std::string>{"192.168.1.1"});  // the system's
  // Fatal on failure, because the next line dereferences the optional.
  ASSERT_TRUE(f.wifi);
  EXPECT_EQ(f.wifi->signalDbm, -61);
  EXPECT_TRUE(f.error.empty());
  // eth1 is down, and loopback carries no one's game.
  EXPECT_EQ(namesOf(f.others), (std::vector<std::string>{"eth0", "wg0"}));
  EXPECT_EQ(f.others[0].kind, LinkKind::Ethernet);
  EXPECT_EQ(f.others[0].speedBps, 1000000000ull);
}

TEST(LinkFacts, HowTheRouteInterfaceIsFoundOrWhyNot) {
  struct Case {
    const char* name;
    std::string target;
    RouteInterface route;
    std::string interfaceName, error;
    // Active, non-loopback interfaces besides the chosen one: eth0, wlan0 and wg0 make 3, and
    // choosing one of them leaves 2.
    size_t others;
  } cases[] = {
      {"by index", "198.51.100.7", {"VPN", 5, ""}, "wg0", "", 2},
      {"by name where the system gave no index", "198.51.100.7", {"eth0", 0, ""}, "eth0", "", 2},
      {"no route",
       "198.51.100.7",
       {"", 0, "route to 198.51.100.7: Network is unreachable"},
       "",
       "route to 198.51.100.7: Network is unreachable",
       3},
      {"no address", "", {}, "", "no address of the game server to look the route up for", 3},
      {"not in the list",
       "198.51.100.7",
       {"tun9", 9, ""},
       "tun9",
       "the interface tun9 is not in the system's list",
       3},
      {"loopback", "127.0.0.1", {"lo", 1, ""}, "lo", "", 3},
  };
  for (const auto& c : cases) {
    LinkFacts f = linkFactsOf(c.target, c.route, table());
    EXPECT_EQ(f.interfaceName, c.interfaceName) << c.name;
    EXPECT_EQ(f.error, c.error) << c.name;
    EXPECT_EQ(f.others.size(), c.others) << c.name;
  }
  // An adapter's own DNS servers (Windows) come before the system's.
  LinkFacts vpn = linkFactsOf("198.51.100.7", {"wg0", 5, ""}, table());
  EXPECT_EQ(vpn.dnsServers, std::vector<std::string>{"10.64.0.1"});
  EXPECT_FALSE(vpn.wifi);
}

// The link's own kinds mirror the system's one for one, so the floors above never see the
// platform's types.
TEST(LinkFacts, EachKindTheSystemGivesArrivesAsTheLinksOwn) {
  using P = platform::LinkKind;
  const std::pair<P, const char*> cases[] = {{P::Ethernet, "ethernet"}, {P::Wifi, "wifi"},
                                             {P::Mobile, "mobile"},     {P::Tunnel, "tunnel"},
                                             {P::Virtual, "virtual"},   {P::Other, "other"}};
  for (const auto& [kind, text] : cases) {
    LinkTable t;
    // A single interface matched by index 7, so the kind can come from nowhere else.
    t.interfaces = {InterfaceLink{"if0", 7, kind, true, false, {}, 1500, "", {}, {}}};
    LinkFacts f = linkFactsOf("198.51.100.7", {"if0", 7, ""}, t);
    EXPECT_STREQ(toText(f.kind), text);
  }
}

}  // namespace
}  // namespace vopa::link
