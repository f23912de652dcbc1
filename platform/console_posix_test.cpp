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

// A standard descriptor (standard input by default) taken from fd for the life of the object.
class Redirected {
 public:
  explicit Redirected(int fd, int target = STDIN_FILENO) : target_(target), saved_(dup(target)) {
    dup2(fd, target);
  }
  ~Redirected() {
    dup2(saved_, target_);
    close(saved_);
  }

 private:
  int target_, saved_;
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
  Redirected terminal(pty.slave);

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
    Redirected piped(fds[0]);
    waitForEnter();
  }
  close(fds[1]);
  EXPECT_EQ(readAvailable(fds[0]), " rest");
  close(fds[0]);
}

TEST(ConsoleColumns, FollowsTheTerminalsWidthAndIsZeroElsewhere) {
  Pty pty;
  ASSERT_GE(pty.slave, 0) << "no pseudo-terminal available";
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 20;
  ASSERT_EQ(ioctl(pty.slave, TIOCSWINSZ, &size), 0);
  int narrow = 0, resized = 0, piped = 0;
  {
    Redirected terminal(pty.slave, STDOUT_FILENO);
    narrow = consoleColumns();
    size.ws_col = 33;
    ioctl(pty.slave, TIOCSWINSZ, &size);
    resized = consoleColumns();
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    Redirected pipe(fds[1], STDOUT_FILENO);
    piped = consoleColumns();
  }
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(narrow, 20);
  EXPECT_EQ(resized, 33);
  EXPECT_EQ(piped, 0);
}

TEST(ToolTextForConsole, PassesTheToolsBytesUnchanged) {
  for (std::string bytes : {"Request timed out.", "要求等候逾時。", "\xadn\xa8"}) {
    EXPECT_EQ(toolTextForConsole(bytes), bytes);
  }
}

}  // namespace
}  // namespace vopa::platform
