// What kind of address the public-address service reported: a proxy, a carrier-grade NAT or a
// stand-in answers with an address that is not the player's public one.
#pragma once

#include <string>
#include <vector>

#include "netenv/facts.h"

namespace vopa::netenv {

// "public"; "own interface" (one of `own`, the computer's own addresses); "private" (10/8,
// 172.16/12, 192.168/16); "shared" (100.64/10, carrier-grade NAT); "loopback"; "link-local";
// "not an address" (not a dotted IPv4 address, e.g. an IPv6 one or an error page); "none" (empty).
const char* addressKind(const std::string& address, const std::vector<std::string>& own);

// Reads the report's addresses once the run knows the server and its own interfaces: the public
// address's kind (`own` are the computer's addresses) and whether the route trace ended at the
// server (one of serverAddresses, or serverHost as given).
void readAddresses(ReportFacts& facts, const std::string& serverHost,
                   const std::vector<std::string>& serverAddresses,
                   const std::vector<std::string>& own);

}  // namespace vopa::netenv
