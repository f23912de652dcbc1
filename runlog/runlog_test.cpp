/*
 * Tests how log entries, console-only texts and the status line reach the console and the file.
 * The fixture installs functions that collect both outputs in strings and a width the tests can
 * change; the tests then call the public functions and compare the strings. These hooks are global
 * to the run log, so they are put in before each fixture test and taken out after it. A stamp and
 * its blank fill the first 20 bytes of an entry, so checks that cannot know the time start at byte
 * 20.
 */
#include "runlog/runlog.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace vopa::runlog {
namespace {

TEST(BuildEntry, AddsOneLineBreakOnly) {
  EXPECT_EQ(buildEntry("2024/03/05 09:07:02", "Port connect success\n"),
            "2024/03/05 09:07:02 Port connect success\n");
  EXPECT_EQ(buildEntry("2024/03/05 09:07:02", "Port connect success"),
            "2024/03/05 09:07:02 Port connect success\n");
  // An empty message still makes a full line, with the blank after the stamp kept.
  EXPECT_EQ(buildEntry("2024/03/05 09:07:02", ""), "2024/03/05 09:07:02 \n");
}

// Both destinations collect what they receive; the console may be made to fail.
class RunLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The width is read from the member at each query, so a test can resize the console between
    // two calls.
    setConsoleColumns([this] { return columns; });
    setConsole([this](std::string_view s) {
      std::lock_guard lock(mutex);
      console += s;
      // The text is recorded even when failure is reported, so a test can still see what was
      // offered.
      return consoleWorks;
    });
    installFile([this](std::string_view s) {
      std::lock_guard lock(mutex);
      file += s;
      return true;
    });
  }
  // The installed functions hold `this`; they must go before the fixture is destroyed, or a later
  // write would reach a dead object.
  void TearDown() override {
    installFile(nullptr);
    setConsole(nullptr);
    setConsoleColumns(nullptr);
  }
  std::mutex mutex;
  int columns = 0;  // the console's width; 0 when it cannot say
  std::string console, file;
  bool consoleWorks = true;
};

TEST_F(RunLog, EntryHasStampAndGoesToBothDestinations) {
  log("Port %d seems closed: %s\n", 5000, std::vector<std::string>{"10.0.0.1:5000"});
  ASSERT_EQ(file, console);
  // 2024/03/05 09:07:02 + blank: 20 bytes of stamp.
  ASSERT_EQ(file.size(), 20 + std::string("Port 5000 seems closed: [10.0.0.1:5000]\n").size());
  for (int i : {4, 7}) EXPECT_EQ(file[i], '/');
  EXPECT_EQ(file[10], ' ');
  for (int i : {13, 16}) EXPECT_EQ(file[i], ':');
  EXPECT_EQ(file.substr(19), " Port 5000 seems closed: [10.0.0.1:5000]\n");
}

TEST_F(RunLog, ConsoleOnlyTextsStayOutOfTheFile) {
  // The qualifier is needed because the fixture's string `console` hides the function of that
  // name.
  runlog::console("a %s\n", "b");
  consoleLine("Press Enter to exit...");
  EXPECT_EQ(console, "a b\nPress Enter to exit...\n");
  EXPECT_EQ(file, "");
}

TEST_F(RunLog, FileKeepsEntriesWhenTheConsoleFails) {
  consoleWorks = false;
  log("出錯: %v", Error("x"));
  EXPECT_EQ(file.substr(20), "出錯: x\n");
}

TEST_F(RunLog, AFailingFileIsToldOnceOnTheConsoleOnly) {
  int offered = 0;
  // Replaces the fixture's file, so `file` stays empty here. The function refers to the local
  // `offered`, so nothing may be logged between the end of this body and TearDown.
  installFile("/work/check.db", [&](std::string_view) {
    ++offered;
    return Error("write: No space left on device");
  });
  log("first");
  log("second");
  EXPECT_EQ(offered, 2);  // the file keeps being offered every entry
  std::string told =
      "無法寫入日誌檔案 /work/check.db: write: No space left on device\n"
      "Failed to write the log file /work/check.db: write: No space left on device\n";
  ASSERT_NE(console.find(told), std::string::npos) << console;
  // The first and the last match being the same proves that the notice appears once.
  EXPECT_EQ(console.find(told), console.rfind(told)) << console;
  EXPECT_EQ(console.substr(20, 6), "first\n");  // the entry comes first, then the notice
  EXPECT_TRUE(endsWith(console, " second\n")) << console;
}

