#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/interrupt.h"
#include "platform/thread.h"

namespace vopa::platform {

namespace {
// A signal handler may do almost nothing, so it only writes a byte into a pipe; a thread of ours
// reads it and calls the product's handler in ordinary code.
int gWakeWrite = -1;

void onSignal(int) {
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] auto n = write(gWakeWrite, &byte, 1);
  errno = saved;
}
}  // namespace

void takeOverInterrupts(std::function<void()> onInterrupt) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    // Without the pipe nobody can be told, but an interrupt must still not end the run.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    return;
  }
  std::thread reader;
  Error err = startThread(reader, [readFd = fds[0], onInterrupt = std::move(onInterrupt)] {
    for (;;) {
      char byte;
      ssize_t n = read(readFd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      onInterrupt();
    }
  });
  if (!err.empty()) {
    // As without the pipe: nobody can be told, but an interrupt must still not end the run.
    close(fds[0]);
    close(fds[1]);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    return;
  }
  reader.detach();
  // The handler must never block, even if interrupts come faster than they are read.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  gWakeWrite = fds[1];
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGQUIT, &sa, nullptr);
}

}  // namespace vopa::platform
