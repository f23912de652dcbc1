#include <algorithm>

#include "platform/net.h"
#include "platform/win32.h"

namespace vopa::platform {

namespace {

// Winsock is started once, on first use, and stays up until the process ends.
Error startWinsock() {
  static const int code = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return code == 0 ? Error() : "WSAStartup: " + windowsErrorText(static_cast<DWORD>(code));
}

std::string target(const std::string& address, uint16_t port) {
  // An IPv6 literal needs brackets so the port stays readable.
  if (address.find(':') != std::string::npos) return "[" + address + "]:" + std::to_string(port);
  return address + ":" + std::to_string(port);
}

}  // namespace

Resolved resolveHost(const std::string& host) {
  if (Error err = startWinsock(); !err.empty()) return {{}, "lookup " + host + ": " + err};
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type, so each address comes once per resolver answer instead of once per type.
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* list = nullptr;
  if (GetAddrInfoW(toWide(host).c_str(), nullptr, &hints, &list) != 0)
    return {{}, "lookup " + host + ": " + windowsErrorText(static_cast<DWORD>(WSAGetLastError()))};
  Resolved out;
  for (const ADDRINFOW* ai = list; ai; ai = ai->ai_next) {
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
  FreeAddrInfoW(list);
  return out;
}

Error connectTcp(const std::string& address, uint16_t port, std::chrono::milliseconds limit) {
  const std::string to = target(address, port);
  auto fail = [&to](int code) {
    return "connect " + to + ": " + windowsErrorText(static_cast<DWORD>(code));
  };
  if (Error err = startWinsock(); !err.empty()) return "connect " + to + ": " + err;

  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  ADDRINFOW* ai = nullptr;
  if (GetAddrInfoW(toWide(address).c_str(), std::to_wstring(port).c_str(), &hints, &ai) != 0)
    return fail(WSAGetLastError());

  SOCKET s =
      WSASocketW(ai->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    int code = WSAGetLastError();
    FreeAddrInfoW(ai);
    return fail(code);
  }
  u_long nonBlocking = 1;
  int err = 0;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    err = WSAGetLastError();
  } else if (connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
    err = WSAGetLastError();
  }
  FreeAddrInfoW(ai);

  if (err == WSAEWOULDBLOCK) {
    // Windows before 10 version 2004 never reports a refused connection to WSAPoll, so the wait
    // goes in short slices and the socket's own error is read after each: a refusal then ends
    // the probe at once instead of at the limit.
    auto deadline = std::chrono::steady_clock::now() + limit;
    err = WSAETIMEDOUT;
    for (;;) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      WSAPOLLFD p{};
      p.fd = s;
      p.events = POLLWRNORM;
      int n = WSAPoll(&p, 1, static_cast<INT>(std::min<int64_t>(left.count(), 250)));
      if (n == SOCKET_ERROR) {
        err = WSAGetLastError();
        break;
      }
      int soError = 0;
      int len = sizeof soError;
      if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0) {
        err = WSAGetLastError();
        break;
      }
      if (soError != 0) {
        err = soError;
        break;
      }
      if (n > 0) {
        err = (p.revents & (POLLERR | POLLHUP)) ? WSAECONNREFUSED : 0;
        break;
      }
    }
  }
  closesocket(s);
  if (err == 0) return {};
  if (err == WSAETIMEDOUT)
    return "connect " + to + ": no connection within " + std::to_string(limit.count()) + " ms";
  return fail(err);
}

}  // namespace vopa::platform
