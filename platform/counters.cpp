#include "platform/counters.h"

#include <charconv>
#include <vector>

namespace vopa::platform {

std::optional<InterfaceCounters> parseProcNetDev(std::string_view text, std::string_view name) {
  // Each interface's line: "  name: rx_bytes rx_packets errs drop fifo frame compressed
  // multicast tx_bytes tx_packets ..."; the two header lines have no colon before their bars.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view label = line.substr(0, colon);
    while (!label.empty() && label.front() == ' ') label.remove_prefix(1);
    if (label != name) continue;
    std::vector<uint64_t> fields;
    std::string_view rest = line.substr(colon + 1);
    while (fields.size() < 10) {
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      uint64_t value = 0;
      auto [next, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
      if (ec != std::errc() || next == rest.data()) return std::nullopt;
      fields.push_back(value);
      rest.remove_prefix(static_cast<size_t>(next - rest.data()));
    }
    return InterfaceCounters{fields[0], fields[8], fields[1], fields[9]};
  }
  return std::nullopt;
}

}  // namespace vopa::platform
