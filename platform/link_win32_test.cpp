/*
 * Checks how Windows adapter records turn into link kinds and interface table entries. Two of the
 * tests need nothing from the system: one passes type codes straight to adapterKind, the other
 * builds a chain of adapter structures by hand and runs it through linksOf together with a map of
 * Wi-Fi figures. The builder owns the structures and the addresses they point to, so it has to
 * outlive each call that walks the chain. The last test reads the real machine through readLinks
 * and compares the result with what routeInterface reports.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "platform/link.h"
#include "platform/link_win32_detail.h"
#include "platform/route.h"
#include "platform/win32.h"

namespace vopa::platform::linkdetail {
namespace {

// The mobile case writes 243 out because the constant for it sits in an unnamed namespace of
// link_win32.cpp. The case's name is printed on a mismatch, since the loop gives each failure the
// same source line.
TEST(WindowsLink, KindFromTheInterfaceType) {
  struct Case {
    const char* name;
    ULONG ifType;
    TUNNEL_TYPE tunnel;
    LinkKind kind;
  } cases[] = {
      {"network card", IF_TYPE_ETHERNET_CSMACD, TUNNEL_TYPE_NONE, LinkKind::Ethernet},
      {"wifi", IF_TYPE_IEEE80211, TUNNEL_TYPE_NONE, LinkKind::Wifi},
      {"mobile broadband", 243, TUNNEL_TYPE_NONE, LinkKind::Mobile},
      {"WireGuard's adapter", IF_TYPE_PROP_VIRTUAL, TUNNEL_TYPE_NONE, LinkKind::Tunnel},
      {"dial-up VPN", IF_TYPE_PPP, TUNNEL_TYPE_NONE, LinkKind::Tunnel},
      {"Teredo", IF_TYPE_TUNNEL, TUNNEL_TYPE_TEREDO, LinkKind::Tunnel},
      {"anything else", IF_TYPE_ISO88025_TOKENRING, TUNNEL_TYPE_NONE, LinkKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(adapterKind(c.ifType, c.tunnel), c.kind) << c.name;
}

// Adapters as GetAdaptersAddresses chains them, built by hand.
class Adapters {
 public:
  // Keeps the two text pointers without copying them, so callers pass literals or other text that
  // outlives the list. The returned reference stays good after further calls.
  IP_ADAPTER_ADDRESSES& add(const wchar_t* friendly, const char* name, ULONG ifType, bool up) {
    IP_ADAPTER_ADDRESSES& a = adapters_.emplace_back();
    std::memset(&a, 0, sizeof a);
    a.FriendlyName = const_cast<wchar_t*>(friendly);
    a.AdapterName = const_cast<char*>(name);
    a.IfType = ifType;
    // The new element is already counted, so the first adapter gets 11, the second 12: distinct
    // and never zero, which linksOf would take as a cue to use the IPv6 index.
    a.IfIndex = static_cast<DWORD>(adapters_.size() + 10);
    a.OperStatus = up ? IfOperStatusUp : IfOperStatusDown;
    a.TunnelType = TUNNEL_TYPE_NONE;
    a.TransmitLinkSpeed = a.ReceiveLinkSpeed = ~ULONG64(0);
    // Size minus two is the element before the new one; the new one's own Next is null from the
    // memset, which ends the chain.
    if (adapters_.size() > 1) adapters_[adapters_.size() - 2].Next = &a;
    return a;
  }
  // One sockaddr_in6 is large enough for either family. The length returned is that of the IPv6
  // form even for IPv4, which linksOf tolerates because it picks the bytes by family alone.
  SOCKET_ADDRESS address(const char* text) {
    sockaddr_in6& s = addresses_.emplace_back();
    std::memset(&s, 0, sizeof s);
    if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in&>(s).sin_addr) == 1) {
      s.sin6_family = AF_INET;
    } else {
      s.sin6_family = AF_INET6;
      inet_pton(AF_INET6, text, &s.sin6_addr);
    }
    return {reinterpret_cast<sockaddr*>(&s), static_cast<INT>(sizeof s)};
  }
  void gateway(IP_ADAPTER_ADDRESSES& a, const char* text) {
    prepend(gateways_, a.FirstGatewayAddress, text);
  }
  void unicast(IP_ADAPTER_ADDRESSES& a, const char* text) {
    prepend(unicast_, a.FirstUnicastAddress, text);
  }
  // Appends, unlike the other two lists, because linksOf keeps the order of DNS servers and the
  // test compares it.
  void dns(IP_ADAPTER_ADDRESSES& a, const char* text) {
    IP_ADAPTER_DNS_SERVER_ADDRESS& d = dns_.emplace_back();
    std::memset(&d, 0, sizeof d);
    d.Address = address(text);
    // Walks the links themselves, so an empty list needs no special case: the link to fill is then
    // the adapter's head pointer.
    IP_ADAPTER_DNS_SERVER_ADDRESS** last = &a.FirstDnsServerAddress;
    while (*last) last = &(*last)->Next;
    *last = &d;
  }
  // Needs at least one added adapter, as front() on an empty deque is undefined.
  const IP_ADAPTER_ADDRESSES* first() const { return &adapters_.front(); }

 private:
  // A new entry of one of an adapter's address lists, kept in `store`, at the list's head.
  template <typename Entry>
  void prepend(std::deque<Entry>& store, Entry*& head, const char* text) {
    Entry& e = store.emplace_back();
    std::memset(&e, 0, sizeof e);
    e.Address = address(text);
    e.Next = head;
    head = &e;
  }

  std::deque<IP_ADAPTER_ADDRESSES> adapters_;  // a deque keeps every element where it is
  // The entries' SOCKET_ADDRESS values point in here, so a copy of the whole object would still
  // refer to the original's storage.
  std::deque<sockaddr_in6> addresses_;
  std::deque<IP_ADAPTER_GATEWAY_ADDRESS_LH> gateways_;
  std::deque<IP_ADAPTER_UNICAST_ADDRESS> unicast_;
  std::deque<IP_ADAPTER_DNS_SERVER_ADDRESS> dns_;
};

TEST(WindowsLink, AdaptersBecomeTheInterfaceTable) {
  Adapters list;
  list.add(L"Loopback Pseudo-Interface 1", "{00000000-0000-0000-0000-000000000001}",
           IF_TYPE_SOFTWARE_LOOPBACK, true);
  IP_ADAPTER_ADDRESSES& wifi =
      list.add(L"Wi-Fi", "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", IF_TYPE_IEEE80211, true);
  wifi.TransmitLinkSpeed = 866700000;
  wifi.ReceiveLinkSpeed = 780000000;
  wifi.Mtu = 1500;
  list.gateway(wifi, "fe80::1");
  list.gateway(wifi, "192.168.1.1");  // listed first: the IPv4 one is taken either way
  list.dns(wifi, "192.168.1.1");
  list.dns(wifi, "2001:db8::53");
  IP_ADAPTER_ADDRESSES& cable = list.add(L"Ethernet 2", "{11111111-2222-3333-4444-555555555555}",
                                         IF_TYPE_ETHERNET_CSMACD, false);
  cable.Mtu = 1500;
  IP_ADAPTER_ADDRESSES& vpn =
      list.add(L"WireGuard \u96a7\u9053", "{AAAAAAAA-0000-0000-0000-000000000000}",
               IF_TYPE_PROP_VIRTUAL, true);
  vpn.Mtu = 1420;
  vpn.TransmitLinkSpeed = vpn.ReceiveLinkSpeed = 100000000000ull;
  // An on-link default route: the adapter's own address given as its next hop is no gateway.
  list.unicast(vpn, "10.64.3.7");
  // The address is also in the adapter's unicast list, so linksOf skips it and the gateway stays
  // empty.
  list.gateway(vpn, "10.64.3.7");

  WifiLink signal{-61, 78, 36, "", 866700000};
  LinkTable t = linksOf(list.first(), {{"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", signal}});
  // Stops the test on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(t.interfaces.size(), 4u);
  EXPECT_TRUE(t.interfaces[0].loopback);
  EXPECT_EQ(t.interfaces[0].kind, LinkKind::Virtual);
  const InterfaceLink &w = t.interfaces[1], &c = t.interfaces[2], &v = t.interfaces[3];
  EXPECT_FALSE(w.loopback);
  EXPECT_EQ(w.name, "Wi-Fi");
  EXPECT_EQ(w.index, wifi.IfIndex);
  EXPECT_EQ(w.kind, LinkKind::Wifi);
  EXPECT_TRUE(w.active);
  EXPECT_EQ(w.speedBps, 780000000ull);  // the slower direction
  EXPECT_EQ(w.mtu, 1500);
  EXPECT_EQ(w.gateway, "192.168.1.1");
  EXPECT_EQ(w.dnsServers, (std::vector<std::string>{"192.168.1.1", "2001:db8::53"}));
  EXPECT_EQ(w.wifi, signal);  // matched by the adapter's name whatever its case
  EXPECT_EQ(c.kind, LinkKind::Ethernet);
  EXPECT_FALSE(c.active);
  EXPECT_FALSE(c.speedBps);  // all ones: not known
  EXPECT_EQ(c.gateway, "");
  EXPECT_FALSE(c.wifi);
  // The adapter's UTF-16 name arrives as UTF-8: U+96A7 becomes E9 9A A7 and U+9053 becomes E9 81
  // 93.
  EXPECT_EQ(v.name, "WireGuard \xe9\x9a\xa7\xe9\x81\x93");
  EXPECT_EQ(v.kind, LinkKind::Tunnel);
  EXPECT_EQ(v.mtu, 1420);
  EXPECT_EQ(v.gateway, "");

  // A Wi-Fi adapter the WLAN service did not describe (no service, as under Wine) has no figures.
  LinkTable bare = linksOf(list.first(), {});
  // Present but with default figures, unlike the cable adapter above, whose wifi holds no value at
  // all.
  EXPECT_EQ(bare.interfaces[1].wifi, WifiLink{});
}

// The system's own answers: whatever it has, the route's interface is one of the listed ones.
TEST(WindowsLink, TheRouteInterfaceIsOneOfTheSystemsAdapters) {
  LinkTable t = readLinks();
  ASSERT_EQ(t.error, "");
  RouteInterface r = routeInterface("192.0.2.1");
  // A machine without a route leaves nothing to compare, so the test is skipped instead of failed.
  if (!r.error.empty()) GTEST_SKIP() << "no route on this system: " << r.error;
  bool listed = false;
  for (const auto& i : t.interfaces) listed = listed || i.index == r.index;
  EXPECT_TRUE(listed) << r.name << " " << r.index;
}

}  // namespace
}  // namespace vopa::platform::linkdetail
