// Test support for code that starts programs: stand-in programs put first on PATH, a fresh
// folder per test, and environment and current-folder changes that are undone after the test.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/text.h"

namespace vopa::testsupport {

// What a stand-in program does, in this order: append "start NAME" to the journal, wait until the
// gate file exists (at most a minute), write `output` to standard output and `errorOutput` to
// standard error, write each argument as "[arg]" on a line of its own when printArgs is set,
// append "end NAME" to the journal, and exit with exitCode.
struct FakeTool {
  std::string output{};
  std::string errorOutput{};
  int exitCode = 0;
  std::string journal{};  // none when empty
  std::string gate{};     // no waiting when empty
  bool printArgs = false;
};

// Installs the stand-in program `name` in the folder and returns the path of the file made
// (POSIX: a shell script NAME; Windows: NAME.exe, a copy of the test program that plays the
// tool). Fails the test when it cannot.
std::string installFakeTool(const std::string& folder, const std::string& name,
                            const FakeTool& tool);

// A fresh folder under the temporary folder, removed with everything in it at the end of the
// test unless the test failed (then it stays for a look).
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  // A sub-folder, created.
  std::string folder(const std::string& name) const;

 private:
  std::string path_;
};

// Sets (or, with nullopt, removes) an environment variable until the end of the scope; children
// started meanwhile see it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> earlier_;
};

// Makes the folder the current folder until the end of the scope.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::string& folder);
  ~ScopedCurrentFolder();
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  std::string earlier_;
};

// The PATH separator of the system (":" or ";").
std::string pathListSeparator();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// Checks the condition every 20 ms until it holds or the time is up; says whether it held.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace vopa::testsupport
