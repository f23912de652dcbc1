// The system's routing, looked up once per question and read in one place per system: which
// interface the system would send an address through, and the default gateway, the router this
// computer hands every packet that no nearer route takes (the first thing to ask when nothing
// beyond the computer answers).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace vopa::platform {

// The interface the system would send a packet to the address (an IPv4 or IPv6 literal) through,
// as its routing decides, VPN rules included; nothing is sent. Whoever needs more of that
// interface (its kind, its counters) finds it by the index, else by the name.
struct RouteInterface {
  // Linux: the interface's name; Windows: its index in decimal (the adapter's name the user sees
  // is in the link table, platform/link.h, under the same index).
  std::string name;
  uint32_t index = 0;
  Error error;  // no route, an address that is not a literal, or a failed system call
};
RouteInterface routeInterface(const std::string& address);

struct Gateway {
  // IPv4 in dotted decimal; empty when there is no default route, or when it has no gateway.
  std::string address;
  // The default route has no gateway address: it goes straight out of an interface, as over PPP
  // (PPPoE) or a VPN's tunnel. It is a route all the same, with no router of its own to ask.
  bool onLink = false;
  Error error;  // the route table could not be read
};

// The IPv4 default route with the lowest metric, from the system's route table.
Gateway defaultGateway();

// The up default routes in the text of Linux's /proc/net/route (a heading line, then one route
// per line with the addresses in hexadecimal as the kernel stores them), in the table's order.
struct DefaultRoute {
  std::string interfaceName;
  std::string gateway;  // IPv4 in dotted decimal; empty when the route has no gateway (on-link)
  uint32_t metric = 0;
};
std::vector<DefaultRoute> defaultRoutesInRouteTable(std::string_view table);

// The default gateway read from the text of Linux's /proc/net/route: the up default route with
// the lowest metric, its gateway or on-link.
Gateway gatewayInRouteTable(std::string_view table);

// One row of Windows' IPv4 route table (GetIpForwardTable), its addresses in the order they
// travel (the first byte is the first number).
struct ForwardRow {
  std::array<uint8_t, 4> destination{}, mask{}, nextHop{};
  uint32_t metric = 0;
};
// The default route with the lowest metric among the rows. Windows gives an on-link route (PPP,
// a VPN adapter) this computer's own address on that interface as its next hop, and Wine does the
// same for a Linux route without a gateway: a next hop that is one of `own` (the computer's
// addresses), or 0.0.0.0, is on-link, never a gateway to ask.
Gateway gatewayInForwardRows(const std::vector<ForwardRow>& rows,
                             const std::vector<std::array<uint8_t, 4>>& own);

}  // namespace vopa::platform
