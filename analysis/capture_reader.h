// Capture files read by the project's own code: classic pcap (microsecond and nanosecond time
// stamps) and pcapng, in either byte order. No capture driver is needed, so the Windows build
// reads files on a PC without Npcap and under Wine, whose wpcap.dll cannot open files.
//
// Memory stays bounded: one read buffer, grown only to the largest block read whole (at most
// kMaxBlockBytes, and never beyond twice the bytes that are there); blocks of other kinds are
// skipped without keeping them. Every length is
// checked against the block that holds it, so a cut or damaged file ends with a named error and
// the frames before it stay read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace vopa::analysis {

// Where a reader's bytes come from: fills up to `size` bytes of `into` and says how many (0 at the
// end), or why it could not.
using ByteSource = std::function<std::pair<size_t, Error>(char* into, size_t size)>;

// One frame of a capture file.
struct CapturedFrame {
  int64_t seconds = 0;       // since 1970 (UTC), the interface's time offset added
  uint32_t nanoseconds = 0;  // below 1,000,000,000
  uint32_t capturedLength = 0;
  uint32_t length = 0;     // on the wire
  int linkType = -1;       // that of the interface the frame was captured on
  std::string_view bytes;  // the reader's buffer: valid until its next call
};

enum class ReadStatus {
  Frame,      // `frame` holds the next frame
  End,        // the file ended where a frame or block could begin
  Truncated,  // the file ends inside a header, frame or block
  Malformed,  // a length, magic number or reference that no valid file holds
  Failed,     // the source could not be read
};

class CaptureReader {
 public:
  // The largest pcapng block, or classic pcap frame, read whole.
  static constexpr uint32_t kMaxBlockBytes = 16u << 20;

  // A reader whose open() has not succeeded reads nothing.
  CaptureReader() = default;
  explicit CaptureReader(ByteSource source) : source_(std::move(source)) {}

  // Reads the file's header: classic pcap's, or pcapng's blocks up to its first interface
  // description (so that linkType() is known). Truncated, Malformed (also for a file of another
  // kind) or Failed with `error` saying why; Frame on success.
  ReadStatus open(Error& error);
  // The link type of the file (classic pcap) or of its first interface (pcapng).
  int linkType() const { return firstLinkType_; }
  // The next frame. After anything but Frame, every later call gives End.
  ReadStatus next(CapturedFrame& frame, Error& error);

 private:
  struct Interface {
    int linkType = 0;
    uint32_t snapLength = 0;    // 0: no limit
    uint8_t resolution = 6;     // if_tsresol: bit 7 clear 10^-n, set 2^-n seconds per unit
    int64_t offsetSeconds = 0;  // if_tsoffset
  };
  enum class Format { None, Pcap, Pcapng };
  enum class Block { Frame, Interface, Other };

  // Makes `size` bytes available from the current position (at buffer_[begin_]); returns how many
  // are, fewer only at the end of the source or when it failed (sourceError_).
  size_t fill(size_t size);
  // Moves the unread bytes to the front of the buffer, made `capacity` bytes large.
  void moveToFront(size_t capacity);
  void consume(size_t size);
  // Passes over `size` bytes without keeping them; false when the source ends first.
  bool skip(uint64_t size);
  uint16_t get16(size_t at) const;
  uint32_t get32(size_t at) const;
  uint64_t get64(size_t at) const;
  ReadStatus stop(ReadStatus status, const std::string& what, Error& error);
  // `what` is what the file ends in; needs `size` bytes, of which `have` were there.
  ReadStatus cut(const std::string& what, uint64_t size, size_t have, Error& error);
  ReadStatus nextClassic(CapturedFrame& frame, Error& error);
  ReadStatus openPcapng(Error& error);
  // One pcapng block; Frame fills `frame`.
  ReadStatus readBlock(Block& kind, CapturedFrame& frame, Error& error);
  ReadStatus readSection(Error& error);
  ReadStatus readInterface(uint32_t length, Error& error);

  ByteSource source_;
  Error sourceError_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t begin_ = 0, end_ = 0;  // the bytes read and not yet consumed
  uint64_t offset_ = 0;         // where in the file buffer_[begin_] is
  bool sourceEnded_ = false;
  bool done_ = false;
  Format format_ = Format::None;
  bool swapped_ = false;  // the file's (pcapng: the section's) byte order is not the machine's
  bool classicNanoseconds_ = false;
  uint32_t classicMaxFrame_ = 0;
  int firstLinkType_ = -1;
  uint64_t frames_ = 0;
  std::vector<Interface> interfaces_;  // of the current section
};

// A capture file opened for reading.
struct OpenedCapture {
  CaptureReader reader;
  Error error;
};

// Opens the file at a UTF-8 path and reads its header (CaptureReader::open): the error names the
// path when it cannot be opened, else says what is wrong with the file.
OpenedCapture openCaptureFile(const std::string& path);

// The time stamp `units` counted in the resolution if_tsresol gives (bit 7 clear: 10^-n seconds,
// set: 2^-n), plus `offsetSeconds`, as whole seconds (held at the ends of int64_t where the sum
// lies beyond them) and nanoseconds (rounded down).
std::pair<int64_t, uint32_t> timeOf(uint64_t units, uint8_t resolution, int64_t offsetSeconds);

}  // namespace vopa::analysis
