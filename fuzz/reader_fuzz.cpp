// The capture file reader against any bytes, handed over whole and in pieces of every size: it
// must never read outside what it was given (the sanitizers watch), every frame must lie within
// its limits, and how the bytes arrive must change nothing it reads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "analysis/capture_reader.h"

namespace {

using vopa::analysis::CapturedFrame;
using vopa::analysis::CaptureReader;
using vopa::analysis::ReadStatus;

// Everything read from the file, frame by frame, then the status and error it ended with.
std::string readAll(const uint8_t* data, size_t size, bool inPieces) {
  size_t at = 0, turn = 0;
  CaptureReader reader([&](char* into, size_t room) {
    static const size_t kPieces[] = {1, 3, 64, 4093, 1 << 20};
    size_t n = std::min(size - at, inPieces ? std::min(room, kPieces[turn++ % 5]) : room);
    if (n) std::memcpy(into, data + at, n);
    at += n;
    return std::pair<size_t, vopa::Error>{n, vopa::Error()};
  });
  vopa::Error error;
  std::string out;
  ReadStatus status = reader.open(error);
  if (status == ReadStatus::Frame) {
    out += std::to_string(reader.linkType()) + "\n";
    CapturedFrame f;
    while ((status = reader.next(f, error)) == ReadStatus::Frame) {
      if (f.nanoseconds >= 1000000000 || f.bytes.size() != f.capturedLength ||
          f.capturedLength > CaptureReader::kMaxBlockBytes || f.linkType < 0)
        __builtin_trap();
      out += std::to_string(f.seconds) + "." + std::to_string(f.nanoseconds) + " " +
             std::to_string(f.length) + " " + std::to_string(f.linkType) + " ";
      out.append(f.bytes.data(), f.bytes.size());
      out += "\n";
    }
  }
  // Only the end of the bytes ends the file without a reason; the source never fails.
  if (status == ReadStatus::Failed || (status == ReadStatus::End) != error.empty())
    __builtin_trap();
  CapturedFrame after;
  if (reader.next(after, error) != ReadStatus::End) __builtin_trap();
  return out + std::to_string(static_cast<int>(status)) + " " + error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (readAll(data, size, false) != readAll(data, size, true)) __builtin_trap();
  return 0;
}
