#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/fake_tool.h"

namespace vopa::platform {
namespace {

using testsupport::ScopedEnvironment;

// PATH is searched in order; an empty entry is the current folder, and what the current folder or
// a relative entry supplies is refused rather than run.
TEST(FindProgram, SearchesPathAndRefusesRelativeFolders) {
  testsupport::TempFolder tmp;
  std::string a = tmp.folder("a"), b = tmp.folder("b"), here = tmp.folder("here");
  std::string rel = joinPath(here, "rel");
  createFolders(rel, 0755);
  std::string inA = testsupport::installFakeTool(a, "tool", {});
  testsupport::installFakeTool(here, "tool", {});
  testsupport::installFakeTool(rel, "tool", {});
  testsupport::writeFile(joinPath(b, "tool"), "not a program");  // not executable: passed over
  chmod(joinPath(b, "tool").c_str(), 0644);
  testsupport::ScopedCurrentFolder current(here);

  const Error relative =
      "exec: \"tool\": cannot run executable found relative to current directory";
  const Error missing = "exec: \"tool\": executable file not found in $PATH";
  struct Case {
    std::string path;
    std::string found;
    Error error;
  } cases[] = {
      {a, inA, ""},
      {b + ":" + a, inA, ""},   // the non-executable file in b is no program
      {a + ":", inA, ""},       // found before the empty entry is reached
      {":" + a, "", relative},  // the empty entry, the current folder, comes first
      {b + "::" + a, "", relative},
      {"rel:" + a, "", relative},  // a relative entry
      {b, "", missing},
      {"", "", relative},  // PATH of one empty entry: the current folder
  };
  for (const auto& c : cases) {
    ScopedEnvironment path("PATH", c.path);
    auto [found, error] = findProgram("tool");
    EXPECT_EQ(found, c.found) << "PATH=" << c.path;
    EXPECT_EQ(error, c.error) << "PATH=" << c.path;
  }
}

// A descriptor opened without close-on-exec (as libpcap opens its capture sockets) must not reach
// the child: the child sees standard input, output and error only.
TEST(RunProgram, ChildGetsNoOtherDescriptors) {
  // Deliberately without O_CLOEXEC, and numbered far above what ls itself opens.
  int opened = open("/dev/null", O_RDONLY);
  int leaky = dup2(opened, 50);
  close(opened);
  ASSERT_EQ(leaky, 50);
  ProgramResult r = runProgram({"/bin/sh", {"-c", "ls /proc/self/fd"}}, std::chrono::seconds(30));
  close(leaky);
  EXPECT_EQ(r.error, "");
  EXPECT_NE(r.output.find("0\n1\n2\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("\n50\n"), std::string::npos) << r.output;
}

TEST(RunProgram, ChildEndedBySignalHasNoExitStatus) {
  ProgramResult r = runProgram({"/bin/sh", {"-c", "kill -TERM $$"}}, std::chrono::seconds(30));
  EXPECT_EQ(r.end, ProgramEnd::kSignaled);
  EXPECT_EQ(r.exitStatus, std::nullopt);
  EXPECT_EQ(r.error, "signal: SIGTERM");
}

}  // namespace
}  // namespace vopa::platform
