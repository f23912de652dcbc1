#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/net.h"
#include "platform/net_detail.h"

namespace vopa::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A wait never sleeps longer than this, so a raised cancel flag is seen promptly.
constexpr std::chrono::milliseconds kSlice{50};

std::string resolverErrorText(int code) {
  if (code == EAI_SYSTEM) return std::strerror(errno);
  return gai_strerror(code);
}

ConnectOutcome outcomeOf(int err) {
  switch (err) {
    case 0:
      return ConnectOutcome::Connected;
    case ECONNREFUSED:
      return ConnectOutcome::Refused;
    case ETIMEDOUT:
      return ConnectOutcome::TimedOut;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
      return ConnectOutcome::Unreachable;
    default:
      return ConnectOutcome::Other;
  }
}

// The local port and address the system gave the socket; left as they are when it gave none.
void localEndpointOf(int fd, ConnectAttempt& result) {
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return;
  if (local.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&local);
    netdetail::keepLocalEndpoint(result, ntohs(in->sin_port),
                                 reinterpret_cast<const uint8_t*>(&in->sin_addr), 4);
  } else if (local.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&local);
    netdetail::keepLocalEndpoint(result, ntohs(in6->sin6_port),
                                 reinterpret_cast<const uint8_t*>(&in6->sin6_addr), 16);
  }
}

bool raised(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// The SYNs sent again: on a fresh connection that has sent no data, the socket's total of
// retransmitted segments is exactly those (Linux counts a SYN resent on its time-out there too).
std::optional<int> synResendsOf(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(tcp_info, tcpi_total_retrans) + sizeof info.tcpi_total_retrans)
    return std::nullopt;
  return static_cast<int>(info.tcpi_total_retrans);
}

}  // namespace

bool netdetail::madeThenReset(int code) { return code == ECONNRESET || code == EPIPE; }

Resolved resolveHost(const std::string& host) {
  if (Error problem = hostNameProblem(host); !problem.empty())
    return {{}, netdetail::lookupPrefix(host) + problem};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type, so each address comes once per resolver answer instead of once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return {{}, netdetail::lookupPrefix(host) + resolverErrorText(rc)};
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

std::string addressText(const RawAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  int family = address.size() == 4 ? AF_INET : address.size() == 16 ? AF_INET6 : AF_UNSPEC;
  if (family == AF_UNSPEC || !inet_ntop(family, address.data(), text, sizeof text)) return {};
  return text;
}

RawAddress parseAddress(const std::string& text) {
  RawAddress out(16);
  if (inet_pton(AF_INET, text.c_str(), out.data()) == 1) return RawAddress(out.begin(), out.begin() + 4);
  if (inet_pton(AF_INET6, text.c_str(), out.data()) == 1) return out;
  return {};
}

ConnectAttempt connectTcpTimed(const std::string& address, uint16_t port,
                               std::chrono::milliseconds limit, const std::atomic<bool>* cancel) {
  const std::string prefix = netdetail::connectPrefix(address, port);
  ConnectAttempt result;
  if (raised(cancel)) {
    result.outcome = ConnectOutcome::Cancelled;
    result.error = prefix + netdetail::kCancelledText;
    return result;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* ai = nullptr;
  // The NUL check keeps c_str() from naming a shorter address than the one given.
  int rc = address.find('\0') != std::string::npos
               ? EAI_NONAME
               : getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &ai);
  if (rc != 0) {
    result.error = prefix + resolverErrorText(rc);
    return result;
  }

  int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    int err = errno;
    freeaddrinfo(ai);
    result.error = prefix + "socket: " + std::strerror(err);
    return result;
  }
  int err = 0;
  const Clock::time_point start = Clock::now();
  if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) err = errno;
  Clock::time_point end = Clock::now();
  freeaddrinfo(ai);
  localEndpointOf(fd, result);

  bool cancelled = false;
  if (err == EINPROGRESS) {
    // Wait for the handshake to finish one way or the other, in short slices so the cancel flag
    // is seen; a signal only shortens one wait, never the limit as a whole.
    const Clock::time_point deadline = start + limit;
    err = ETIMEDOUT;
    for (;;) {
      if (raised(cancel)) {
        cancelled = true;
        break;
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      int n = poll(&p, 1, static_cast<int>(std::min(left, kSlice).count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errno;
        break;
      }
      if (n == 0) continue;
      int soError = 0;
      socklen_t len = sizeof soError;
      err = getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 ? errno : soError;
      if (netdetail::madeThenReset(err)) err = 0;
      break;
    }
    end = Clock::now();
  }
  if (err == 0 && !cancelled) result.synResends = synResendsOf(fd);
  close(fd);
  result.elapsed = end - start;
  if (cancelled) {
    result.outcome = ConnectOutcome::Cancelled;
    result.error = prefix + netdetail::kCancelledText;
    return result;
  }
  result.outcome = outcomeOf(err);
  if (err == ETIMEDOUT) {
    result.error = prefix + netdetail::timeoutText(limit);
  } else if (err != 0) {
    result.error = prefix + std::strerror(err);
  }
  return result;
}

}  // namespace vopa::platform
