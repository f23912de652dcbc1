/*
 * Builds one shell command that starts the Windows test program under Wine, reads its output to
 * the end, then stops that prefix's Wine server. Checks for both programs come first, so a missing
 * one gives a skip reason and status stays -1.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/windows_tests.h"

namespace vopa::testsupport {

std::string windowsTestPrefix() { return "/tmp/vopa-wine-tests-" + std::to_string(getpid()); }

WindowsTestRun runWindowsTests(const std::string& filter, const std::string& env,
                               const std::string& wrap) {
  WindowsTestRun run;
  char self[4096] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string here = n > 0 ? std::string(self, static_cast<size_t>(n)) : "";
  // From /b/linux/tests this gives /b/linux/../windows/vopa_tests.exe.
  const std::string exe = here.substr(0, here.rfind('/')) + "/../windows/vopa_tests.exe";
  const std::string wine = "/usr/lib/wine/wine64";
  if (access(exe.c_str(), R_OK) != 0) {
    run.skipped = "the Windows build's tests are not built";
    return run;
  }
  if (access(wine.c_str(), X_OK) != 0) {
    run.skipped = "Wine is not installed";
    return run;
  }
  const std::string prefix = "env WINEPREFIX=" + windowsTestPrefix() + " ";
  const std::string inside = wrap.empty() ? "" : wrap + " ";
  // The caller's assignments follow `env WINEPREFIX=...`, so `env` sets them too, after the
  // defaults, and a repeated name takes the caller's value.
  FILE* pipe = popen((inside + prefix + "WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= " + env +
                      " " + wine + " " + exe + " --gtest_filter=" + filter + " 2>&1 </dev/null")
                         .c_str(),
                     "r");
  if (!pipe) {
    run.skipped = "popen failed";
    return run;
  }
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) run.output.append(buf, got);
  // This is a wait status, not the bare exit code: exit code 1 arrives as 256.
  run.status = pclose(pipe);
  // The same WINEPREFIX selects which server to end.
  std::system((inside + prefix + "/usr/lib/wine/wineserver -k >/dev/null 2>&1").c_str());
  return run;
}

}  // namespace vopa::testsupport
