#include "analysis/read_file.h"

#include <limits>

#include "analysis/capture_reader.h"

namespace vopa::analysis {

namespace {

// The frame as stamped before the step, when it came after it.
void undoStep(const ClockStep& step, CapturedFrame& frame) {
  constexpr int64_t kNs = 1000000000;
  const int64_t atSeconds = step.atNs / kNs, atNanoseconds = step.atNs % kNs;
  if (frame.seconds < atSeconds || (frame.seconds == atSeconds && frame.nanoseconds < atNanoseconds)) return;
  int64_t nanoseconds = int64_t{frame.nanoseconds} - step.stepNs % kNs;
  frame.seconds -= step.stepNs / kNs;
  if (nanoseconds < 0) {
    nanoseconds += kNs;
    --frame.seconds;
  }
  frame.nanoseconds = static_cast<uint32_t>(nanoseconds);
}

}  // namespace

CaptureHealth analyseFile(const std::string& path, const AnalyserOptions& options,
                          const std::optional<ClockStep>& step) {
  auto [reader, error] = openCaptureFile(path);
  if (!error.empty()) {
    CaptureHealth h;
    h.file = path;
    h.error = error;
    return h;
  }
  CapturedFrame frame;
  Error readError;
  bool more = reader.next(frame, readError) == ReadStatus::Frame;
  AnalyserOptions chosen = options;
  // Without a run's window, a connection's seconds count from the capture's first frame. A time
  // stamp too far from 1970 to count in nanoseconds leaves the seconds out, as a window's start
  // that far off would.
  constexpr int64_t kLimitSeconds = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  if (more && chosen.timeEveryConnection && !chosen.windowStartNs && frame.seconds < kLimitSeconds &&
      frame.seconds > -kLimitSeconds)
    chosen.windowStartNs = frame.seconds * 1000000000 + frame.nanoseconds;
  Analyser analyser(reader.linkType(), chosen);
  for (; more; more = reader.next(frame, readError) == ReadStatus::Frame) {
    if (step) undoStep(*step, frame);
    // A pcapng file may hold interfaces of several link types, and its first need not be the
    // one its frames were captured on (a capture tool lists every interface it knows, then
    // captures one): each frame is decoded by its own interface's type, as tshark decodes it.
    analyser.add(Frame{frame.seconds, frame.nanoseconds, frame.length, frame.bytes, frame.linkType});
  }
  CaptureHealth h = analyser.result();
  h.file = path;
  h.error = readError;
  h.secondsFromNs = chosen.windowStartNs;
  return h;
}

}  // namespace vopa::analysis
