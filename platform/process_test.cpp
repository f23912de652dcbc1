#include "platform/process.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/fake_tool.h"

namespace vopa::platform {
namespace {

using testsupport::FakeTool;
using testsupport::ScopedEnvironment;
using testsupport::TempFolder;

TEST(ExitStatusText, DecimalBelow65536ElseHex) {
  struct Case {
    uint64_t code;
    std::string text;
  } cases[] = {
      {1, "exit status 1"},
      {255, "exit status 255"},
      {65535, "exit status 65535"},
      {65536, "exit status 0x10000"},
      {0xC000013A, "exit status 0xc000013a"},
  };
  for (const auto& c : cases) EXPECT_EQ(exitStatusText(c.code), c.text);
}

// The cases of the table beside quoteWindowsArgument.
TEST(QuoteWindowsArgument, FollowsTheRuntimeRules) {
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"hello", "hello"},         {"", "\"\""},
      {"a b", "\"a b\""},         {"a\"b", "\"a\\\"b\""},
      {"a\\b", "a\\b"},           {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a b\\", "\"a b\\\\\""},   {"C:\\x y\\z", "\"C:\\x y\\z\""},
      {"\"", "\"\\\"\""},         {"a\\\\ b\\\\", "\"a\\\\ b\\\\\\\\\""},
      {"tab\tin", "\"tab\tin\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteWindowsArgument(c.arg), c.quoted) << c.arg;
}

// The arguments reach the child one per element, whatever they hold; standard output and
// standard error arrive in one buffer in the order written; the exit status is reported.
TEST(RunProgram, PassesArgumentsAndCollectsBothOutputs) {
  TempFolder tmp;
  std::string tools = tmp.folder("tools");
  testsupport::installFakeTool(
      tools, "tool",
      {.output = "out\r\n", .errorOutput = "err\n", .exitCode = 3, .printArgs = true});
  ScopedEnvironment path("PATH", tools);
  std::vector<std::string> args = {"plain",  "",      "a b",     "a\"b", "a\\b",
                                   "a\\\"b", "a b\\", "tab\tin", "\"",   "a\\\\ b\\\\"};
  ProgramResult result = runProgram({"tool", args}, std::chrono::minutes(1));
  std::string expected = "out\r\nerr\n";
  for (const auto& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(result.output, expected);
  EXPECT_EQ(result.error, "exit status 3");
  EXPECT_EQ(result.end, ProgramEnd::kExited);
  EXPECT_EQ(result.exitStatus, 3);
}

TEST(RunProgram, KillsAChildThatOutlivesTheLimit) {
  TempFolder tmp;
  std::string tools = tmp.folder("tools");
  // The gate never opens, so the tool would wait a minute.
  testsupport::installFakeTool(tools, "tool", {.gate = tmp.path() + "/never"});
  ScopedEnvironment path("PATH", tools);
  ProgramResult result = runProgram({"tool", {}}, std::chrono::milliseconds(300));
  EXPECT_EQ(result.error, "killed: it had not ended after 300ms");
  EXPECT_EQ(result.end, ProgramEnd::kKilled);
  EXPECT_EQ(result.exitStatus, std::nullopt);
}

TEST(RunProgram, MissingProgramIsNotStarted) {
  TempFolder tmp;
  ScopedEnvironment path("PATH", tmp.folder("empty"));
  ProgramResult result = runProgram({"no-such-tool", {}}, std::chrono::minutes(1));
  EXPECT_EQ(result.output, "");
  EXPECT_TRUE(startsWith(result.error, "exec: \"no-such-tool\": executable file not found in "))
      << result.error;
  EXPECT_EQ(result.end, ProgramEnd::kNotFound);
}

// A program that only a relative PATH entry supplies is refused, and said to be, not "missing";
// one that runs and exits 0 has its status too.
TEST(RunProgram, RefusedAndCleanRunsSayHowTheyEnded) {
  TempFolder tmp;
  testsupport::installFakeTool(tmp.folder("tools"), "tool", {.output = "ran\n"});
  testsupport::ScopedCurrentFolder current(tmp.path());
  {
    ScopedEnvironment path("PATH", "tools");
    ProgramResult refused = runProgram({"tool", {}}, std::chrono::minutes(1));
    EXPECT_EQ(refused.end, ProgramEnd::kRefused) << refused.error;
    EXPECT_EQ(refused.output, "");
  }
  ScopedEnvironment path("PATH", joinPath(tmp.path(), "tools"));
  ProgramResult ran = runProgram({"tool", {}}, std::chrono::minutes(1));
  EXPECT_EQ(ran.error, "");
  EXPECT_EQ(ran.end, ProgramEnd::kExited);
  EXPECT_EQ(ran.exitStatus, 0);
}

}  // namespace
}  // namespace vopa::platform
