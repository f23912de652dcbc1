// The checks made while the run pauses on a server descriptor it could not fetch: does the default
// gateway answer, do names resolve, does the configured proxy answer. They tell the usual causes
// apart (offline, DNS broken, a proxy in the way, the operator's host down) in the same seconds
// the player reads the failure, and never make the pause longer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/route.h"
#include "server/descriptor.h"
#include "server/facts.h"

namespace vopa::server {

// The name asked of the same resolver beside the descriptor's host: a host that resolves from
// every network, so a failure to resolve it says the resolver is not answering.
inline constexpr const char* kOtherName = "www.microsoft.com";
// Bounds of the checks. A home router answers an echo within milliseconds; a proxy on the
// computer or the local network accepts a connection as quickly. Every check ends within
// kChecksLimit of the failure, before the 10-second pause does.
inline constexpr std::chrono::milliseconds kGatewayEchoLimit{1500};
inline constexpr std::chrono::milliseconds kProxyConnectLimit{2000};
inline constexpr std::chrono::milliseconds kChecksLimit{8000};

// The world the checks ask; the system's by default, stand-ins in tests.
struct CheckWorld {
  std::function<platform::Gateway()> gateway;
  // Whether the IPv4 address answers one ICMP echo within the limit; empty when this computer
  // cannot send one.
  std::function<std::optional<bool>(const std::string& address, std::chrono::milliseconds limit)>
      echoAnswered;
  // Whether the system's resolver gives any address for the name.
  std::function<bool(const std::string& name)> resolves;
  // Whether the host (a name or an address literal) accepts a TCP connection within the limit.
  std::function<bool(const std::string& host, uint16_t port, std::chrono::milliseconds limit)>
      accepts;
};
CheckWorld systemWorld();

// Makes the checks this failure calls for while `wait` runs (the run's pause), and returns what
// they found once `wait` has returned: a check still running then has not answered. `url` is the
// descriptor's address, `proxy` the proxy the request went through as proxyFor gives it (empty:
// direct). With an answer from the other end (an HTTP status) no check is made. The gateway is
// not asked when a proxy on this computer did not answer (nothing beyond the computer was
// involved); names only when the request went direct, as a proxy resolves them itself.
DescriptorChecks checkDescriptorFailure(const std::string& url, const std::string& proxy,
                                        const ServerRecord& failed,
                                        const std::function<void()>& wait,
                                        const CheckWorld& world = systemWorld());

}  // namespace vopa::server
