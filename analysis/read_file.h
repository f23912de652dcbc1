// A capture file read (classic pcap or pcapng, by the project's own reader) and analysed.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "analysis/analyser.h"
#include "analysis/clock_step.h"
#include "analysis/facts.h"

namespace vopa::analysis {

// Reads every frame of the file at `path` (classic pcap or pcapng). A file that cannot be opened,
// or is of neither kind, gives an entry with only its name and error; one that breaks off part
// way keeps what was read before, with the error. In a pcapng file each frame is decoded by the
// link type of the interface it names; the result's link type is the first interface's.
// With a clock step (findClockStep), the frames stamped after it are read at the times they
// happened: a silence across the step is only as long as it was, and the seconds fall where they
// belong.
CaptureHealth analyseFile(const std::string& path, const AnalyserOptions& options = {},
                          const std::optional<ClockStep>& step = std::nullopt);

}  // namespace vopa::analysis
