#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/loopback_listener.h"

namespace vopa::testsupport {

LoopbackListener::LoopbackListener(Mode mode) : mode_(mode) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  socket_ = fd;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sin;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0)
    return;
  if (mode == Mode::Ignore) {
    // A backlog of 0 still queues one connection; once this one fills it, the system drops
    // every further handshake request without an answer.
    if (listen(fd, 0) != 0) return;
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler < 0) return;
    held_.push_back(filler);
    if (connect(filler, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) return;
  } else if (mode != Mode::Refuse) {
    if (listen(fd, 16) != 0) return;
    thread_ = std::thread([this] { acceptLoop(); });
  }
  port_ = ntohs(sin.sin_port);
}

LoopbackListener::~LoopbackListener() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (intptr_t c : held_) close(static_cast<int>(c));
  if (socket_ >= 0) close(static_cast<int>(socket_));
}

void LoopbackListener::acceptLoop() {
  // Short waits, so the destructor never has to wake a blocked accept.
  while (!stop_) {
    pollfd p{static_cast<int>(socket_), POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    int c = accept4(static_cast<int>(socket_), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    if (mode_ == Mode::Reset) {
      // A zero linger time makes the close send a reset instead of an orderly end.
      linger abort{1, 0};
      setsockopt(c, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      close(c);
    } else if (mode_ == Mode::Close) {
      close(c);
    } else {
      held_.push_back(c);
    }
  }
}

}  // namespace vopa::testsupport
