/*
 * Asks Windows for its IPv4 route table and formats the next hop of the default route with the
 * lowest metric; having no such route is an empty result, not an error.
 */
#include <vector>

#include "platform/route.h"
#include "platform/win32.h"

namespace vopa::platform {

Gateway defaultGateway() {
  ULONG size = 0;
  DWORD rc = GetIpForwardTable(nullptr, &size, FALSE);
  std::vector<unsigned char> buffer;
  // The first call only learns the size. The table can grow before the next one, which then
  // reports a new size, so the fetch is tried up to three times.
  for (int tries = 0; rc == ERROR_INSUFFICIENT_BUFFER && tries < 3; ++tries) {
    buffer.resize(size);
    rc = GetIpForwardTable(reinterpret_cast<MIB_IPFORWARDTABLE*>(buffer.data()), &size, FALSE);
  }
  // An empty buffer holds no table to read, even on success.
  if (rc == ERROR_NO_DATA || (rc == NO_ERROR && buffer.empty())) return {};
  if (rc != NO_ERROR) return {{}, "GetIpForwardTable: " + windowsErrorText(rc)};
  const auto* table = reinterpret_cast<const MIB_IPFORWARDTABLE*>(buffer.data());
  const MIB_IPFORWARDROW* best = nullptr;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IPFORWARDROW& row = table->table[i];
    if (row.dwForwardDest != 0 || row.dwForwardMask != 0 || row.dwForwardNextHop == 0) continue;
    // Strictly lower, so the first of equal metrics stays.
    if (!best || row.dwForwardMetric1 < best->dwForwardMetric1) best = &row;
  }
  if (!best) return {};
  // The next hop is in network order, as it travels: its first byte is the first number.
  const auto* b = reinterpret_cast<const unsigned char*>(&best->dwForwardNextHop);
  return {std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
              std::to_string(b[3]),
          {}};
}

}  // namespace vopa::platform
