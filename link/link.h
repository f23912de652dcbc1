// The local link: which of the computer's interfaces carries the route to an address and what
// kind of link it is (cable, Wi-Fi, mobile, VPN), with its speed, MTU, gateway and DNS servers.
#pragma once

#include <string>

#include "link/facts.h"
#include "platform/link.h"
#include "platform/route.h"

namespace vopa::link {

// The facts of the route's interface and of every other active one but loopback, from the system's
// table; the route's interface is matched by index, else by name. An empty target (no address
// known) leaves the route's interface unknown with its reason and still lists the active
// interfaces.
LinkFacts linkFactsOf(const std::string& target, const platform::RouteInterface& route,
                      const platform::LinkTable& table);

// Reads the system's interfaces once, beside the route to the address (an IPv4 or IPv6 literal;
// empty when the run has none) that the caller looked up once (platform::routeInterface) and
// hands to whoever else follows that interface.
LinkFacts checkLink(const std::string& address, const platform::RouteInterface& route);

}  // namespace vopa::link
