#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/files.h"
#include "platform/win32.h"
#include "tests/support/fake_tool.h"

namespace vopa::testsupport {

namespace {

// The call returns the length written, and the resize cuts the buffer to it; a failure returns 0
// and so gives an empty path.
std::wstring ownPath() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return buf;
}

// Only a dot after the last separator counts: "C:\a\git.exe" becomes "C:\a\git", while
// "C:\a.b\git" stays whole.
std::string withoutExtension(const std::string& path) {
  auto dot = path.rfind('.');
  auto sep = path.find_last_of("\\/");
  return dot == std::string::npos || (sep != std::string::npos && dot < sep) ? path
                                                                             : path.substr(0, dot);
}

// One call may take only part of the bytes, so it goes on from where the last one stopped. An
// error or a write of nothing ends it silently, which also prevents an endless loop.
void writeAll(HANDLE h, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr) ||
        n == 0)
      return;
    done += n;
  }
}

// Three stand-ins start at once and append to one journal. Under Wine an append is a write at
// the end the process last saw, so two at the same moment could land on one place and a line
// was lost (one run in seven on a busy machine); a lock on the file makes each append whole.
void appendLine(const std::string& path, const std::string& line) {
  HANDLE h = CreateFileW(platform::toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  OVERLAPPED whole{};
  // Waits until the lock is free. The zeroed OVERLAPPED starts the range at offset 0, so all
  // writers contend for the same bytes. The end must be looked up under the lock, or another
  // append could move it before the write.
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    LARGE_INTEGER end{};
    if (SetFilePointerEx(h, end, nullptr, FILE_END)) writeAll(h, line + "\n");
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
  }
  CloseHandle(h);
}

// A copy of the test program named like a tool finds NAME.fake beside itself and plays the tool
// instead of running the tests. This runs before main, while the static objects are made.
std::optional<int> playFakeTool() {
  std::string stem = withoutExtension(platform::toUtf8(ownPath()));
  // This file alone decides the role: if it cannot be read, the process is the ordinary test
  // program.
  auto [config, err] = platform::readWholeFile(stem + ".fake");
  if (!err.empty()) return std::nullopt;
  std::string name, journal, gate;
  int exitCode = 0;
  bool printArgs = false;
  size_t from = 0;
  while (from < config.size()) {
    size_t end = config.find('\n', from);
    if (end == std::string::npos) end = config.size();
    std::string line = config.substr(from, end - from);
    from = end + 1;
    // The key ends at the first space, so values such as paths may contain spaces, but not line
    // breaks. A line without a space, like "printargs", is all key with an empty value.
    auto space = line.find(' ');
    std::string key = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "name") name = value;
    if (key == "journal") journal = value;
    if (key == "gate") gate = value;
    if (key == "exit") exitCode = std::atoi(value.c_str());
    if (key == "printargs") printArgs = true;
  }
  if (!journal.empty()) appendLine(journal, "start " + name);
  // 1200 waits of 50 ms make a minute, after which the tool carries on even without the gate.
  for (int i = 0; !gate.empty() && i < 1200; ++i) {
    if (GetFileAttributesW(platform::toWide(gate).c_str()) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(50);
  }
  writeAll(GetStdHandle(STD_OUTPUT_HANDLE), platform::readWholeFile(stem + ".out").first);
  writeAll(GetStdHandle(STD_ERROR_HANDLE), platform::readWholeFile(stem + ".err").first);
  if (printArgs) {
    std::string args;
    // main has not been entered, so the arguments come from the C runtime's globals; index 0, the
    // program itself, is left out.
    for (int i = 1; i < __argc; ++i) args += std::string("[") + __argv[i] + "]\n";
    writeAll(GetStdHandle(STD_OUTPUT_HANDLE), args);
  }
  if (!journal.empty()) appendLine(journal, "end " + name);
  return exitCode;
}

// Runs during static initialisation, when static objects of other source files may not exist yet,
// so playFakeTool must not rely on them.
struct FakeToolPlayer {
  FakeToolPlayer() {
    if (auto code = playFakeTool()) ExitProcess(static_cast<UINT>(*code));
  }
} gPlayer;

}  // namespace

std::string installFakeTool(const std::string& folder, const std::string& name,
                            const FakeTool& tool) {
  std::string stem = platform::joinPath(folder, name);
  std::string exe = stem + ".exe";
  EXPECT_TRUE(CopyFileW(ownPath().c_str(), platform::toWide(exe).c_str(), FALSE))
      << platform::windowsErrorText(GetLastError());
  std::string config = "name " + name + "\nexit " + std::to_string(tool.exitCode) + "\n";
  if (!tool.journal.empty()) config += "journal " + tool.journal + "\n";
  if (!tool.gate.empty()) config += "gate " + tool.gate + "\n";
  if (tool.printArgs) config += "printargs\n";
  writeFile(stem + ".out", tool.output);
  writeFile(stem + ".err", tool.errorOutput);
  writeFile(stem + ".fake", config);
  return exe;
}

namespace {
// Keeps an unset variable (nullopt) apart from an empty one, so that restoring can remove the
// former. The last error is cleared first because a size of 0 is judged by it. The first call
// counts the terminating null and the second does not: "abc" gives 4, then 3.
std::optional<std::string> environmentValue(const std::string& name) {
  std::wstring wide = platform::toWide(name);
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0)
    return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(wide.c_str(), value.data(), size));
  return platform::toUtf8(value);
}

// A null value removes the variable. Failure is accepted then, since the variable may not have
// existed. This changes the Windows environment block, which child processes inherit, not the copy
// that std::getenv reads.
void setEnvironmentValue(const std::string& name, const std::optional<std::string>& value) {
  EXPECT_TRUE(SetEnvironmentVariableW(platform::toWide(name).c_str(),
                                      value ? platform::toWide(*value).c_str() : nullptr) ||
              !value);
}
}  // namespace

// Reads through name_, since the parameter has been moved from; name_ must therefore stay declared
// before earlier_.
ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), earlier_(environmentValue(name_)) {
  setEnvironmentValue(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() { setEnvironmentValue(name_, earlier_); }

ScopedCurrentFolder::ScopedCurrentFolder(const std::string& folder) {
  wchar_t buf[32768];
  DWORD n = GetCurrentDirectoryW(32768, buf);
  earlier_ = platform::toUtf8(std::wstring_view(buf, n));
  EXPECT_TRUE(SetCurrentDirectoryW(platform::toWide(folder).c_str()));
}

// An empty earlier_ means the folder could not be read at the start, so there is nothing to go
// back to.
ScopedCurrentFolder::~ScopedCurrentFolder() {
  if (!earlier_.empty()) SetCurrentDirectoryW(platform::toWide(earlier_).c_str());
}

std::string pathListSeparator() { return ";"; }

}  // namespace vopa::testsupport
