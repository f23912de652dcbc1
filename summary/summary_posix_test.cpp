#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "summary/summary.h"
#include "tests/support/fake_tool.h"

namespace vopa::summary {
namespace {

// A small file system of the test's own that fills up: the summary is written whole or not at
// all, and an earlier summary stays as it was.
TEST(WriteSummary, AFullDiskLeavesNoHalfDocument) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  testsupport::TempFolder tmp;
  std::string disk = tmp.folder("disk");
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};

  RunFacts facts;
  facts.descriptor = {"http://cdn.example/argument.ini", "", facts::DescriptorOutcome::Fetched,
                      "game.example", 64717, ""};
  std::string path = platform::joinPath(disk, kSummaryName);
  ASSERT_TRUE(writeSummary(path, facts, {}).empty());
  auto [before, readError] = platform::readWholeFile(path);
  ASSERT_TRUE(readError.empty()) << readError;

  // Fill what is left, then ask for a summary far larger than the room.
  auto filler = platform::openForWriting(platform::joinPath(disk, "filler"),
                                         platform::OpenMode::CreateNew, 0644);
  ASSERT_TRUE(filler.error.empty()) << filler.error;
  while (filler.file.write(std::string(4096, 'x')).empty()) {
  }
  filler.file.close();
  for (int i = 0; i < 2000; ++i) facts.resolution.addresses.push_back("203.0.113." + std::to_string(i));

  Error err = writeSummary(path, facts, {});
  EXPECT_FALSE(err.empty());
  auto [after, again] = platform::readWholeFile(path);
  EXPECT_EQ(after, before);  // the earlier summary is whole and untouched
  EXPECT_TRUE(nlohmann::json::accept(after));  // and still valid JSON
  EXPECT_FALSE(platform::fileSize(path + ".partial").second.empty()) << "the partial file stayed";
}

}  // namespace
}  // namespace vopa::summary