TEST_F(RunLog, ConcurrentEntriesStayWholeAndInTheSameOrder) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        log("writer %d entry %d with some text to widen the window", t, i);
    });
  for (auto& w : writers) w.join();
  // Equal strings show that one lock covers both writes; with a lock for each, two threads could
  // land in a different order on each side.
  EXPECT_EQ(console, file);
  std::istringstream lines(file);
  std::string line;
  int count = 0;
  // The entry number due next from each writer; a gap, a repeat or a swap fails the comparison,
  // and the total catches entries missing at the end.
  std::vector<int> next(8, 0);
  while (std::getline(lines, line)) {
    int t, i;
    ASSERT_EQ(sscanf(line.c_str() + 20, "writer %d entry %d", &t, &i), 2) << line;
    EXPECT_EQ(i, next[static_cast<size_t>(t)]++) << line;  // each writer's entries in its order
    EXPECT_TRUE(endsWith(line, "with some text to widen the window")) << line;
    ++count;
  }
  EXPECT_EQ(count, 8 * 200);
}

TEST_F(RunLog, StatusLineIsClearedAroundEveryWriteAndNeverReachesTheFile) {
  showStatus("剩餘 9s / 9s left");  // 2 wide characters + 13 narrow ones: 17 columns
  log("entry");
  consoleLine("digest line");
  clearStatus();
  // Erasing overwrites by columns and not bytes: 2 x 2 + 13 = 17 blanks between two carriage
  // returns.
  const std::string blank = "\r" + std::string(17, ' ') + "\r";
  const std::string status = "\r剩餘 9s / 9s left";
  EXPECT_EQ(console.substr(0, status.size() + blank.size()), status + blank);
  std::string entry = file;
  EXPECT_EQ(entry.substr(20), "entry\n");
  // Each write is framed by an erase before it and a redraw after it; the last blank comes from
  // clearStatus.
  EXPECT_EQ(console, status + blank + entry + status + blank + "digest line\n" + status + blank);
  // Once cleared, writes are plain again.
  console.clear();
  consoleLine("after");
  EXPECT_EQ(console, "after\n");
  EXPECT_EQ(displayWidth("abc"), 3u);
  // Three wide characters take 6 columns, the blank and the digit one each.
  EXPECT_EQ(displayWidth("連接埠 5"), 8u);
}

// A line as wide as the console or wider wraps, and a wrapped line can never be erased in place:
// every redraw would leave a stale row behind.
TEST_F(RunLog, StatusLineKeepsToTheConsolesWidthAsItChanges) {
  // The text may fill one column less than the console has: 20 leaves 19, which ends just after
  // "left".
  columns = 20;
  showStatus("剩餘時間 1m37s left · 進行中 running: ping");
  const std::string first = "\r剩餘時間 1m37s left";  // 19 columns
  EXPECT_EQ(console, first);
  columns = 10;  // the window was made narrower
  showStatus("剩餘時間 1m36s left");
  clearStatus();
  // The erase uses the 19 columns painted earlier, not the new width. Then 9 columns hold four
  // wide characters and a blank, and clearing needs 9.
  EXPECT_EQ(console, first + "\r" + std::string(19, ' ') + "\r" + "\r剩餘時間 " + "\r" +
                         std::string(9, ' ') + "\r");
}

// A wide character that would pass the limit ends the text: "連接埠" in 5 stops at 4 columns, and
// "a連b" in 2 gives "a" without trying the narrow "b".
TEST(FitColumns, CutsWholeCharactersOnly) {
  struct Case {
    const char* text;
    size_t columns;
    const char* fitted;
  } cases[] = {
      {"abc", 5, "abc"}, {"abc", 3, "abc"}, {"abc", 2, "ab"},   {"abc", 0, ""},
      {"連接埠", 4, "連接"}, {"連接埠", 5, "連接"}, {"a連b", 2, "a"}, {"", 3, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fitColumns(c.text, c.columns), c.fitted) << c.text << " in " << c.columns;
  }
}

}  // namespace
}  // namespace vopa::runlog
