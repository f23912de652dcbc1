#include <algorithm>
#include <cstddef>

#include "platform/net.h"
#include "platform/net_detail.h"
#include "platform/win32.h"

namespace vopa::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A wait never sleeps longer than this, so a raised cancel flag is seen promptly.
constexpr std::chrono::milliseconds kSlice{50};

// Winsock is started once, on first use, and stays up until the process ends.
Error startWinsock() {
  static const int code = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return code == 0 ? Error() : "WSAStartup: " + windowsErrorText(static_cast<DWORD>(code));
}

ConnectOutcome outcomeOf(int err) {
  switch (err) {
    case 0:
      return ConnectOutcome::Connected;
    case WSAECONNREFUSED:
      return ConnectOutcome::Refused;
    case WSAETIMEDOUT:
      return ConnectOutcome::TimedOut;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
    case WSAEHOSTDOWN:
      return ConnectOutcome::Unreachable;
    default:
      return ConnectOutcome::Other;
  }
}

// The local port and address the system gave the socket; left as they are when it gave none.
void localEndpointOf(SOCKET s, ConnectAttempt& result) {
  sockaddr_storage local{};
  int len = sizeof local;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) != 0) return;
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

// The SYNs sent again, as the connected socket's TCP figures count them; empty where the system
// has no such request (before Windows 10 version 1703, and Wine).
std::optional<int> synResendsOf(SOCKET s) {
  DWORD version = 0;
  TcpInfoV0 info{};
  DWORD returned = 0;
  if (WSAIoctl(s, kSioTcpInfo, &version, sizeof version, &info, sizeof info, &returned, nullptr,
               nullptr) != 0 ||
      returned < offsetof(TcpInfoV0, synRetrans) + sizeof info.synRetrans)
    return std::nullopt;
  return static_cast<int>(info.synRetrans);
}

}  // namespace

// Wine's names for the POSIX codes (ECONNRESET, and EPIPE as a shut-down socket); Windows itself
// ends a pending handshake with neither.
bool netdetail::madeThenReset(int code) { return code == WSAECONNRESET || code == WSAESHUTDOWN; }

Resolved resolveHost(const std::string& host) {
  if (Error problem = hostNameProblem(host); !problem.empty())
    return {{}, netdetail::lookupPrefix(host) + problem};
  if (Error err = startWinsock(); !err.empty()) return {{}, netdetail::lookupPrefix(host) + err};
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type, so each address comes once per resolver answer instead of once per type.
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* list = nullptr;
  if (GetAddrInfoW(toWide(host).c_str(), nullptr, &hints, &list) != 0)
    return {
        {},
        netdetail::lookupPrefix(host) + windowsErrorText(static_cast<DWORD>(WSAGetLastError()))};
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

std::string addressText(const RawAddress& address) {
  wchar_t text[INET6_ADDRSTRLEN] = {};
  int family = address.size() == 4 ? AF_INET : address.size() == 16 ? AF_INET6 : AF_UNSPEC;
  if (family == AF_UNSPEC || !InetNtopW(family, address.data(), text, INET6_ADDRSTRLEN)) return {};
  return toUtf8(text);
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
  auto fail = [&](int code) {
    result.outcome = outcomeOf(code);
    result.error = prefix + windowsErrorText(static_cast<DWORD>(code));
    return result;
  };
  if (raised(cancel)) {
    result.outcome = ConnectOutcome::Cancelled;
    result.error = prefix + netdetail::kCancelledText;
    return result;
  }
  if (Error err = startWinsock(); !err.empty()) {
    result.error = prefix + err;
    return result;
  }

  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  ADDRINFOW* ai = nullptr;
  // The NUL check keeps the wide string from naming a shorter address than the one given.
  if (address.find('\0') != std::string::npos) return fail(WSAHOST_NOT_FOUND);
  if (GetAddrInfoW(toWide(address).c_str(), std::to_wstring(port).c_str(), &hints, &ai) != 0) {
    result = fail(WSAGetLastError());
    result.outcome = ConnectOutcome::Other;  // an address that is not one, never the network
    return result;
  }

  SOCKET s =
      WSASocketW(ai->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    int code = WSAGetLastError();
    FreeAddrInfoW(ai);
    return fail(code);
  }
  // The connection's own result comes with FD_CONNECT, apart from anything that happens to it
  // later: a server that accepts and resets at once has made the handshake, whatever the
  // socket's state says by the time the wait looks. Selecting the event makes the socket
  // non-blocking.
  WSAEVENT event = WSACreateEvent();
  int err = 0;
  Clock::time_point start = Clock::now();
  if (event == WSA_INVALID_EVENT || WSAEventSelect(s, event, FD_CONNECT) != 0) {
    err = WSAGetLastError();
  } else {
    start = Clock::now();
    if (connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) err = WSAGetLastError();
  }
  Clock::time_point end = Clock::now();
  FreeAddrInfoW(ai);
  localEndpointOf(s, result);

  bool cancelled = false;
  if (err == WSAEWOULDBLOCK) {
    // The wait goes in short slices so the cancel flag is seen.
    const Clock::time_point deadline = start + limit;
    err = WSAETIMEDOUT;
    for (;;) {
      if (raised(cancel)) {
        cancelled = true;
        break;
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      DWORD waited = WSAWaitForMultipleEvents(
          1, &event, FALSE, static_cast<DWORD>(std::min(left, kSlice).count()), FALSE);
      if (waited == WSA_WAIT_FAILED) {
        err = WSAGetLastError();
        break;
      }
      if (waited == WSA_WAIT_TIMEOUT) continue;
      WSANETWORKEVENTS happened{};
      if (WSAEnumNetworkEvents(s, event, &happened) != 0) {
        err = WSAGetLastError();
        break;
      }
      if (happened.lNetworkEvents & FD_CONNECT) {
        err = happened.iErrorCode[FD_CONNECT_BIT];
        // Wine reports the handshake with the socket's error when the reset came before it
        // looked, as it often does beside other work.
        if (netdetail::madeThenReset(err)) err = 0;
        break;
      }
    }
    end = Clock::now();
  }
  if (err == 0 && !cancelled) result.synResends = synResendsOf(s);
  if (event != WSA_INVALID_EVENT) WSACloseEvent(event);
  closesocket(s);
  result.elapsed = end - start;
  if (cancelled) {
    result.outcome = ConnectOutcome::Cancelled;
    result.error = prefix + netdetail::kCancelledText;
    return result;
  }
  if (err == WSAETIMEDOUT) {
    result.outcome = ConnectOutcome::TimedOut;
    result.error = prefix + netdetail::timeoutText(limit);
    return result;
  }
  if (err != 0) return fail(err);
  result.outcome = ConnectOutcome::Connected;
  return result;
}

}  // namespace vopa::platform
