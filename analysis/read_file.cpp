#include "analysis/read_file.h"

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
  Analyser analyser(reader.linkType(), options);
  CapturedFrame frame;
  Error readError;
  while (reader.next(frame, readError) == ReadStatus::Frame) {
    // A pcapng file may hold interfaces of several link types; the analysis reads the first
    // one's. A frame of another is counted as one it could not decode (never guessed at), so
    // the frames keep the numbers tshark gives them.
    std::string_view bytes = frame.linkType == reader.linkType() ? frame.bytes : std::string_view();
    analyser.add(Frame{frame.seconds, frame.nanoseconds, frame.length, bytes});
  }
  CaptureHealth h = analyser.result();
  h.file = path;
  h.error = readError;
  return h;
}

}  // namespace vopa::analysis
