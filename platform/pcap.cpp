#include "platform/pcap.h"

#ifdef _WIN32
#include "platform/win32.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "platform/pcap_address.h"

namespace vopa::platform {

LiveCapture& LiveCapture::operator=(LiveCapture&& other) noexcept {
  // Without this check, assigning an object to itself would close the handle it is meant to keep.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

CaptureFailure captureFailureOf(const Error& error) {
  // The loading's own texts ("couldn't load wpcap.dll", "wpcap.dll lacks NAME"); the system's
  // refusal as libpcap and Npcap word it ("You don't have permission to capture on that device",
  // "socket: Operation not permitted").
  if (error.find("wpcap.dll") != std::string::npos) return CaptureFailure::LibraryMissing;
  if (error.find("permission") != std::string::npos ||
      error.find("not permitted") != std::string::npos) {
    return CaptureFailure::NoPermission;
  }
  return CaptureFailure::Other;
}

void noteAddress(CaptureInterface& entry, const sockaddr* address) {
  const void* raw = nullptr;
  if (address->sa_family == AF_INET) {
    entry.hasIPv4 = true;
    raw = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  } else if (address->sa_family == AF_INET6) {
    entry.hasIPv6 = true;
    raw = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (raw && inet_ntop(address->sa_family, raw, text, sizeof text)) entry.addresses.push_back(text);
}

}  // namespace vopa::platform
