#include "server/facts.h"

namespace vopa::server {

const char* toText(ConnectClass c) {
  switch (c) {
    case ConnectClass::Connected:
      return "connected";
    case ConnectClass::Refused:
      return "refused";
    case ConnectClass::TimedOut:
      return "timed out";
    case ConnectClass::Unreachable:
      return "unreachable";
    case ConnectClass::NotProbed:
      return "not probed";
    case ConnectClass::Other:
      break;
  }
  return "other";
}

}  // namespace vopa::server
