/*
 * Turns the text of a Linux route table into the dotted address of one gateway, in a single pass
 * that keeps the best route so far and skips lines it cannot use.
 */
#include "platform/route.h"

#include <cstdint>
#include <sstream>

namespace vopa::platform {

std::string gatewayInRouteTable(std::string_view table) {
  constexpr unsigned long kUp = 0x1, kViaGateway = 0x2;
  std::istringstream lines{std::string(table)};
  std::string line, best;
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
    // Both flag bits must be set: flags 0003 pass, while 0001 and 0002 do not.
    if (d != 0 || k != 0 || (f & (kUp | kViaGateway)) != (kUp | kViaGateway)) continue;
    // An equal metric keeps the earlier line; the empty check lets the first match in whatever its
    // metric.
    if (!best.empty() && m >= bestMetric) continue;
    // The kernel prints the address as the 32-bit value in host order: little-endian here.
    auto byte = [g](int i) { return std::to_string((g >> (8 * i)) & 0xff); };
    // 0101A8C0 gives c0, a8, 01, 01 from the low byte up: 192.168.1.1.
    best = byte(0) + "." + byte(1) + "." + byte(2) + "." + byte(3);
    bestMetric = m;
  }
  return best;
}

}  // namespace vopa::platform
