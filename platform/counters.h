// The traffic counters of one network interface (bytes and packets each way since the system
// started counting), and which interface carries the route to an address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace vopa::platform {

struct InterfaceCounters {
  uint64_t bytesIn = 0, bytesOut = 0, packetsIn = 0, packetsOut = 0;
  bool operator==(const InterfaceCounters&) const = default;
};

// The interface the system would send a packet to the IPv4 address through; nothing is sent.
// Linux names it, Windows gives its index (the name then is the index in decimal).
struct CountedInterface {
  std::string name;
  uint32_t index = 0;
  std::optional<uint64_t> speedBps;  // the link's speed when the system reports one
  Error error;  // no route, not an address, or a failed system call
};
CountedInterface interfaceToward(const std::string& ipv4);

struct ReadCounters {
  InterfaceCounters counters;
  Error error;
};
// The interface's counters now (Linux: /proc/net/dev; Windows: GetIfEntry2).
ReadCounters readCounters(const CountedInterface& counted);

// The counters of the named interface in /proc/net/dev's text; empty when it is not listed or its
// line cannot be read.
std::optional<InterfaceCounters> parseProcNetDev(std::string_view text, std::string_view name);

}  // namespace vopa::platform
