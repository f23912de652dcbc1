#include "analysis/clock_step.h"

#include <gtest/gtest.h>

#include "analysis/read_file.h"
#include "analysis/tshark_test.h"
#include "tests/support/fake_tool.h"

namespace vopa::analysis {
namespace {

using namespace test;
using testsupport::TempFolder;

constexpr int64_t kSecondUs = 1000000, kStart = int64_t{1700000000} * 1000000000;

// A game connection's capture: the client's 10 bytes every 100 ms, each acknowledged 10 ms later,
// at these stretches of time (microseconds since the file's start).
std::string gameCapture(const TempFolder& folder, const std::string& name,
                        const std::vector<std::pair<int64_t, int64_t>>& stretches) {
  std::vector<TestFrame> frames;
  uint32_t seq = 1000;
  for (const auto& [from, to] : stretches) {
    for (int64_t at = from; at < to; at += 100000) {
      Tcp data;
      data.sourcePort = 50000;
      data.destinationPort = 64717;
      data.flags = kPsh | kAck;
      data.seq = seq;
      data.ack = 5000;
      data.payload = 10;
      Tcp ack;
      ack.sourcePort = 64717;
      ack.destinationPort = 50000;
      ack.seq = 5000;
      ack.ack = seq += 10;
      frames.push_back({at, ethernetBytes(0x0800, ipv4Bytes(tcpBytes(data), 6, 0x0a000001, 0x0a000002))});
      frames.push_back({at + 10000, ethernetBytes(0x0800, ipv4Bytes(tcpBytes(ack), 6, 0x0a000002, 0x0a000001))});
    }
  }
  std::string path = folder.path() + "/" + name;
  EXPECT_TRUE(writeFile(path, pcapBytes(kLinkEthernet, frames)));
  return path;
}

// The wall clock set 60 s forward 5 s into the window, the game talking throughout: its frames
// jump from 5 s to 65 s on every interface at once. Found only where the two clocks disagree and
// one stretch without any frame of any file is as long as that.
TEST(ClockStep, IsFoundWhereEveryInterfaceFellSilentForItsLength) {
  TempFolder folder;
  const int64_t s = kSecondUs;
  const std::string game = gameCapture(folder, "game.pcap", {{0, 5 * s}, {65 * s, 70 * s}});
  const std::string other = gameCapture(folder, "other.pcap", {{2 * s, 4 * s}, {66 * s, 68 * s}});
  const std::string through = gameCapture(folder, "through.pcap", {{30 * s, 31 * s}});
  const std::string twice = gameCapture(folder, "twice.pcap", {{0, 5 * s}, {65 * s, 70 * s}, {130 * s, 131 * s}});
  const int64_t minute = int64_t{60} * 1000000000;
  struct Case {
    const char* name;
    std::vector<std::string> files;
    int64_t aheadNs;
    std::optional<int64_t> atS;  // from the file's start
  } cases[] = {
      {"one interface", {game}, minute, 65},
      {"two interfaces", {game, other}, minute, 65},
      {"a smaller step in a longer silence", {game}, minute / 2, 65},
      {"the clocks agree", {game}, 60000000, std::nullopt},
      {"another interface talked through the silence", {game, through}, minute, std::nullopt},
      {"two silences as long as the step", {twice}, minute, std::nullopt},
      {"a file that cannot be read", {game, folder.path() + "/missing.pcap"}, minute, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ClockStep> step = findClockStep(c.files, c.aheadNs);
    ASSERT_EQ(step.has_value(), c.atS.has_value());
    if (!step) continue;
    EXPECT_EQ(step->atNs, kStart + *c.atS * 1000000000);
    EXPECT_EQ(step->stepNs, c.aheadNs);
  }
}

// Read with the step, the connection that kept talking has no freeze, and its seconds lie where
// they happened; read without it (as before), the step was a 60-second freeze.
TEST(ClockStep, ReadWithTheStepAConnectionThatKeptTalkingHasNoFreeze) {
  TempFolder folder;
  const std::string game = gameCapture(folder, "game.pcap", {{0, 5 * kSecondUs}, {65 * kSecondUs, 70 * kSecondUs}});
  AnalyserOptions options;
  options.servers = {*serverEndpoint("10.0.0.2", 64717)};
  options.windowStartNs = kStart;
  const int64_t minute = int64_t{60} * 1000000000;
  const CaptureHealth stamped = analyseFile(game, options);
  ASSERT_EQ(stamped.connections.size(), 1u);
  EXPECT_GT(stamped.connections[0].longestFreezeS, 59.0);
  const CaptureHealth read = analyseFile(game, options, findClockStep({game}, minute));
  ASSERT_EQ(read.connections.size(), 1u);
  const ConnectionFacts& c = read.connections[0];
  EXPECT_EQ(c.freezes, 0u);
  EXPECT_LT(c.longestFreezeS, 0.5);
  EXPECT_LT(c.longestSilenceClientS, 0.5);
  ASSERT_FALSE(c.seconds.empty());
  EXPECT_EQ(c.seconds.back().second, 9);
  for (const auto& second : c.seconds) EXPECT_FALSE(second.freeze) << second.second;
}

}  // namespace
}  // namespace vopa::analysis
