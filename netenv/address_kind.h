// What kind of address the public-address service reported: a proxy, a carrier-grade NAT or a
// stand-in answers with an address that is not the player's public one.
#pragma once

#include <string>
#include <vector>

namespace vopa::netenv {

// "public"; "own interface" (one of `own`, the computer's own addresses); "private" (10/8,
// 172.16/12, 192.168/16); "shared" (100.64/10, carrier-grade NAT); "loopback"; "link-local";
// "not an address" (not a dotted IPv4 address, e.g. an IPv6 one or an error page); "none" (empty).
const char* addressKind(const std::string& address, const std::vector<std::string>& own);

}  // namespace vopa::netenv
