#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net.h"

namespace vopa::platform {

namespace {

std::string resolverErrorText(int code) {
  if (code == EAI_SYSTEM) return std::strerror(errno);
  return gai_strerror(code);
}

std::string target(const std::string& address, uint16_t port) {
  // An IPv6 literal needs brackets so the port stays readable.
  if (address.find(':') != std::string::npos) return "[" + address + "]:" + std::to_string(port);
  return address + ":" + std::to_string(port);
}

}  // namespace

Resolved resolveHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type, so each address comes once per resolver answer instead of once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return {{}, "lookup " + host + ": " + resolverErrorText(rc)};
  Resolved out;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      const auto* b = reinterpret_cast<const uint8_t*>(&sin->sin_addr);
      out.addresses.emplace_back(b, b + 4);
    } else if (ai->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      const auto* b = reinterpret_cast<const uint8_t*>(&sin6->sin6_addr);
      out.addresses.emplace_back(b, b + 16);
    }
  }
  freeaddrinfo(list);
  return out;
}

Error connectTcp(const std::string& address, uint16_t port, std::chrono::milliseconds limit) {
  const std::string to = target(address, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* ai = nullptr;
  int rc = getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &ai);
  if (rc != 0) return "connect " + to + ": " + resolverErrorText(rc);

  int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    int err = errno;
    freeaddrinfo(ai);
    return "connect " + to + ": socket: " + std::strerror(err);
  }
  int err = 0;
  if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) err = errno;
  freeaddrinfo(ai);

  if (err == EINPROGRESS) {
    // Wait for the handshake to finish one way or the other; a signal only shortens one wait,
    // never the limit as a whole.
    auto deadline = std::chrono::steady_clock::now() + limit;
    err = ETIMEDOUT;
    for (;;) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      int n = poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errno;
        break;
      }
      if (n == 0) break;
      int soError = 0;
      socklen_t len = sizeof soError;
      err = getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 ? errno : soError;
      break;
    }
  }
  close(fd);
  if (err == 0) return {};
  if (err == ETIMEDOUT)
    return "connect " + to + ": no connection within " + std::to_string(limit.count()) + " ms";
  return "connect " + to + ": " + std::strerror(err);
}

}  // namespace vopa::platform
