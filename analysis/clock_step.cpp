#include "analysis/clock_step.h"

#include <algorithm>
#include <limits>

#include "analysis/capture_reader.h"

namespace vopa::analysis {

namespace {

constexpr int64_t kDriftNs = 250000000;
// Stretches kept per file: a file with more silences than this is no window's capture to read a
// step from.
constexpr size_t kMostStretches = 10000;

struct Stretch {
  int64_t from, to;  // no frame strictly between
};

// The stretches of at least `least` without a frame of the file, from before its first frame to
// after its last; false when the file cannot be read whole or has too many.
bool silences(const std::string& path, int64_t least, std::vector<Stretch>& out) {
  constexpr int64_t kNone = std::numeric_limits<int64_t>::min(), kEnd = std::numeric_limits<int64_t>::max();
  auto [reader, error] = openCaptureFile(path);
  if (!error.empty()) return false;
  CapturedFrame frame;
  int64_t latest = kNone;
  ReadStatus status;
  while ((status = reader.next(frame, error)) == ReadStatus::Frame) {
    // A time past what nanoseconds since 1970 hold is no window's: nothing is read from it.
    if (frame.seconds > kEnd / 1000000000 - 1 || frame.seconds < kNone / 1000000000 + 1) return false;
    const int64_t at = frame.seconds * 1000000000 + frame.nanoseconds;
    // Frames of several queues come a little out of order: a silence runs from the latest time
    // seen so far.
    if (latest == kNone || at - latest >= least) {
      if (out.size() >= kMostStretches) return false;
      out.push_back({latest, at});
    }
    latest = std::max(latest, at);
  }
  if (status != ReadStatus::End) return false;
  out.push_back({latest, kEnd});
  return true;
}

// The stretches in both lists, as long as `least` at least.
std::vector<Stretch> common(const std::vector<Stretch>& a, const std::vector<Stretch>& b, int64_t least) {
  std::vector<Stretch> out;
  for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    const int64_t from = std::max(a[i].from, b[j].from), to = std::min(a[i].to, b[j].to);
    // Compared so that the open ends, the extremes of int64_t, never overflow.
    if (from < to && (to == std::numeric_limits<int64_t>::max() || from == std::numeric_limits<int64_t>::min() ||
                      to - from >= least))
      out.push_back({from, to});
    (a[i].to < b[j].to ? i : j)++;
  }
  return out;
}

}  // namespace

std::optional<ClockStep> findClockStep(const std::vector<std::string>& files, int64_t aheadNs) {
  if (aheadNs < kMinClockStepNs || files.empty()) return std::nullopt;
  const int64_t least = aheadNs - kDriftNs;
  std::vector<Stretch> free;
  for (size_t i = 0; i < files.size(); ++i) {
    std::vector<Stretch> own;
    if (!silences(files[i], least, own)) return std::nullopt;
    free = i == 0 ? own : common(free, own, least);
  }
  // Before the first frame of all and after the last, a step lengthens no silence.
  std::erase_if(free, [](const Stretch& s) {
    return s.from == std::numeric_limits<int64_t>::min() || s.to == std::numeric_limits<int64_t>::max();
  });
  if (free.size() != 1) return std::nullopt;
  return ClockStep{free[0].to, aheadNs};
}

}  // namespace vopa::analysis
