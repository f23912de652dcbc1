#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/route.h"

namespace vopa::platform {

Gateway defaultGateway() {
  constexpr const char* kTable = "/proc/net/route";
  FILE* f = std::fopen(kTable, "re");
  if (!f) return {{}, false, std::string("open ") + kTable + ": " + std::strerror(errno)};
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return gatewayInRouteTable(text);
}

}  // namespace vopa::platform
