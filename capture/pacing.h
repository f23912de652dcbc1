// When the capture task rests between reads: a pure rule, fed with the times and frame counts of
// the task's reads, so its cases can be tested without an interface or a clock.
//
// Why rest. Linux's ring buffer hands frames over in blocks that it closes when they are full or
// a read time-out (10 ms) after they opened. A task that read whenever a block closed would wake
// about 100 times a second on a light interface, each wake a read and a write (some 60 µs on a
// small virtual machine), which at 2,000 frames a second cost 1.4 times tcpdump, whose reads wait
// for a second. So while frames come at a game's rates the task rests between reads and the frames
// gather meanwhile in the kernel's buffer; a frame then reaches the file within about 50 ms.
//
// When. Only while the task's last two reads each found frames at fewer than kQuietFramesPerSecond,
// counted from the read before: busier interfaces' reads already share their cost among many
// frames. One read alone says little (a block cut short by the read time-out can hold a single
// frame however busy the interface is), and a read that waited longer than kLongWait found the
// interface idle, so it is not quiet: the interface may have just woken to a burst. Where a read
// takes one frame at a time (Wine's wpcap.dll) a rest would hold back every frame: never there.
// Looser rules lost frames at 100,000 a second: a rest after two reads of fewer than 512 frames
// each lost up to 466 frames in 3 of 5 runs, a rest after a single short read 26,251 in one.
//
// Why a rest costs no frame. A burst can start during a rest, so the kernel's buffer must hold
// what the fastest recorder would still keep over a whole rest. Linux's library divides the
// buffer into blocks of 256 KiB, and each read time-out of a rest on a light interface closes one
// with a few frames in it. With the library's 2 MB (8 blocks), a 40 ms rest could leave 3 free
// blocks, some 3,000 frames of 200 bytes or 10 ms at 300,000 frames a second: such bursts lost
// thousands of frames at their start that tcpdump kept. kBufferBytes (64 blocks) leaves at least
// 59 free blocks after a rest's closed ones: 50,000 frames of 200 bytes (180 ms at 300,000 a
// second) or 13,000 frames cut to the snapshot length (45 ms at that rate, some 2.6 Gbit/s of
// game traffic), longer than the rest in both cases. On Windows the rest also ends as soon as the
// library signals frames ready (see LiveCapture::waitForFrames), so there the library's own
// buffer suffices.
#pragma once

#include <chrono>
#include <cstdint>

namespace vopa::capture {

class Pacing {
 public:
  using Clock = std::chrono::steady_clock;

  // How long a rest lasts; the stop ends it at once.
  static constexpr std::chrono::milliseconds kRest{40};
  static constexpr int64_t kQuietFramesPerSecond = 5000;
  // Twice the read time-out: Linux hands frames over at the latest a read time-out after they
  // arrived, so a read that waited longer found nothing for a while.
  static constexpr std::chrono::milliseconds kLongWait{20};
  // The kernel's buffer asked for where the library lets it be set (Linux).
  static constexpr int kBufferBytes = 16 * 1024 * 1024;

  // mayRest is false where a read takes one frame at a time; start is when the reads begin.
  Pacing(bool mayRest, Clock::time_point start) : mayRest_(mayRest), lastRead_(start) {}

  // Takes a read that began at `began`, ended at `ended` and handed over `frames` (none after a
  // read time-out); says how long the task rests before its next read, zero for not at all.
  // Failed reads are not given.
  std::chrono::milliseconds afterRead(Clock::time_point began, Clock::time_point ended,
                                      int64_t frames);

 private:
  bool mayRest_;
  Clock::time_point lastRead_;
  bool quietBefore_ = false;
};

}  // namespace vopa::capture
