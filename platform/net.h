// Names and sockets: the system's name resolver and a TCP connection attempt with a time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/text.h"

namespace vopa::platform {

// An address in network byte order: 4 bytes for IPv4, 16 for IPv6.
using RawAddress = std::vector<uint8_t>;

struct Resolved {
  std::vector<RawAddress> addresses;
  Error error;
};

// Asks the system's resolver for every address of the host, IPv4 and IPv6, in the order it
// gives them (duplicates kept). A host that is an address literal resolves to itself. The error
// names the host and the resolver's reason.
Resolved resolveHost(const std::string& host);

// Opens a TCP connection to the numeric address and port and closes it at once, without
// sending anything. Fails when the connection is refused, cannot be routed or is not
// established within the limit; the error names the target and the reason.
Error connectTcp(const std::string& address, uint16_t port, std::chrono::milliseconds limit);

}  // namespace vopa::platform
