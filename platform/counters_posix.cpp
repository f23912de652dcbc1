#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

ReadCounters readCounters(const RouteInterface& route) {
  ReadCounters out;
  auto text = readProcFile("/proc/net/dev");
  if (!text) {
    out.error = std::string("read /proc/net/dev: ") + std::strerror(errno);
    return out;
  }
  auto counters = parseProcNetDev(*text, route.name);
  if (!counters) {
    out.error = "read /proc/net/dev: no counters for " + visibleText(route.name);
    return out;
  }
  out.counters = *counters;
  return out;
}

}  // namespace vopa::platform
