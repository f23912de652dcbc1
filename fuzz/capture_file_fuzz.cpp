// A capture file of any bytes read and analysed as the run reads its own, a step of the wall
// clock looked for first: the reader must stop at anything it cannot read with an error, and the
// analysis must survive whatever frames and time stamps come out of it (pcapng's reach centuries
// past what nanoseconds since 1970 hold).
#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/read_file.h"
#include "fuzz/scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = vopa::fuzz::scratchFile("capture_file_fuzz", data, size);
  vopa::analysis::AnalyserOptions options;
  options.maxConnections = 16;
  // As the run reads its files after a step of the wall clock as long as a second or a minute.
  const int64_t ahead = size % 2 ? vopa::analysis::kMinClockStepNs : int64_t{60} * 1000000000;
  vopa::analysis::CaptureHealth h =
      vopa::analysis::analyseFile(path, options, vopa::analysis::findClockStep({path}, ahead));
  if (h.tcpFrames > h.frames || h.undecodedFrames > h.frames) __builtin_trap();
  if (h.connections.size() > options.maxConnections) __builtin_trap();
  for (const auto& c : h.connections)
    if (c.resentDataFrames > c.dataFrames || c.firstFrame == 0 || c.firstFrame > h.frames ||
        c.longestSilenceClientS < 0 || c.longestSilenceServerS < 0)
      __builtin_trap();
  return 0;
}
