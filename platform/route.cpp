#include "platform/route.h"

#include <algorithm>
#include <sstream>

namespace vopa::platform {

namespace {

std::string dotted(const std::array<uint8_t, 4>& b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

}  // namespace

Gateway gatewayInRouteTable(std::string_view table) {
  constexpr unsigned long kUp = 0x1, kViaGateway = 0x2;
  std::istringstream lines{std::string(table)};
  std::string line;
  Gateway best;
  bool found = false;
  unsigned long bestMetric = 0;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refCount, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask))
      continue;
    unsigned long f = 0, m = 0, d = 0, g = 0, k = 0;
    try {
      d = std::stoul(destination, nullptr, 16);
      g = std::stoul(gateway, nullptr, 16);
      f = std::stoul(flags, nullptr, 16);
      k = std::stoul(mask, nullptr, 16);
      m = std::stoul(metric);
    } catch (...) {
      continue;  // a line the kernel never writes
    }
    if (d != 0 || k != 0 || (f & kUp) == 0) continue;
    if (found && m >= bestMetric) continue;
    found = true;
    bestMetric = m;
    best = {};
    if ((f & kViaGateway) == 0 || g == 0) {
      best.onLink = true;
      continue;
    }
    // The kernel prints the address as the 32-bit value in host order: little-endian here.
    best.address = dotted({static_cast<uint8_t>(g), static_cast<uint8_t>(g >> 8),
                           static_cast<uint8_t>(g >> 16), static_cast<uint8_t>(g >> 24)});
  }
  return best;
}

Gateway gatewayInForwardRows(const std::vector<ForwardRow>& rows,
                             const std::vector<std::array<uint8_t, 4>>& own) {
  constexpr std::array<uint8_t, 4> kNone{};
  const ForwardRow* best = nullptr;
  for (const ForwardRow& row : rows) {
    if (row.destination != kNone || row.mask != kNone) continue;
    if (!best || row.metric < best->metric) best = &row;
  }
  Gateway out;
  if (!best) return out;
  if (best->nextHop == kNone || std::find(own.begin(), own.end(), best->nextHop) != own.end()) {
    out.onLink = true;
  } else {
    out.address = dotted(best->nextHop);
  }
  return out;
}

}  // namespace vopa::platform
