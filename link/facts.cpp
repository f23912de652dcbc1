/*
 * Turns a LinkKind into its fixed lowercase word; the return after the switch gives "other" for a
 * value outside the enumerators.
 */
#include "link/facts.h"

namespace vopa::link {

const char* toText(LinkKind kind) {
  switch (kind) {
    case LinkKind::Ethernet:
      return "ethernet";
    case LinkKind::Wifi:
      return "wifi";
    case LinkKind::Mobile:
      return "mobile";
    case LinkKind::Tunnel:
      return "tunnel";
    case LinkKind::Virtual:
      return "virtual";
    case LinkKind::Other:
      return "other";
  }
  return "other";
}

}  // namespace vopa::link
