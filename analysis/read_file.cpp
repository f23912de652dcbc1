#include "analysis/read_file.h"

#include "platform/pcap.h"

namespace vopa::analysis {

CaptureHealth analyseFile(const std::string& path, const AnalyserOptions& options) {
  auto [file, error] = platform::CaptureFile::open(path);
  if (!error.empty()) {
    CaptureHealth h;
    h.file = path;
    h.error = error;
    return h;
  }
  Analyser analyser(file.dataLink(), options);
  platform::FileFrame frame;
  Error readError;
  while (file.next(frame, readError))
    analyser.add(Frame{frame.seconds, frame.nanoseconds, frame.length, frame.bytes});
  CaptureHealth h = analyser.result();
  h.file = path;
  h.error = readError;
  return h;
}

}  // namespace vopa::analysis
