/*
 * Serves the console through direct POSIX calls on the standard descriptors, keeping no buffer
 * between calls. Output is repeated until all bytes are taken; input is read byte by byte.
 * initConsole must precede the first write, or a closed pipe kills the process before writeConsole
 * can return false.
 */
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/console.h"
#include "platform/text.h"

namespace vopa::platform {

void initConsole() { signal(SIGPIPE, SIG_IGN); }

bool writeConsole(std::string_view utf8) {
  size_t done = 0;
  while (done < utf8.size()) {
    // A write may take only part: 10 bytes accepted as 6 resume at offset 6. Empty text returns
    // true without a call.
    ssize_t n = write(STDOUT_FILENO, utf8.data() + done, utf8.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string toolTextForConsole(std::string_view bytes) { return std::string(bytes); }

int consoleColumns() {
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

unsigned toolCodePage() { return 65001; }

std::string decodeCodePage(std::string_view bytes, unsigned) { return std::string(bytes); }

void waitForEnter() {
  // An Enter pressed while the run was still going would otherwise end the program the moment
  // the verdict appears, before anyone could read it.
  if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
  NonSpaceDetector detector;
  for (;;) {
    char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // n is tested first, as c is unset at end of input or on error.
    if (n <= 0 || c == '\n' || detector.feed(c)) return;
  }
}

std::string localDateTime() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char buf[96];
  // tm_year counts from 1900 and tm_mon from 0: 124 and 2 print as 2024/03.
  snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace vopa::platform
