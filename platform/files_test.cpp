#include "platform/files.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/fake_tool.h"

namespace vopa::platform {
namespace {

#ifdef _WIN32
const char* const kTempVariables[] = {"TMP", "TEMP"};
#else
const char* const kTempVariables[] = {"TMPDIR"};
#endif

// Sets every variable that names the temporary folder until the end of the scope.
class ScopedTempVariables {
 public:
  explicit ScopedTempVariables(const std::string& value) {
    for (const char* name : kTempVariables)
      set_.push_back(std::make_unique<testsupport::ScopedEnvironment>(name, value));
  }

 private:
  std::vector<std::unique_ptr<testsupport::ScopedEnvironment>> set_;
};

// The run leaves its starting folder for the work folder; a relative temporary folder must still
// mean the one below the starting folder afterwards. An absolute one is left as it is.
TEST(TempFolder, ARelativeFolderStaysWhereTheRunStarted) {
  testsupport::TempFolder tmp;
  std::string start = tmp.folder("start"), elsewhere = tmp.folder("elsewhere");
  for (const std::string& given : {std::string("reltmp"), tmp.path()}) {
    ScopedTempVariables env(given);
    {
      testsupport::ScopedCurrentFolder at(start);
      anchorTempFolder();
    }
    testsupport::ScopedCurrentFolder at(elsewhere);
    EXPECT_EQ(tempFolder(), given == tmp.path() ? given : joinPath(start, given));
  }
}

// The work folder's lock: a second taker is told that another holds it, and once the holder's
// file closes (as it does when a process ends, however it ends) it can be taken again.
TEST(LockFile, OneHolderAtATimeAndFreeOnceTheHolderCloses) {
  testsupport::TempFolder tmp;
  const std::string path = joinPath(tmp.path(), "run.lock");
  FileLock first = lockFile(path);
  ASSERT_EQ(first.error, "");
  EXPECT_FALSE(first.heldElsewhere);
  FileLock second = lockFile(path);
  EXPECT_TRUE(second.heldElsewhere);
  EXPECT_NE(second.error.find(path), std::string::npos) << second.error;
  EXPECT_FALSE(second.file.isOpen());
  first.file.close();
  FileLock third = lockFile(path);
  EXPECT_EQ(third.error, "");
  EXPECT_FALSE(third.heldElsewhere);
}

}  // namespace
}  // namespace vopa::platform
