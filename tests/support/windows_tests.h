// The Windows build's test program run under Wine from a Linux test, for the cases that need
// what only the Linux side can give it: a network namespace, or a server outside Wine that is
// faster than anything inside it.
#pragma once

#include <string>

namespace vopa::testsupport {

struct WindowsTestRun {
  std::string skipped;  // why the program could not be run (not built, no Wine); empty when it ran
  int status = -1;      // its exit status as pclose gives it
  std::string output;   // its standard output and error
};

// Runs build/windows/vopa_tests.exe (beside this test program's build folder) under Wine with
// one test filter and the environment assignments `env` ("NAME=value ..."), inside `wrap` when
// given (such as "ip netns exec NAME"), in the Wine prefix windowsTestPrefix(). The prefix's
// server is ended afterwards, inside `wrap` too, so nothing of Wine outlives the run.
WindowsTestRun runWindowsTests(const std::string& filter, const std::string& env,
                               const std::string& wrap = "");

// The Wine prefix of this process's runs; the caller removes it when done.
std::string windowsTestPrefix();

}  // namespace vopa::testsupport
