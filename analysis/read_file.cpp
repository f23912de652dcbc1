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

std::vector<CaptureHealth> analyseFiles(const std::vector<std::string>& paths,
                                        const AnalyserOptions& options) {
  std::vector<CaptureHealth> health;
  for (const auto& path : paths) health.push_back(analyseFile(path, options));
  return health;
}

}  // namespace vopa::analysis
