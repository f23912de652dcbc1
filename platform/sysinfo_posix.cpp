/*
 * Describes the running system through uname, os-release and the C library's local time.
 * operatingSystem joins the distribution and the kernel, and still gives one when the other cannot
 * be read.
 */
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/sysinfo.h"

namespace vopa::platform {

namespace {
// PRETTY_NAME of os-release, without its quotes; empty when the file does not say.
std::string distribution() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of "PRETTY_NAME=".
    std::string value = line.substr(12);
    // At least two characters are needed, since the first and the last are both dropped.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}
}  // namespace

std::string operatingSystem() {
  struct utsname names {};
  std::string kernel = uname(&names) == 0 ? std::string(names.sysname) + " " + names.release : "";
  std::string distro = distribution();
  if (distro.empty()) return kernel;
  return kernel.empty() ? distro : distro + ", " + kernel;
}

std::string localTimeWithOffset() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  long offset = tm.tm_gmtoff / 60;  // minutes east of UTC
  char sign = offset < 0 ? '-' : '+';
  // The sign is kept apart so that hours and minutes divide a positive number: -210 becomes
  // -03:30.
  if (offset < 0) offset = -offset;
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0.
  snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", tm.tm_year + 1900,
           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, offset / 60,
           offset % 60);
  return buf;
}

int utcOffsetMinutes() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  return static_cast<int>(tm.tm_gmtoff / 60);
}

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace vopa::platform
