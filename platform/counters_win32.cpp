/*
 * Looks the route's interface up by index, its name serving only the error text, and adds unicast
 * and non-unicast packets into one total each way.
 */
#include "platform/counters.h"
#include "platform/win32.h"

namespace vopa::platform {

ReadCounters readCounters(const RouteInterface& route) {
  ReadCounters out;
  MIB_IF_ROW2 row{};
  row.InterfaceIndex = route.index;
  if (DWORD code = GetIfEntry2(&row); code != NO_ERROR) {
    out.error = "GetIfEntry2 " + route.name + ": " + windowsErrorText(code);
    return out;
  }
  out.counters = {row.InOctets, row.OutOctets, row.InUcastPkts + row.InNUcastPkts,
                  row.OutUcastPkts + row.OutNUcastPkts};
  return out;
}

}  // namespace vopa::platform
