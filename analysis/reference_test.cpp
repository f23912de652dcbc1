// The analysis against tshark on public captures of every kind of trouble: every flag count and
// every handshake time must agree. The captures (Zeek's test traces, with their licence) are
// tests/fixtures/ref-pcaps; VOPA_REF_PCAPS names another folder of captures to compare.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "analysis/read_file.h"
#include "analysis/tshark_test.h"

namespace vopa::analysis {
namespace {

using namespace test;

std::string referenceFolder() {
  const char* fromEnvironment = std::getenv("VOPA_REF_PCAPS");
  if (fromEnvironment && *fromEnvironment) return fromEnvironment;
  return std::string(VOPA_SOURCE_DIR) + "/tests/fixtures/ref-pcaps";
}

std::vector<std::string> referenceFiles() {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(referenceFolder(), error)) {
    auto extension = entry.path().extension().string();
    if (extension == ".pcap" || extension == ".pcapng") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  // One placeholder keeps the suite listed where the folder is missing or empty; it fails.
  if (files.empty()) files.push_back("");
  return files;
}

// What the tests compare: tshark's verdicts on one file.
struct Verdicts {
  uint64_t frames = 0;
  std::map<std::string, uint64_t> flags;      // frames per flag, and "reset"
  std::map<uint64_t, double> handshakes;      // seconds, by the connection's first frame
  bool operator==(const Verdicts&) const = default;
};

Verdicts summarise(const std::vector<TsharkFrame>& frames) {
  Verdicts v;
  std::map<int, uint64_t> firstFrameOfStream;
  for (const auto& f : frames) {
    ++v.frames;
    for (const auto& [name, on] : f.flags) v.flags[name] += on ? 1 : 0;
    if (f.stream < 0) continue;
    auto [it, fresh] = firstFrameOfStream.emplace(f.stream, v.frames);
    if (f.initialRtt && !v.handshakes.count(it->second)) v.handshakes[it->second] = *f.initialRtt;
  }
  return v;
}

// The verdicts that verdicts.json beside the captures holds for one (written by write-verdicts
// there), for where tshark cannot run; nullopt when it holds none.
std::optional<Verdicts> storedVerdicts(const std::string& path) {
  std::filesystem::path file(path);
  std::ifstream in(file.parent_path() / "verdicts.json");
  if (!in) return std::nullopt;
  auto all = nlohmann::json::parse(in, nullptr, false);
  std::string name = file.filename().string();
  if (all.is_discarded() || !all.contains(name)) return std::nullopt;
  const auto& entry = all[name];
  Verdicts v;
  v.frames = entry["frames"].get<uint64_t>();
  for (const auto& flag : flagNames()) v.flags[flag] = entry[flag].get<uint64_t>();
  v.flags["reset"] = entry["reset"].get<uint64_t>();
  for (const auto& [frame, seconds] : entry["handshakes"].items())
    v.handshakes[std::stoull(frame)] = seconds.get<double>();
  return v;
}

class ReferenceCapture : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceCapture, FlagCountsAndHandshakesEqualTshark) {
  const std::string& path = GetParam();
  ASSERT_FALSE(path.empty()) << "no captures in " << referenceFolder();
  std::optional<Verdicts> want = storedVerdicts(path);
  if (!platform::findProgram("tshark").first.empty()) {
    auto frames = tsharkFrames(path);
    ASSERT_TRUE(frames.has_value()) << "tshark could not read " << path;
    Verdicts live = summarise(*frames);
    if (want) {
      EXPECT_TRUE(*want == live) << "verdicts.json differs from tshark: run write-verdicts";
    }
    want = live;
  } else if (!want) {
    GTEST_SKIP() << "tshark is not installed and verdicts.json holds no verdicts on " << path;
  }

  CaptureHealth h = analyseFile(path);
  ASSERT_EQ(h.error, "");
  EXPECT_EQ(h.frames, want->frames);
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
  EXPECT_EQ(got, want->flags);

  std::map<uint64_t, double> ours;
  for (const auto& c : h.connections)
    if (c.handshakeMs) ours[c.firstFrame] = *c.handshakeMs / 1000;
  ASSERT_EQ(ours.size(), want->handshakes.size());
  for (const auto& [frame, seconds] : want->handshakes) {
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
