/*
 * Finds the interface a connection to an IP address would leave by, and the default gateway from
 * the Linux route table. routeInterface has a connected datagram socket reveal the source address,
 * then searches the interface list for it. defaultGateway only loads the table's text;
 * gatewayInRouteTable makes the choice. Both report a failure as text inside their result.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/net.h"
#include "platform/route.h"

namespace vopa::platform {

RouteInterface routeInterface(const std::string& address) {
  RouteInterface out;
  RawAddress raw = parseAddress(address);
  sockaddr_storage to{};
  socklen_t toSize = 0;
  // The length tells the family: 4 bytes are IPv4, 16 are IPv6, and anything else is refused.
  if (raw.size() == 4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(9);
    std::memcpy(&v4->sin_addr, raw.data(), 4);
    toSize = sizeof(sockaddr_in);
  } else if (raw.size() == 16) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(9);
    std::memcpy(&v6->sin6_addr, raw.data(), 16);
    toSize = sizeof(sockaddr_in6);
  } else {
    out.error = "route to " + visibleText(address, 80) + ": not an IP address";
    return out;
  }
  // Connecting a datagram socket makes the kernel choose the route, policy rules and VPN tables
  // included, and the source address on it, without sending anything.
  int fd = socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    out.error = std::string("socket: ") + std::strerror(errno);
    return out;
  }
  sockaddr_storage from{};
  socklen_t fromSize = sizeof(from);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), toSize) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&from), &fromSize) != 0) {
    // The error text is built before close, which may overwrite errno.
    out.error = "route to " + address + ": " + std::strerror(errno);
    close(fd);
    return out;
  }
  close(fd);
  // The interface that holds the source address is the one the route goes out of.
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) {
    out.error = std::string("getifaddrs: ") + std::strerror(errno);
    return out;
  }
  for (ifaddrs* a = all; a && out.name.empty(); a = a->ifa_next) {
    // An entry may have no address at all, and the casts below are right only when both families
    // agree.
    if (!a->ifa_addr || a->ifa_addr->sa_family != from.ss_family) continue;
    bool same = from.ss_family == AF_INET
                    ? std::memcmp(&reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr,
                                  &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, 4) == 0
                    : std::memcmp(&reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr,
                                  &reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr, 16) == 0;
    // The name is copied here because ifa_name belongs to the list freed below; the first match
    // also ends the loop.
    if (same) out.name = a->ifa_name;
  }
  freeifaddrs(all);
  if (out.name.empty()) {
    out.error = "route to " + address + ": no interface holds the source address";
  } else {
    out.index = if_nametoindex(out.name.c_str());
  }
  return out;
}

Gateway defaultGateway() {
  constexpr const char* kTable = "/proc/net/route";
  FILE* f = std::fopen(kTable, "re");
  if (!f) return {{}, false, std::string("open ") + kTable + ": " + std::strerror(errno)};
  std::string text;
  char buf[4096];
  // The table is read until nothing more comes, since files under /proc do not report their real
  // size beforehand.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return gatewayInRouteTable(text);
}

}  // namespace vopa::platform
