// A step of the wall clock during the window, found in the capture files. Captures are stamped by
// the wall clock, the window is timed by the steady clock: when the wall clock is set forward (by
// a person, or by a time service correcting a large error at once) every frame after the step
// carries a time that far ahead, and a connection that kept talking reads as frozen for the
// step's length, its later seconds past where they happened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vopa::analysis {

struct ClockStep {
  int64_t atNs = 0;    // frames stamped at or after this time (ns since 1970) came after the step
  int64_t stepNs = 0;  // and are stamped this much late
};

// The smallest difference of the two clocks over the window taken for a step: a time service
// slews a clock by at most 500 ppm, 0.06 s over the 120-second window, and only a step moves it
// by a second.
inline constexpr int64_t kMinClockStepNs = 1000000000;

// Where the wall clock stepped forward by `aheadNs`, how much further it ran than the steady
// clock over the window: the one stretch of at least that length (less a quarter of a second for
// the two clocks' drift and their readings) in which no file has any frame, since at a step the
// time stamps of every interface jump together. Empty when aheadNs is below kMinClockStepNs,
// when no such stretch lies between the files' frames (the step came before the first or after
// the last, where it lengthens no silence), when more than one does (a true silence of every
// interface as long as the step cannot be told from it), or when a file cannot be read whole.
std::optional<ClockStep> findClockStep(const std::vector<std::string>& files, int64_t aheadNs);

}  // namespace vopa::analysis
