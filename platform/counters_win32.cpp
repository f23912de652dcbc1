/*
 * Lets the system pick the best interface for an IPv4 address and reads its row from the interface
 * table. The index is what links the two functions; the name is only its decimal form, used in
 * error texts.
 */
#include <algorithm>

#include "platform/counters.h"
#include "platform/win32.h"

namespace vopa::platform {

CountedInterface interfaceToward(const std::string& ipv4) {
  CountedInterface found;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  if (InetPtonA(AF_INET, ipv4.c_str(), &to.sin_addr) != 1) {
    found.error = "find the interface toward " + visibleText(ipv4) + ": not an IPv4 address";
    return found;
  }
  DWORD index = 0;
  if (DWORD code = GetBestInterfaceEx(reinterpret_cast<sockaddr*>(&to), &index);
      code != NO_ERROR) {
    found.error = "find the interface toward " + ipv4 + ": GetBestInterfaceEx: " +
                  windowsErrorText(code);
    return found;
  }
  found.index = index;
  found.name = std::to_string(index);
  MIB_IF_ROW2 row{};
  // The rest of the row is zero, so GetIfEntry2 finds the interface by its index.
  row.InterfaceIndex = index;
  // The slower way limits what the link carries; a speed of zero is one not reported.
  if (GetIfEntry2(&row) == NO_ERROR) {
    ULONG64 speed = std::min(row.TransmitLinkSpeed, row.ReceiveLinkSpeed);
    // A value with all bits set also counts as not reported. With 100 Mbit/s out and 1000 Mbit/s
    // in, the result is 100000000.
    if (speed > 0 && speed != ~ULONG64(0)) found.speedBps = speed;
  }
  return found;
}

ReadCounters readCounters(const CountedInterface& counted) {
  ReadCounters out;
  MIB_IF_ROW2 row{};
  row.InterfaceIndex = counted.index;
  if (DWORD code = GetIfEntry2(&row); code != NO_ERROR) {
    out.error = "GetIfEntry2 " + counted.name + ": " + windowsErrorText(code);
    return out;
  }
  // Filled by position, so the order must stay that of InterfaceCounters. Packets add unicast and
  // non-unicast, which the system counts apart.
  out.counters = {row.InOctets, row.OutOctets, row.InUcastPkts + row.InNUcastPkts,
                  row.OutUcastPkts + row.OutNUcastPkts};
  return out;
}

}  // namespace vopa::platform
