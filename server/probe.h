// The server port's reachability: the host's IPv4 addresses, one TCP probe per address, and the
// verdict logged at the end of the run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/net.h"
#include "platform/text.h"

namespace vopa::server {

// The addresses that have an IPv4 form, as dotted decimal, in the given order with duplicates
// kept: 4-byte addresses, and IPv4-mapped IPv6 addresses (::ffff:a.b.c.d) as their last four
// bytes. Every other address is dropped.
std::vector<std::string> ipv4Addresses(const std::vector<platform::RawAddress>& raw);

// The host's IPv4 addresses in the resolver's order. Fails with the resolver's error, or with a
// not-found error for an empty host without asking the resolver. A host with IPv6 addresses
// only gives an empty list and no error.
std::pair<std::vector<std::string>, Error> getIPsFromDomain(const std::string& host);

// True when a TCP connection to address:port is established within 5 seconds; it is closed at
// once. A port outside 1..65535 fails without any connection attempt.
bool checkPort(const std::string& address, int64_t port);

struct ProbeResult {
  std::vector<std::string> unreachable;  // "address:port" of each failed probe, in probe order
  bool anyAddress = false;               // false when nothing could be probed
};

// Resolves the host and probes the port on each IPv4 address in turn. A failed resolution is
// logged and leaves nothing to probe; the probes themselves log nothing.
ProbeResult probeServer(const std::string& host, int64_t port);

// Logs the verdict pair on the server port.
void logVerdict(int64_t port, const ProbeResult& result);

}  // namespace vopa::server
