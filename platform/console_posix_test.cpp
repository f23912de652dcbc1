#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "platform/console.h"

namespace vopa::platform {
namespace {

// A pseudo-terminal: the slave side is what a program sees as its terminal, the master side is
// the keyboard.
struct Pty {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  int slave = -1;
  Pty() {
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
      slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    }
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
};

// Standard input taken from fd for the life of the object.
class StdinFrom {
 public:
  explicit StdinFrom(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  ~StdinFrom() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

void send(int fd, std::string_view bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Bounded only so that a broken build cannot hang the suite.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 10000) == 1;
}

std::string readAvailable(int fd) {
  if (!readable(fd)) return {};
  char buf[256];
  ssize_t n = read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

int completeLinesWaiting(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

TEST(WaitForEnter, OnATerminalOnlyAKeyPressedAfterThePromptAnswers) {
  Pty pty;
  ASSERT_GE(pty.slave, 0) << "no pseudo-terminal available";
  send(pty.master, "typed during the run\n");
  ASSERT_TRUE(readable(pty.slave));
  StdinFrom terminal(pty.slave);

  auto answered = std::async(std::launch::async, waitForEnter);
  // The early line is gone once the terminal's input queue is empty while the wait goes on.
  bool gone = false;
  for (int i = 0; i < 1000 && !gone; ++i) {
    if (answered.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
    gone = completeLinesWaiting(pty.slave) == 0;
  }
  EXPECT_TRUE(gone) << "the line typed before the prompt answered it";

  send(pty.master, "fresh\n");
  answered.get();
  // The wait ends at the first character that is not white space, so the rest of the fresh line
  // is still there: it was the fresh line that answered.
  EXPECT_EQ(readAvailable(pty.slave), "resh\n");
}

TEST(WaitForEnter, FromAPipeTheWaitingInputAnswers) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  send(fds[1], "x rest");
  {
    StdinFrom piped(fds[0]);
    waitForEnter();
  }
  close(fds[1]);
  EXPECT_EQ(readAvailable(fds[0]), " rest");
  close(fds[0]);
}

TEST(ToolTextForConsole, PassesTheToolsBytesUnchanged) {
  for (std::string bytes : {"Request timed out.", "要求等候逾時。", "\xadn\xa8"}) {
    EXPECT_EQ(toolTextForConsole(bytes), bytes);
  }
}

}  // namespace
}  // namespace vopa::platform
