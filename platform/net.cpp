#include "platform/net.h"

#include <algorithm>

#include "platform/net_detail.h"

namespace vopa::platform {

namespace netdetail {

std::string connectPrefix(const std::string& address, uint16_t port) {
  std::string shown = visibleText(address);
  // An IPv6 literal needs brackets so the port stays readable.
  if (shown.find(':') != std::string::npos) shown = "[" + shown + "]";
  return "connect " + shown + ":" + std::to_string(port) + ": ";
}

void keepLocalEndpoint(ConnectAttempt& result, uint16_t port, const uint8_t* address, size_t size) {
  result.localPort = port;
  RawAddress raw(address, address + size);
  if (std::any_of(raw.begin(), raw.end(), [](uint8_t b) { return b != 0; }))
    result.localAddress = addressText(raw);
}

std::string lookupPrefix(const std::string& host) { return "lookup " + visibleText(host) + ": "; }

std::string timeoutText(std::chrono::milliseconds limit) {
  return "no connection within " + std::to_string(limit.count()) + " ms";
}

}  // namespace netdetail

Error hostNameProblem(std::string_view host) {
  // Bytes beyond ASCII are checked as a whole first, so the loop below only has to tell
  // characters apart, never sequences.
  if (!isValidUtf8(host)) return "the host name is not valid: it is not UTF-8 text";
  for (size_t i = 0; i < host.size(); ++i) {
    const auto b = static_cast<unsigned char>(host[i]);
    bool fits;
    size_t length = 1;
    if (b >= 0x80) {
      // C1 controls are the only characters from U+0080 up that are encoded as C2 80..C2 9F.
      fits = !(b == 0xc2 && i + 1 < host.size() && static_cast<unsigned char>(host[i + 1]) < 0xa0);
      if (!fits) length = 2;
    } else {
      // Letters, digits, the hyphen and dot of names, the underscore some names carry, and the
      // colon and percent sign of IPv6 literals with a zone.
      fits = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
             b == '-' || b == '.' || b == '_' || b == ':' || b == '%';
    }
    if (!fits)
      return "the host name is not valid: it holds \"" + visibleText(host.substr(i, length)) +
             "\" at byte " + std::to_string(i + 1);
  }
  return {};
}

}  // namespace vopa::platform
