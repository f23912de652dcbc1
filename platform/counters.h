// The traffic counters of one network interface: bytes and packets each way since the system
// started counting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/route.h"
#include "platform/text.h"

namespace vopa::platform {

struct InterfaceCounters {
  uint64_t bytesIn = 0, bytesOut = 0, packetsIn = 0, packetsOut = 0;
  bool operator==(const InterfaceCounters&) const = default;
};

struct ReadCounters {
  InterfaceCounters counters;
  Error error;
};
// The counters now of the interface a route goes out of (Linux: /proc/net/dev by its name;
// Windows: GetIfEntry2 by its index).
ReadCounters readCounters(const RouteInterface& route);

// The counters of the named interface in /proc/net/dev's text; empty when it is not listed or its
// line cannot be read.
std::optional<InterfaceCounters> parseProcNetDev(std::string_view text, std::string_view name);

}  // namespace vopa::platform
