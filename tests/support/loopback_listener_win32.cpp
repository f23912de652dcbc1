#include "platform/win32.h"
#include "tests/support/loopback_listener.h"

namespace vopa::testsupport {

LoopbackListener::LoopbackListener(Mode mode) : mode_(mode) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return;
  socket_ = static_cast<intptr_t>(s);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof sin;
  if (bind(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&sin), &len) != 0)
    return;
  if (mode == Mode::Ignore) {
    // A backlog of 0 still queues one connection; once this one fills it, the system drops
    // every further handshake request without an answer.
    if (listen(s, 0) != 0) return;
    SOCKET filler = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (filler == INVALID_SOCKET) return;
    held_.push_back(static_cast<intptr_t>(filler));
    if (connect(filler, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) return;
  } else if (mode != Mode::Refuse) {
    if (listen(s, 16) != 0) return;
    thread_ = std::thread([this] { acceptLoop(); });
  }
  port_ = ntohs(sin.sin_port);
}

LoopbackListener::~LoopbackListener() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (intptr_t c : held_) closesocket(static_cast<SOCKET>(c));
  if (socket_ >= 0) closesocket(static_cast<SOCKET>(socket_));
  WSACleanup();
}

void LoopbackListener::acceptLoop() {
  // Short waits, so the destructor never has to wake a blocked accept.
  while (!stop_) {
    WSAPOLLFD p{};
    p.fd = static_cast<SOCKET>(socket_);
    p.events = POLLRDNORM;
    if (WSAPoll(&p, 1, 20) <= 0) continue;
    SOCKET c = accept(static_cast<SOCKET>(socket_), nullptr, nullptr);
    if (c == INVALID_SOCKET) continue;
    if (mode_ == Mode::Reset) {
      // A zero linger time makes the close send a reset instead of an orderly end.
      linger abort{1, 0};
      setsockopt(c, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
      closesocket(c);
    } else if (mode_ == Mode::Close) {
      closesocket(c);
    } else {
      held_.push_back(static_cast<intptr_t>(c));
    }
  }
}

}  // namespace vopa::testsupport
