// A capture file of any bytes through everything `vopa-pcap-health --html` does with it: read,
// every connection timed second by second from the first frame, and the page with its charts.
// Time stamps years apart, backwards or centuries away must neither hang it (libFuzzer's
// -timeout catches a walk over the seconds between them) nor keep seconds past the limit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/read_file.h"
#include "fuzz/scratch_file.h"
#include "report/capture_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = vopa::fuzz::scratchFile("capture_page_fuzz", data, size);
  // As the program's --html reads a file (runPcapHealth), with fewer connections to keep a run
  // quick.
  vopa::analysis::AnalyserOptions options;
  options.timeEveryConnection = true;
  options.maxConnections = 64;
  vopa::analysis::CaptureHealth h = vopa::analysis::analyseFile(path, options);
  for (const auto& c : h.connections) {
    int64_t previous = -1;
    for (const auto& s : c.seconds) {
      if (s.second <= previous || s.second >= options.maxSeconds) __builtin_trap();
      previous = s.second;
    }
  }
  if (vopa::report::capturePage({h}).empty()) __builtin_trap();
  return 0;
}
