// A capture file of any bytes read and analysed as the run reads its own: the reader must stop
// at anything it cannot read with an error, and the analysis must survive whatever frames and
// time stamps come out of it (pcapng's reach centuries past what nanoseconds since 1970 hold).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "analysis/read_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader takes a path: one file per fuzzing process, written again for every input and
  // removed when the process ends.
  struct Scratch {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("capture_file_fuzz-" + std::to_string(getpid()))).string();
    ~Scratch() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  };
  static const Scratch scratch;
  const std::string& path = scratch.path;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  vopa::analysis::AnalyserOptions options;
  options.maxConnections = 16;
  vopa::analysis::CaptureHealth h = vopa::analysis::analyseFile(path, options);
  if (h.tcpFrames > h.frames || h.undecodedFrames > h.frames) __builtin_trap();
  if (h.connections.size() > options.maxConnections) __builtin_trap();
  for (const auto& c : h.connections)
    if (c.resentDataFrames > c.dataFrames || c.firstFrame == 0 || c.firstFrame > h.frames ||
        c.longestSilenceClientS < 0 || c.longestSilenceServerS < 0)
      __builtin_trap();
  return 0;
}
