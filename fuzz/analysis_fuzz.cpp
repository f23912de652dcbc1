// The TCP analysis against any bytes: frames of any link type, cut anywhere, in any order. It must
// never read outside a frame (the sanitizers watch), and its counts must stay consistent.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analyser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kLinkTypes[] = {0, 1, 9, 12, 14, 50, 51, 101, 104, 105, 108, 113, 127, 228, 229, 276};
  FuzzedDataProvider in(data, size);
  int linkType = in.PickValueInArray(kLinkTypes);
  vopa::analysis::AnalyserOptions options;
  options.maxConnections = in.ConsumeIntegralInRange<size_t>(1, 64);
  options.maxSegmentsPerDirection = in.ConsumeIntegralInRange<size_t>(1, 64);
  options.maxRttSamples = in.ConsumeIntegralInRange<size_t>(1, 16);
  vopa::analysis::Analyser analyser(linkType, options);
  int64_t seconds = 1700000000;
  uint64_t frames = 0;
  while (in.remaining_bytes() > 0) {
    seconds += in.ConsumeIntegralInRange<int64_t>(-1, 2);
    int64_t nanoseconds = in.ConsumeIntegralInRange<int64_t>(0, 999999999);
    uint32_t extra = in.ConsumeIntegralInRange<uint32_t>(0, 70000);
    // A frame of its own allocation, so reading past its end is caught.
    std::vector<char> bytes = [&] {
      std::string s = in.ConsumeRandomLengthString(2048);
      return std::vector<char>(s.begin(), s.end());
    }();
    analyser.add(vopa::analysis::Frame{seconds, nanoseconds,
                                       static_cast<uint32_t>(bytes.size()) + extra,
                                       std::string_view(bytes.data(), bytes.size())});
    ++frames;
  }
  vopa::analysis::CaptureHealth h = analyser.result();
  if (h.frames != frames || h.tcpFrames > h.frames || h.undecodedFrames > h.frames) __builtin_trap();
  if (h.connections.size() > options.maxConnections) __builtin_trap();
  for (const auto& c : h.connections)
    if (c.resentDataFrames > c.dataFrames || c.firstFrame == 0 || c.firstFrame > frames)
      __builtin_trap();
  return 0;
}
