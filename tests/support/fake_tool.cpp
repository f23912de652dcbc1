/*
 * Gives tests a scratch folder, whole-file reads and writes, and a polling wait on top of the
 * platform layer. TempFolder creates its folder when constructed and deletes the tree when
 * destroyed, unless the test has failed. Errors in creating folders or writing files become test
 * failures.
 */
#include "tests/support/fake_tool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "platform/files.h"

namespace vopa::testsupport {

namespace {
// Children go first, so the folder has been emptied by the time its own removal comes.
void removeTree(const std::string& path) {
  auto [entries, err] = platform::listFolder(path);
  for (const auto& e : entries) {
    std::string child = platform::joinPath(path, e.name);
    if (e.isFolder) {
      removeTree(child);
    } else {
      platform::removePath(child);
    }
  }
  platform::removePath(path);
}
}  // namespace

TempFolder::TempFolder() {
  // The random part tells processes apart, the counter tells apart folders made by one process.
  static std::atomic<unsigned> count{0};
  std::random_device random;
  path_ = platform::joinPath(platform::tempFolder(), "vopa-test-" + std::to_string(random()) + "-" +
                                                         std::to_string(count++));
  Error err = platform::createFolders(path_, 0755);
  EXPECT_EQ(err, "");
}

TempFolder::~TempFolder() {
  if (!::testing::Test::HasFailure()) removeTree(path_);
}

std::string TempFolder::folder(const std::string& name) const {
  std::string p = platform::joinPath(path_, name);
  EXPECT_EQ(platform::createFolders(p, 0755), "");
  return p;
}

std::string readFile(const std::string& path) { return platform::readWholeFile(path).first; }

void writeFile(const std::string& path, const std::string& content) {
  auto opened = platform::openForWriting(path, platform::OpenMode::Truncate, 0644);
  // ASSERT leaves this function only; the caller carries on after a failed write.
  ASSERT_EQ(opened.error, "");
  ASSERT_EQ(opened.file.write(content), "");
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Tested before the clock, so the condition runs at least once even with a limit of zero.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace vopa::testsupport
