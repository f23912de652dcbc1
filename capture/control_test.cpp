/*
 * Checks how capture interfaces are chosen, how header-only capture files are deleted, and that
 * the port list agrees with the capture filter. The tests feed in made-up interface lists and
 * files of chosen sizes, so no real interface is opened. Log text is collected through the run
 * log's process-wide console hook and compared whole, which makes an unexpected extra entry fail a
 * test too.
 */
#include "capture/control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "capture/facts.h"
#include "capture/task.h"
#include "runlog/runlog.h"
#include "platform/files.h"

namespace vopa::capture {
namespace {

// Collects the run log's entries for one test, without time stamps.
class LogCapture {
 public:
  // The pause is cut to zero because removeEmptyCaptures pauses after a failed listing, which
  // would hold up the test. The hook keeps a pointer to this object, so the destructor must unset
  // it before text_ goes away.
  LogCapture() {
    runlog::setPauseLength(std::chrono::milliseconds(0));
    runlog::setConsole([this](std::string_view entry) {
      // The min keeps substr from throwing on an entry shorter than the 20-character stamp; such
      // an entry adds nothing.
      text_ += entry.substr(std::min<size_t>(entry.size(), 20));  // "YYYY/MM/DD HH:MM:SS "
      return true;
    });
  }
  ~LogCapture() { runlog::setConsole(nullptr); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A fresh folder of its own, removed with what it holds.
class Folder {
 public:
  // The counter keeps two folders of one process apart even when the second object reuses the
  // first one's stack address.
  Folder() {
    static std::atomic<int> count{0};
    path_ = platform::joinPath(platform::tempFolder(),
                               "vopa-capture-test-" + std::to_string(count++) + "-" +
                                   std::to_string(reinterpret_cast<uintptr_t>(this)));
    platform::createFolders(path_, 0755);
  }
  ~Folder() {
    auto [entries, err] = platform::listFolder(path_);
    for (const auto& e : entries) platform::removePath(platform::joinPath(path_, e.name));
    platform::removePath(path_);
  }
  const std::string& path() const { return path_; }
  void put(const std::string& name, size_t size) {
    auto [file, err] = platform::openForWriting(platform::joinPath(path_, name),
                                                platform::OpenMode::Truncate, 0644);
    // A failed assertion here returns from put only; the calling test carries on without the file.
    ASSERT_EQ(err, "");
    file.write(std::string(size, 'x'));
  }
  bool has(const std::string& name) const {
    return platform::fileSize(platform::joinPath(path_, name)).second.empty();
  }

 private:
  std::string path_;
};

TEST(ListInterfaces, KeepsNamesWithoutLoopbackAndReportsNone) {
  using platform::CaptureInterface;
  {
    LogCapture log;
    // Of the four entries two survive: {A}, and {B}, whose description mentions Loopback but whose
    // name and flag do not. "lo" is dropped by its flag alone.
    auto kept = listInterfaces([] {
      return std::pair<std::vector<CaptureInterface>, Error>(
          {{"\\Device\\NPF_{A}", "Ethernet", 0, false, true, false, {}},
           {"\\Device\\NPF_Loopback",
            "Adapter for loopback traffic capture",
            1,
            true,
            false,
            false,
            {}},
           {"\\Device\\NPF_{B}", "Microsoft KM-TEST Loopback Adapter", 0, false, true, false, {}},
           // Wine's listing of the host's loopback: flagged, not named so.
           {"lo", "", 1, true, true, true, {"127.0.0.1", "::1"}}},
          "");
    });
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].name, "\\Device\\NPF_{A}");
    EXPECT_EQ(kept[0].description, "Ethernet");
    EXPECT_EQ(kept[1].name, "\\Device\\NPF_{B}");
    EXPECT_EQ(log.text(), "");
  }
  {
    LogCapture log;
    Error error;
    CaptureFailureCause cause = CaptureFailureCause::None;
    // A failed listing also leaves nothing to keep, so both pairs of messages are expected: the
    // failure first, then the empty result.
    auto kept = listInterfaces(
        [] {
          return std::pair<std::vector<CaptureInterface>, Error>({}, "couldn't load wpcap.dll");
        },
        &error, &cause);
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(error, "couldn't load wpcap.dll");
    EXPECT_EQ(cause, CaptureFailureCause::LibraryMissing);
    EXPECT_EQ(log.text(),
              "網路卡獲取失敗: couldn't load wpcap.dll\n"
              "Get network interface fail: couldn't load wpcap.dll\n"
              "沒有找到網路卡\n"
              "Can not found any network interface\n");
  }
}

TEST(RemoveEmptyCaptures, RemovesHeaderOnlyCaptureFilesOnly) {
  LogCapture log;
  Folder folder;
  // Only a size of exactly 24 counts as empty: 23 and 24 + 16 + 60 = 100 both stay. The suffix
  // match is case-sensitive and must be at the end of the name.
  folder.put("QV_GAME-eth0_NET.db", 24);
  // No facts entry names this file, yet it must go as well: deletion depends on the folder's
  // contents, not on the facts.
  folder.put("QV_GAME-old_NET.db", 24);
  folder.put("QV_GAME-eth1_NET.db", 24 + 16 + 60);
  folder.put("QV_GAME-eth2_NET.db", 23);
  folder.put("QV_GAME-eth3_net.db", 24);
  folder.put("QV_GAME-eth4_NET.db.bak", 24);
  folder.put("check.db", 24);
  folder.put("vopa-network-test.db", 24);
  // A folder with a matching name is skipped before its size is looked at.
  platform::createFolders(platform::joinPath(folder.path(), "QV_GAME-dir_NET.db"), 0755);

  std::vector<CaptureFacts> facts(3);
  facts[0].fileName = "QV_GAME-eth0_NET.db";
  facts[1].fileName = "QV_GAME-eth1_NET.db";  // facts[2]: no file was created
  EXPECT_TRUE(removeEmptyCaptures(folder.path(), &facts));
  EXPECT_TRUE(facts[0].removedAsEmpty);
  EXPECT_FALSE(facts[1].removedAsEmpty);
  EXPECT_FALSE(facts[2].removedAsEmpty);
  EXPECT_FALSE(folder.has("QV_GAME-eth0_NET.db"));
  EXPECT_FALSE(folder.has("QV_GAME-old_NET.db"));
  for (const char* kept :
       {"QV_GAME-eth1_NET.db", "QV_GAME-eth2_NET.db", "QV_GAME-eth3_net.db",
        "QV_GAME-eth4_NET.db.bak", "check.db", "vopa-network-test.db", "QV_GAME-dir_NET.db"})
    EXPECT_TRUE(folder.has(kept)) << kept;
  EXPECT_EQ(log.text(), "");
}

TEST(RemoveEmptyCaptures, ReportsAFolderThatCannotBeListed) {
  LogCapture log;
  std::string missing;
  {
    // The inner scope deletes the folder, leaving a path that no longer exists.
    Folder folder;
    missing = folder.path();
  }
  EXPECT_FALSE(removeEmptyCaptures(missing));
  // The same listing is repeated to get the system's own error text, so the expected log isn't
  // tied to one platform's wording.
  auto [entries, err] = platform::listFolder(missing);
  ASSERT_NE(err, "");
  EXPECT_EQ(log.text(), "讀取目錄失敗: " + err + "\nFailed to read directory: " + err + "\n");
}

// The findings say which ports the capture records: they must be the filter's own.
TEST(CaptureFilter, NamesExactlyTheCapturedPorts) {
  // Builds "tcp port 64717 or tcp port 64017". The comparison is of exact text, so the order of
  // the ports matters as well as their values.
  std::string filter;
  for (uint16_t port : kCapturedPorts) {
    filter += (filter.empty() ? "" : " or ") + std::string("tcp port ") + std::to_string(port);
  }
  EXPECT_EQ(filter, kCaptureFilter);
}

}  // namespace
}  // namespace vopa::capture
