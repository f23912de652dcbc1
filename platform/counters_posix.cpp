/*
 * Asks the kernel which source address it would use toward an IPv4 address, matches that address
 * to a local interface, and reads that interface's totals from /proc/net/dev. The name found by
 * the first function is the key the second one looks up, so index keeps its default of 0 here.
 * Failures travel as text in the error field, while a missing link speed merely leaves speedBps
 * empty.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/counters.h"

namespace vopa::platform {

namespace {

// A /proc or /sys file's text: their size reads as 0, so they are read until the end.
std::optional<std::string> readProcFile(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read is not the end of the file, so the read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

CountedInterface interfaceToward(const std::string& ipv4) {
  CountedInterface found;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  if (::inet_pton(AF_INET, ipv4.c_str(), &to.sin_addr) != 1) {
    found.error = "find the interface toward " + visibleText(ipv4) + ": not an IPv4 address";
    return found;
  }
  // Connecting a datagram socket sends nothing: the system only chooses the route, policy rules
  // and VPNs included, and the source address it gives belongs to the interface of that route.
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    found.error = std::string("find the interface toward ") + ipv4 + ": socket: " + std::strerror(errno);
    return found;
  }
  sockaddr_in from{};
  socklen_t length = sizeof from;
  // getsockname runs only when connect succeeded, so errno belongs to whichever call failed.
  int failed = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
               ::getsockname(s, reinterpret_cast<sockaddr*>(&from), &length) != 0;
  // Kept before close, which may set errno itself.
  int err = errno;
  ::close(s);
  if (failed) {
    found.error = std::string("find the interface toward ") + ipv4 + ": " + std::strerror(err);
    return found;
  }
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) {
    found.error = std::string("find the interface toward ") + ipv4 + ": getifaddrs: " +
                  std::strerror(errno);
    return found;
  }
  for (ifaddrs* a = all; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    // Both addresses are in network byte order, so they compare without conversion. The first
    // interface that holds the address wins.
    if (reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == from.sin_addr.s_addr) {
      found.name = a->ifa_name;
      break;
    }
  }
  ::freeifaddrs(all);
  if (found.name.empty()) {
    found.error = std::string("find the interface toward ") + ipv4 +
                  ": no interface holds the route's source address";
    return found;
  }
  // Mbit/s; virtual links and links that are down give -1 or nothing.
  std::string speedPath = "/sys/class/net/" + found.name + "/speed";
  if (auto text = readProcFile(speedPath.c_str())) {
    int64_t mbit = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), mbit);
    // The number ends at the first character that is not a digit, so "1000\n" gives 1000 and a
    // speed of 1000000000 bits per second. A -1 parses without error, and the test for a positive
    // value drops it.
    if (ec == std::errc() && end != text->data() && mbit > 0)
      found.speedBps = static_cast<uint64_t>(mbit) * 1000000;
  }
  return found;
}

ReadCounters readCounters(const CountedInterface& counted) {
  ReadCounters out;
  auto text = readProcFile("/proc/net/dev");
  if (!text) {
    out.error = std::string("read /proc/net/dev: ") + std::strerror(errno);
    return out;
  }
  // The text is a copy taken in full before parsing, so the four values come from the same pass
  // over the file.
  auto counters = parseProcNetDev(*text, counted.name);
  if (!counters) {
    out.error = "read /proc/net/dev: no counters for " + visibleText(counted.name);
    return out;
  }
  out.counters = *counters;
  return out;
}

}  // namespace vopa::platform
