// The analysis against tshark on public captures of every kind of trouble: every flag count and
// every handshake time must agree. The captures are not part of the project: they are read in
// place from VOPA_REF_PCAPS, or ../shared/ref-pcaps beside the source tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "analysis/read_file.h"
#include "analysis/tshark_test.h"

namespace vopa::analysis {
namespace {

using namespace test;

std::string referenceFolder() {
  const char* fromEnvironment = std::getenv("VOPA_REF_PCAPS");
  if (fromEnvironment && *fromEnvironment) return fromEnvironment;
  return std::string(VOPA_SOURCE_DIR) + "/../shared/ref-pcaps";
}

std::vector<std::string> referenceFiles() {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(referenceFolder(), error)) {
    auto extension = entry.path().extension().string();
    if (extension == ".pcap" || extension == ".pcapng") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  // One placeholder keeps the suite listed where the folder is missing; it skips.
  if (files.empty()) files.push_back("");
  return files;
}

class ReferenceCapture : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceCapture, FlagCountsAndHandshakesEqualTshark) {
  const std::string& path = GetParam();
  if (path.empty()) GTEST_SKIP() << "no captures in " << referenceFolder();
  if (platform::findProgram("tshark").first.empty()) GTEST_SKIP() << "tshark is not installed";
  auto verdicts = tsharkFrames(path);
  ASSERT_TRUE(verdicts.has_value()) << "tshark could not read " << path;
  std::map<std::string, uint64_t> want;
  std::map<int, int> firstFrameOfStream;
  std::map<uint64_t, double> handshakeByFirstFrame;
  int number = 0;
  for (const auto& f : *verdicts) {
    ++number;
    for (const auto& [name, on] : f.flags) want[name] += on ? 1 : 0;
    if (f.stream < 0) continue;
    auto [it, fresh] = firstFrameOfStream.emplace(f.stream, number);
    if (f.initialRtt && !handshakeByFirstFrame.count(it->second))
      handshakeByFirstFrame[it->second] = *f.initialRtt;
  }

  CaptureHealth h = analyseFile(path);
  ASSERT_EQ(h.error, "");
  EXPECT_EQ(h.frames, verdicts->size());
  const FlagCounts& g = h.flags;
  std::map<std::string, uint64_t> got{{"retransmission", g.retransmission},
                                      {"fast_retransmission", g.fastRetransmission},
                                      {"spurious_retransmission", g.spuriousRetransmission},
                                      {"out_of_order", g.outOfOrder},
                                      {"lost_segment", g.lostSegment},
                                      {"duplicate_ack", g.duplicateAck},
                                      {"zero_window", g.zeroWindow},
                                      {"keep_alive", g.keepAlive},
                                      {"reset", g.reset}};
  EXPECT_EQ(got, want);

  std::map<uint64_t, double> ours;
  for (const auto& c : h.connections)
    if (c.handshakeMs) ours[c.firstFrame] = *c.handshakeMs / 1000;
  ASSERT_EQ(ours.size(), handshakeByFirstFrame.size());
  for (const auto& [frame, seconds] : handshakeByFirstFrame) {
    ASSERT_TRUE(ours.count(frame)) << "no handshake for the connection from frame " << frame;
    EXPECT_NEAR(ours[frame], seconds, 1e-6) << "connection from frame " << frame;
  }
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = std::filesystem::path(info.param).stem().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name.empty() ? "none" : name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Files, ReferenceCapture, ::testing::ValuesIn(referenceFiles()), testName);

}  // namespace
}  // namespace vopa::analysis
