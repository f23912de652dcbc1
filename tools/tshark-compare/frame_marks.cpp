// vopa_frame_marks FILE: the analyser's marks on every frame of a capture file, one line per frame
// in the form `tshark -T fields` gives them: the frame number, then 1 or 0 for retransmission,
// fast retransmission, spurious retransmission, out of order, lost segment, duplicate ACK, zero
// window and keep-alive, separated by tabs.
#include <cstdio>

#include "analysis/analyser.h"
#include "analysis/capture_reader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: vopa_frame_marks FILE\n");
    return 2;
  }
  auto [file, error] = vopa::analysis::openCaptureFile(argv[1]);
  if (!error.empty()) {
    std::printf("error: %s\n", error.c_str());
    return 1;
  }
  vopa::analysis::Analyser analyser(file.linkType());
  vopa::analysis::CapturedFrame frame;
  vopa::Error readError;
  unsigned long number = 0;
  while (file.next(frame, readError) == vopa::analysis::ReadStatus::Frame) {
    uint32_t marks = analyser.add(
        vopa::analysis::Frame{frame.seconds, frame.nanoseconds, frame.length, frame.bytes, frame.linkType});
    vopa::analysis::FlagCounts c;
    vopa::analysis::countMarks(marks, false, c);
    std::printf("%lu\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", ++number, c.retransmission > 0,
                c.fastRetransmission > 0, c.spuriousRetransmission > 0, c.outOfOrder > 0,
                c.lostSegment > 0, c.duplicateAck > 0, c.zeroWindow > 0, c.keepAlive > 0);
  }
  if (!readError.empty()) std::printf("error: %s\n", readError.c_str());
  return readError.empty() ? 0 : 1;
}
