#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "tests/support/fake_tool.h"

namespace vopa::platform {
namespace {

// Things another user can plant in the shared temporary folder: none may receive the run's
// output, hold the run waiting, or lead it elsewhere.
TEST(SharedTempFolder, PlantedFifoAndLinkAreRefused) {
  testsupport::TempFolder tmp;
  std::string fifo = joinPath(tmp.path(), "fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  std::string target = joinPath(tmp.path(), "target");
  testsupport::writeFile(target, "secret");
  std::string link = joinPath(tmp.path(), "link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  for (const std::string& path : {fifo, link}) {
    for (OpenMode mode : {OpenMode::Append, OpenMode::Truncate, OpenMode::CreateNew}) {
      Opened opened = openForWriting(path, mode, 0644);
      EXPECT_FALSE(opened.file.isOpen()) << path;
      EXPECT_NE(opened.error, "") << path;
    }
    auto [content, err] = readWholeFile(path);
    EXPECT_NE(err, "") << path;
    EXPECT_EQ(content, "") << path;
  }
  EXPECT_EQ(testsupport::readFile(target), "secret");
}

TEST(SharedTempFolder, AnotherUsersFileIsNotRead) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  testsupport::TempFolder tmp;
  std::string planted = joinPath(tmp.path(), "planted");
  testsupport::writeFile(planted, "call this number");
  ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
  auto [content, err] = readWholeFile(planted);
  EXPECT_EQ(content, "");
  EXPECT_NE(err.find("belongs to another user"), std::string::npos) << err;
}

}  // namespace
}  // namespace vopa::platform
