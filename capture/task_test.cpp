#include "capture/task.h"

#include <gtest/gtest.h>

#include "runlog/runlog.h"

namespace vopa::capture {
namespace {

// A loss is told on the console as a pair of lines, and never reaches the run log file.
TEST(TellBufferLoss, SaysALossOnTheConsoleOnly) {
  struct Case {
    std::optional<uint64_t> dropped;
    std::string console;
  };
  const Case cases[] = {
      {2977,
       "擷取 eth0 時緩衝區滿，遺失 2977 個封包\n"
       "Capture on eth0: 2977 frames lost, the buffer was full\n"},
      {0, ""},
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::string console, file;
    runlog::setConsole([&](std::string_view text) {
      console += text;
      return true;
    });
    runlog::installFile([&](std::string_view text) {
      file += text;
      return true;
    });
    CaptureFacts facts;
    facts.interfaceName = "eth0";
    facts.droppedByBuffer = c.dropped;
    tellBufferLoss(facts);
    runlog::installFile(nullptr);
    runlog::setConsole(nullptr);
    EXPECT_EQ(console, c.console);
    EXPECT_EQ(file, "");
  }
}

}  // namespace
}  // namespace vopa::capture
