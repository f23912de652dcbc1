/*
 * Answers the same two questions through the Windows IP helper. routeInterface gets the interface
 * index straight from the system. defaultGateway reads the IPv4 route table and the computer's own
 * addresses with readTable, turns both into plain byte arrays and hands them to
 * gatewayInForwardRows, which needs the addresses to tell a router from an on-link route.
 */
#include <cstring>
#include <vector>

#include "platform/net.h"
#include "platform/route.h"
#include "platform/win32.h"

namespace vopa::platform {

namespace {

std::array<uint8_t, 4> bytesOf(DWORD address) {
  // Held in network order, as it travels: its first byte is the first number.
  std::array<uint8_t, 4> b;
  std::memcpy(b.data(), &address, 4);
  return b;
}

// A table of the IP helper's shape (size first, then the table), grown until it fits; the
// error names the call.
template <typename Call>
Error readTable(const char* name, std::vector<unsigned char>& buffer, Call call) {
  ULONG size = 0;
  // Without a buffer the call can only report the size it needs.
  DWORD rc = call(nullptr, &size);
  // The table may grow between two calls, so a buffer of the size just reported can again be too
  // small. After three tries the last code is returned as the error.
  for (int tries = 0; rc == ERROR_INSUFFICIENT_BUFFER && tries < 3; ++tries) {
    buffer.resize(size);
    rc = call(buffer.data(), &size);
  }
  // No entries is a success with an empty buffer, so a caller must check for that before it reads
  // a table from it.
  if (rc == ERROR_NO_DATA || (rc == NO_ERROR && buffer.empty())) {
    buffer.clear();
    return {};
  }
  if (rc != NO_ERROR) return std::string(name) + ": " + windowsErrorText(rc);
  return {};
}

}  // namespace

RouteInterface routeInterface(const std::string& address) {
  RouteInterface out;
  RawAddress raw = parseAddress(address);
  sockaddr_storage to{};
  if (raw.size() == 4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
    v4->sin_family = AF_INET;
    std::memcpy(&v4->sin_addr, raw.data(), 4);
  } else if (raw.size() == 16) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
    v6->sin6_family = AF_INET6;
    std::memcpy(&v6->sin6_addr, raw.data(), 16);
  } else {
    out.error = "route to " + visibleText(address, 80) + ": not an IP address";
    return out;
  }
  DWORD index = 0;
  if (DWORD rc = GetBestInterfaceEx(reinterpret_cast<sockaddr*>(&to), &index); rc != NO_ERROR) {
    out.error = "GetBestInterfaceEx " + address + ": " + windowsErrorText(rc);
    return out;
  }
  out.index = index;
  // The name here is the index in decimal, such as "12", not an adapter's name.
  out.name = std::to_string(index);
  return out;
}

Gateway defaultGateway() {
  std::vector<unsigned char> routes, addresses;
  if (Error err = readTable("GetIpForwardTable", routes, [](void* b, ULONG* size) {
        return GetIpForwardTable(static_cast<MIB_IPFORWARDTABLE*>(b), size, FALSE);
      });
      !err.empty()) {
    return {{}, false, err};
  }
  if (Error err = readTable("GetIpAddrTable", addresses, [](void* b, ULONG* size) {
        return GetIpAddrTable(static_cast<MIB_IPADDRTABLE*>(b), size, FALSE);
      });
      !err.empty()) {
    return {{}, false, err};
  }
  std::vector<ForwardRow> rows;
  if (!routes.empty()) {
    const auto* table = reinterpret_cast<const MIB_IPFORWARDTABLE*>(routes.data());
    // The structure declares a single row; dwNumEntries says how many really follow in the buffer.
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_IPFORWARDROW& r = table->table[i];
      rows.push_back({bytesOf(r.dwForwardDest), bytesOf(r.dwForwardMask),
                      bytesOf(r.dwForwardNextHop), static_cast<uint32_t>(r.dwForwardMetric1)});
    }
  }
  std::vector<std::array<uint8_t, 4>> own;
  if (!addresses.empty()) {
    const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(addresses.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) own.push_back(bytesOf(table->table[i].dwAddr));
  }
  return gatewayInForwardRows(rows, own);
}

}  // namespace vopa::platform
