// Shared by the capture library's two system sources: what an interface's address tells.
#pragma once

#include "platform/pcap.h"

struct sockaddr;

namespace vopa::platform {

// Notes the family of an address the library lists for an interface and, for IPv4 and IPv6,
// its text.
void noteAddress(CaptureInterface& entry, const sockaddr* address);

}  // namespace vopa::platform
