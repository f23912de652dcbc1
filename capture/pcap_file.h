// The capture file: its name for an interface and the classic pcap format (microsecond time
// stamps, little-endian) it is written in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace vopa::capture {

// Every character outside A-Z, a-z and 0-9 replaced by one "_" (per byte of UTF-8).
std::string SanitizeFileName(std::string_view name);
// "QV_GAME-" + the sanitised interface name without "_Device_NPF_" + "_NET.db".
std::string captureFileName(std::string_view interfaceName);

// Capture information of one frame.
struct FrameInfo {
  int64_t seconds = 0;
  int64_t microseconds = 0;
  uint32_t capturedLength = 0;
  uint32_t length = 0;
};

// Writes the format to a sink that takes bytes and returns an error (empty on success) and, in
// written, how many of the bytes it took before failing.
class PcapWriter {
 public:
  using Sink = std::function<Error(std::string_view bytes, size_t* written)>;
  explicit PcapWriter(Sink sink) : sink_(std::move(sink)) {}

  // The 24-byte file header; only the low 8 bits of the link type are kept.
  Error writeHeader(uint32_t snapLength, int linkType);
  // One record: its 16-byte header and the frame bytes, handed to the sink together so that a
  // frame costs one system call. A failure within the header is reported as such, one within
  // the frame bytes with the sink's error unchanged. A record whose captured length differs from
  // the bytes given, or exceeds the frame's length, is refused and nothing of it is written.
  Error writeFrame(const FrameInfo& info, std::string_view bytes);

 private:
  Sink sink_;
  std::string record_;  // kept between frames so its memory is reused
};

}  // namespace vopa::capture
