#include <gtest/gtest.h>

#include <optional>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/fake_tool.h"

namespace vopa::platform {
namespace {

using testsupport::ScopedEnvironment;

// PATH and PATHEXT are searched as cmd.exe does, but what the current folder or a relative PATH
// entry supplies is refused unless PATH yields the very same file from an absolute folder.
TEST(FindProgram, SearchesPathAndRefusesTheCurrentFolder) {
  testsupport::TempFolder tmp;
  std::string a = tmp.folder("a"), empty = tmp.folder("empty"), here = tmp.folder("here");
  std::string rel = joinPath(empty, "rel");
  createFolders(rel, 0755);
  std::string inA = testsupport::installFakeTool(a, "tool", {});
  testsupport::installFakeTool(here, "tool", {});
  testsupport::installFakeTool(rel, "tool", {});

  const Error relative =
      "exec: \"tool\": cannot run executable found relative to current directory";
  const Error missing = "exec: \"tool\": executable file not found in %PATH%";
  const std::optional<std::string> unset;
  struct Case {
    std::string current, path;
    std::optional<std::string> noCurrent, pathext;
    std::string found;
    Error error;
  } cases[] = {
      {empty, a, unset, unset, inA, ""},
      {empty, ";;" + a + ";", unset, unset, inA, ""},        // empty entries are skipped
      {empty, "\"" + a + "\"", unset, unset, inA, ""},       // quotes are not part of the entry
      {empty, a, unset, std::string(".COM;.EXE"), inA, ""},  // PATHEXT in capitals
      {empty, a, unset, std::string(""), inA, ""},           // empty PATHEXT: the defaults
      {empty, a, unset, std::string(".bat;.cmd"), "", missing},
      {here, empty, unset, unset, "", relative},           // only the current folder has it
      {here, a, unset, unset, "", relative},               // PATH has another file
      {a, a, unset, unset, inA, ""},                       // PATH has the very same file
      {here, empty, std::string(""), unset, "", missing},  // the variable counts when empty
      {here, a, std::string("1"), unset, inA, ""},
      {empty, "rel;" + a, unset, unset, "", relative},  // a relative entry
  };
  for (const auto& c : cases) {
    testsupport::ScopedCurrentFolder current(c.current);
    ScopedEnvironment path("PATH", c.path);
    ScopedEnvironment pathext("PATHEXT", c.pathext);
    ScopedEnvironment noCurrent("NoDefaultCurrentDirectoryInExePath", c.noCurrent);
    auto [found, error] = findProgram("tool");
    EXPECT_EQ(found, c.found) << "in " << c.current << " PATH=" << c.path;
    EXPECT_EQ(error, c.error) << "in " << c.current << " PATH=" << c.path;
  }
}

// A batch file is run through cmd.exe; an argument that cmd.exe could read as more than text is
// refused before anything starts.
TEST(RunProgram, BatchFilesRunButRefuseArgumentsCmdWouldInterpret) {
  testsupport::TempFolder tmp;
  std::string tools = tmp.folder("tools");
  testsupport::writeFile(joinPath(tools, "tool.bat"), "@echo off\r\necho ran %1\r\nexit /b 4\r\n");
  ScopedEnvironment path("PATH", tools);
  ProgramResult ran = runProgram({"tool", {"127.0.0.1"}}, std::chrono::minutes(1));
  EXPECT_EQ(ran.output, "ran 127.0.0.1\r\n");
  EXPECT_EQ(ran.error, "exit status 4");
  for (std::string arg : {"a&b", "%PATH%", "a|b", "x>y", "\"q\""}) {
    ProgramResult refused = runProgram({"tool", {arg}}, std::chrono::minutes(1));
    EXPECT_EQ(refused.output, "");
    EXPECT_EQ(refused.end, ProgramEnd::kRefused);
    EXPECT_EQ(refused.error,
              "exec: \"tool\": the argument " + arg + " cannot be passed safely to a batch file");
  }
}

}  // namespace
}  // namespace vopa::platform
