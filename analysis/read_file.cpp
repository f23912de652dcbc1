#include "analysis/read_file.h"

#include <limits>

#include "analysis/capture_reader.h"

namespace vopa::analysis {

CaptureHealth analyseFile(const std::string& path, const AnalyserOptions& options) {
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
    // A pcapng file may hold interfaces of several link types, and its first need not be the
    // one its frames were captured on (a capture tool lists every interface it knows, then
    // captures one): each frame is decoded by its own interface's type, as tshark decodes it.
    analyser.add(Frame{frame.seconds, frame.nanoseconds, frame.length, frame.bytes, frame.linkType});
  }
  CaptureHealth h = analyser.result();
  h.file = path;
  h.error = readError;
  return h;
}

}  // namespace vopa::analysis
