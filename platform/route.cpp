/*
 * Turns route tables already held in memory into default routes and a default gateway, making no
 * system calls. Linux text is first reduced to its usable default routes, from which the lowest
 * metric is then picked; Windows rows are filtered and picked in a single pass. Both pickers
 * return an empty Gateway with onLink false when nothing qualifies, and neither sets its error.
 */
#include "platform/route.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace vopa::platform {

namespace {

std::string dotted(const std::array<uint8_t, 4>& b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

}  // namespace

std::vector<DefaultRoute> defaultRoutesInRouteTable(std::string_view table) {
  constexpr uint32_t kUp = 0x1, kViaGateway = 0x2;
  std::vector<DefaultRoute> out;
  while (!table.empty()) {
    size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    // A last line without a newline needs its own case: npos + 1 wraps to 0, so the table would
    // never shrink and the loop never end.
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    std::vector<std::string_view> f;
    for (size_t i = 0; i < line.size() && f.size() < 8;) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      if (i > start) f.push_back(line.substr(start, i - start));
    }
    if (f.size() < 8) continue;
    auto number = [](std::string_view text, int base) -> std::optional<uint32_t> {
      uint32_t value = 0;
      auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
      // The whole field must parse. In base 16 the heading's "Destination" yields "De" and stops
      // at "s", so this check rejects it.
      if (ec != std::errc() || at != text.data() + text.size()) return std::nullopt;
      return value;
    };
    auto destination = number(f[1], 16), gateway = number(f[2], 16), flags = number(f[3], 16),
         metric = number(f[6], 10), mask = number(f[7], 16);
    if (!destination || !gateway || !flags || !metric || !mask) continue;  // the heading
    if (*destination != 0 || *mask != 0 || (*flags & kUp) == 0) continue;
    DefaultRoute route{std::string(f[0]), "", *metric};
    if ((*flags & kViaGateway) != 0 && *gateway != 0) {
      // The kernel prints the address as the 32-bit value in host order: little-endian here.
      const uint32_t g = *gateway;
      // The lowest byte comes first: "0101A8C0" gives C0, A8, 01, 01, that is 192.168.1.1.
      route.gateway = dotted({static_cast<uint8_t>(g), static_cast<uint8_t>(g >> 8),
                              static_cast<uint8_t>(g >> 16), static_cast<uint8_t>(g >> 24)});
    }
    out.push_back(std::move(route));
  }
  return out;
}

Gateway gatewayInRouteTable(std::string_view table) {
  Gateway best;
  std::optional<uint32_t> bestMetric;
  for (const DefaultRoute& route : defaultRoutesInRouteTable(table)) {
    // On equal metrics the earlier route stays.
    if (bestMetric && route.metric >= *bestMetric) continue;
    bestMetric = route.metric;
    best = {route.gateway, route.gateway.empty(), {}};
  }
  return best;
}

Gateway gatewayInForwardRows(const std::vector<ForwardRow>& rows,
                             const std::vector<std::array<uint8_t, 4>>& own) {
  constexpr std::array<uint8_t, 4> kNone{};
  const ForwardRow* best = nullptr;
  for (const ForwardRow& row : rows) {
    if (row.destination != kNone || row.mask != kNone) continue;
    // The strict comparison keeps the first of equal rows.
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
