/*
 * Plays a tool on POSIX by writing a shell script whose lines carry out the FakeTool settings in
 * order, with texts and paths quoted or escaped on the way in. The scoped classes save the old
 * environment value or current folder when constructed and put it back when destroyed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/files.h"
#include "tests/support/fake_tool.h"

namespace vopa::testsupport {

namespace {
// A single quote closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// printf with every byte as an octal escape, so any bytes pass unchanged.
std::string printfBytes(const std::string& bytes) {
  std::string out = "printf '";
  // Unsigned, so a byte such as 0xE9 gives \351 and not the digits of a negative number. Three
  // digits always, so a digit that follows is not read as part of the escape.
  for (unsigned char c : bytes) {
    char esc[8];
    snprintf(esc, sizeof esc, "\\%03o", c);
    out += esc;
  }
  return out + "'";
}
}  // namespace

std::string installFakeTool(const std::string& folder, const std::string& name,
                            const FakeTool& tool) {
  std::string script = "#!/bin/sh\n";
  if (!tool.journal.empty())
    script +=
        "printf 'start %s\\n' " + shellQuoted(name) + " >> " + shellQuoted(tool.journal) + "\n";
  if (!tool.gate.empty())
    script += "i=0\nwhile [ ! -e " + shellQuoted(tool.gate) +
              " ] && [ $i -lt 1200 ]; do /bin/sleep 0.05; i=$((i+1)); done\n";
  if (!tool.output.empty()) script += printfBytes(tool.output) + "\n";
  if (!tool.errorOutput.empty()) script += printfBytes(tool.errorOutput) + " >&2\n";
  if (tool.printArgs) script += "for a do printf '[%s]\\n' \"$a\"; done\n";
  if (!tool.journal.empty())
    script += "printf 'end %s\\n' " + shellQuoted(name) + " >> " + shellQuoted(tool.journal) + "\n";
  script += "exit " + std::to_string(tool.exitCode) + "\n";
  std::string path = platform::joinPath(folder, name);
  writeFile(path, script);
  EXPECT_EQ(chmod(path.c_str(), 0755), 0);
  return path;
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Copied before the change below, since setenv and unsetenv may invalidate the pointer from
  // getenv.
  if (const char* v = getenv(name_.c_str())) earlier_ = v;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (earlier_) {
    setenv(name_.c_str(), earlier_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedCurrentFolder::ScopedCurrentFolder(const std::string& folder) {
  char buf[4096];
  if (getcwd(buf, sizeof buf)) earlier_ = buf;
  EXPECT_EQ(chdir(folder.c_str()), 0);
}

ScopedCurrentFolder::~ScopedCurrentFolder() {
  if (!earlier_.empty()) {
    EXPECT_EQ(chdir(earlier_.c_str()), 0);
  }
}

std::string pathListSeparator() { return ":"; }

}  // namespace vopa::testsupport
