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
// "QV_GAME-" + the sanitised interface name without "_Device_NPF_" + "_NET.db". Names that differ
// only in replaced characters give the same file name, so the copy-th interface of a run with that
// file name (copy > 1) gets "-copy" before "_NET.db"; a sanitised name holds no "-", so that name
// is no other interface's.
std::string captureFileName(std::string_view interfaceName, int copy = 1);

// Capture information of one frame.
struct FrameInfo {
  int64_t seconds = 0;
  int64_t microseconds = 0;
  uint32_t capturedLength = 0;
  uint32_t length = 0;
};

// Writes the format to a sink, one batch of records at a time.
class PcapWriter {
 public:
  struct Sink {
    // Takes bytes and returns an error (empty on success) and, in written, how many of the bytes
    // it took before failing.
    std::function<Error(std::string_view bytes, size_t* written)> write;
    // Cuts what was taken back to its first size bytes; the next write follows them.
    std::function<Error(int64_t size)> cutTo;
  };
  explicit PcapWriter(Sink sink) : sink_(std::move(sink)) {}

  // The 24-byte file header, with the link type as its full 32-bit value.
  Error writeHeader(uint32_t snapLength, uint32_t linkType);
  // Adds one record, its 16-byte header and the frame bytes, to the batch in hand. A record whose
  // captured length differs from the bytes given, or exceeds the frame's length, is refused and
  // nothing of it is added.
  Error add(const FrameInfo& info, std::string_view bytes);

  struct Flushed {
    uint64_t frames = 0;  // records of the batch now in the file
    uint64_t failed = 0;  // records of the batch that are not
    Error error;          // why they are not: see flush()
  };
  // Hands the batch to the sink in one write, so a batch costs one system call, and empties it.
  // When the write fails part-way, what it left of a record is cut off again, so the file always
  // ends with a whole record and later records follow it. The error is that of the first record
  // not written: "error writing packet header: " and the sink's error when it failed within the
  // record's header, the sink's error unchanged when within its bytes; a failed cut is added.
  Flushed flush();

  uint64_t frames() const { return frames_; }    // records in the file
  uint64_t bytes() const { return fileBytes_; }  // bytes in the file, its header included

 private:
  Sink sink_;
  std::string batch_;  // kept between batches so its memory is reused
  uint64_t batchFrames_ = 0;
  uint64_t frames_ = 0;
  uint64_t fileBytes_ = 0;
};

}  // namespace vopa::capture
