/*
 * Judges each read quiet or not and grants a rest after two quiet ones in a row, remembering the
 * last read's end and verdict between calls.
 */
#include "capture/pacing.h"

namespace vopa::capture {

std::chrono::milliseconds Pacing::afterRead(Clock::time_point began, Clock::time_point ended,
                                            int64_t frames) {
  auto since = std::chrono::duration_cast<std::chrono::microseconds>(ended - lastRead_).count();
  // Multiplying avoids dividing by a zero interval. For 100 frames in 40,000 µs, 100,000,000 <
  // 200,000,000, so the read is quiet.
  bool quiet =
      ended - began < kLongWait && frames * int64_t{1000000} < kQuietFramesPerSecond * since;
  // Must come before quietBefore_ is overwritten with this read's verdict.
  bool rest = mayRest_ && quiet && quietBefore_;
  lastRead_ = ended;
  quietBefore_ = quiet;
  return rest ? kRest : std::chrono::milliseconds(0);
}

}  // namespace vopa::capture
