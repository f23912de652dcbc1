#include "bundle/pack.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/files.h"
#include "tests/support/fake_tool.h"

namespace vopa::bundle {
namespace {

TEST(ArchiveName, FromTheRunsStampWithNumberedSiblings) {
  EXPECT_EQ(archiveName("2026/12/14 09:07:02"), "QV_GAME_Test-20261214-090702.zip");
  EXPECT_EQ(archiveName("2026/12/14 09:07:02", 2), "QV_GAME_Test-20261214-090702-2.zip");
  EXPECT_EQ(archiveName("not a stamp"), "QV_GAME_Test-00000000-000000.zip");
}

TEST(PackFiles, NeverReplacesAFileNorFollowsALink) {
  testsupport::TempFolder tmp;
  std::string work = tmp.folder("work"), desk = tmp.folder("desk");
  std::string log = platform::joinPath(work, "check.db");
  testsupport::writeFile(log, "2026/12/14 09:07:02 entry\n");
  const std::string stamp = "2026/12/14 09:07:02";

  // A file of the archive's name that this run did not write stays as it was.
  std::string taken = platform::joinPath(desk, archiveName(stamp));
  testsupport::writeFile(taken, "someone else's");
#ifndef _WIN32
  // So does what a link planted under the next name points to.
  std::string victim = platform::joinPath(tmp.path(), "victim");
  testsupport::writeFile(victim, "victim");
  ASSERT_EQ(symlink(victim.c_str(), platform::joinPath(desk, archiveName(stamp, 2)).c_str()), 0);
  const std::string expected = archiveName(stamp, 3);
#else
  const std::string expected = archiveName(stamp, 2);
#endif
  Packed packed = packFiles({log}, desk, stamp);
  ASSERT_TRUE(packed.error.empty()) << packed.error;
  EXPECT_EQ(platform::baseName(packed.path), expected);
  EXPECT_EQ(testsupport::readFile(taken), "someone else's");
#ifndef _WIN32
  EXPECT_EQ(testsupport::readFile(victim), "victim");
#endif
  EXPECT_GT(platform::fileSize(packed.path).first, 0);

  // A file that was never written is left out without a word.
  Packed without = packFiles({log, platform::joinPath(work, "missing")}, desk, "2026/12/14 11:00:00");
  EXPECT_TRUE(without.error.empty()) << without.error;
  EXPECT_TRUE(without.leftOut.empty());
}

// A file that exists but cannot be opened (here a folder where a file was expected; another
// user's check.db is refused the same way) is left out and named, and the others are still sent.
TEST(PackFiles, LeavesOutAFileThatCannotBeOpenedAndKeepsTheOthers) {
  testsupport::TempFolder tmp;
  std::string work = tmp.folder("work"), desk = tmp.folder("desk");
  std::string unreadable = tmp.folder("work/check.db");
  std::string summary = platform::joinPath(work, "summary.json");
  testsupport::writeFile(summary, "{\"schema_version\": 1}\n");
  Packed packed = packFiles({unreadable, summary}, desk, "2026/12/14 10:00:00");
  ASSERT_TRUE(packed.error.empty()) << packed.error;
  ASSERT_EQ(packed.leftOut.size(), 1u);
  EXPECT_NE(packed.leftOut[0].find(unreadable), std::string::npos) << packed.leftOut[0];
  std::string archive = testsupport::readFile(packed.path);
  EXPECT_NE(archive.find("summary.json"), std::string::npos);
  EXPECT_EQ(archive.find("check.db"), std::string::npos);
}

}  // namespace
}  // namespace vopa::bundle
