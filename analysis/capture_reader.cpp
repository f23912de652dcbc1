/*
 * Turns a stream of bytes, pulled from a callback, into captured frames in one forward pass
 * without seeking. The first four bytes choose between classic pcap and pcapng. After that each
 * step makes enough bytes available in one shared buffer, checks lengths, reads fields relative to
 * the current position and then moves past them. Filling may move or replace the buffer, so
 * offsets into it survive a refill but pointers do not. The header has to be read before frames
 * are asked for, and the first end or error closes the reader for good.
 */
#include "analysis/capture_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/files.h"

namespace vopa::analysis {

namespace {

// Read from the source this much at a time, a small file less: reading each frame's header and
// bytes separately costs as much CPU in system calls as the whole analysis.
constexpr size_t kFirstReadBytes = 64 << 10;
// Also the longest step skip() takes, so passing over a huge block does not grow the buffer beyond
// this.
constexpr size_t kReadBytes = 1 << 20;
// What libpcap accepts as a classic file's frame whatever the file's snapshot length says.
constexpr uint32_t kClassicFrameBytes = 262144;

constexpr uint32_t kPcapMicroseconds = 0xa1b2c3d4;
constexpr uint32_t kPcapNanoseconds = 0xa1b23c4d;
constexpr uint32_t kSectionHeader = 0x0a0d0d0a;  // the same in both byte orders
constexpr uint32_t kByteOrderMagic = 0x1a2b3c4d;
constexpr uint32_t kInterfaceDescription = 1;
constexpr uint32_t kObsoletePacket = 2;
constexpr uint32_t kSimplePacket = 3;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint16_t kOptionEnd = 0;
constexpr uint16_t kOptionResolution = 9;
constexpr uint16_t kOptionOffset = 14;

constexpr uint64_t kNanosecondsPerSecond = 1000000000;

// __extension__ keeps pedantic builds from complaining about the non-standard 128-bit types.
__extension__ typedef unsigned __int128 Wide;
__extension__ typedef __int128 SignedWide;

// n must be at most 19, since 10^20 no longer fits in 64 bits; timeOf() picks its branches to keep
// to that.
uint64_t powerOfTen(unsigned n) {
  uint64_t p = 1;
  while (n--) p *= 10;
  return p;
}

std::string hex32(uint32_t value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xf];
  return out;
}

}  // namespace

// Splits the count into whole seconds and a remainder below one second, and adds the offset to the
// seconds alone. A negative offset therefore leaves the nanoseconds counting forward: 7 units of
// one second with an offset of -10 give -3 and 0.
std::pair<int64_t, uint32_t> timeOf(uint64_t units, uint8_t resolution, int64_t offsetSeconds) {
  unsigned exponent = resolution & 0x7f;
  uint64_t seconds = 0, nanoseconds = 0;
  if (resolution & 0x80) {
    // 2^-exponent seconds per unit; the fraction times 10^9 needs up to 94 bits.
    if (exponent < 64) {
      // With 2^-30 second units, 3 << 29 units give 1 second and a fraction of 2^29, which becomes
      // 500000000 ns.
      seconds = units >> exponent;
      uint64_t fraction = exponent ? units & ((uint64_t{1} << exponent) - 1) : 0;
      nanoseconds = static_cast<uint64_t>((Wide{fraction} * kNanosecondsPerSecond) >> exponent);
    } else {
      // With 64 or more binary places even the largest count stays below one second, so seconds
      // remains 0. The exponent is at most 127, which is still a valid shift for the 128-bit
      // product.
      nanoseconds = static_cast<uint64_t>((Wide{units} * kNanosecondsPerSecond) >> exponent);
    }
  } else if (exponent <= 19) {  // 10^19 is the largest power of ten in 64 bits
    uint64_t perSecond = powerOfTen(exponent);
    // 1500000 units at 10^-6 give 1 second and 500000 left, times 10^3 for 500000000 ns. At 10^-19
    // the remainder is divided by 10^10 instead, which rounds down.
    seconds = units / perSecond;
    uint64_t fraction = units % perSecond;
    nanoseconds =
        exponent <= 9 ? fraction * powerOfTen(9 - exponent) : fraction / powerOfTen(exponent - 9);
  } else if (exponent <= 28) {  // under a second; 10^(exponent-9) still fits
    nanoseconds = units / powerOfTen(exponent - 9);
  }  // finer still: any 64-bit count is below a nanosecond
  // The unsigned seconds may exceed int64_t before the offset is added, so the sum is formed in
  // 128 bits and only then clamped.
  SignedWide sum = SignedWide{seconds} + offsetSeconds;
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();
  int64_t whole = sum > kMost ? kMost : sum < kLeast ? kLeast : static_cast<int64_t>(sum);
  return {whole, static_cast<uint32_t>(nanoseconds)};
}

// `capacity` must hold at least the unread bytes. Equal capacity means compacting in place.
// Otherwise a new buffer is filled before the old one is released.
void CaptureReader::moveToFront(size_t capacity) {
  size_t have = end_ - begin_;
  if (capacity != capacity_) {
    std::unique_ptr<char[]> other(new char[capacity]);  // filled before it is read
    if (have) std::memcpy(other.get(), buffer_.get() + begin_, have);
    buffer_ = std::move(other);
    capacity_ = capacity;
  } else if (have && begin_) {
    // The old and new places can overlap, which memmove allows and memcpy does not.
    std::memmove(buffer_.get(), buffer_.get() + begin_, have);
  }
  begin_ = 0;
  end_ = have;
}

// On return the bytes from begin_ on are contiguous. First the unread bytes are moved to the front
// if the rest of the buffer is too short for `size`, then the source is called until enough has
// arrived. A source may deliver less than it was asked for, so one call is not assumed to be
// enough.
size_t CaptureReader::fill(size_t size) {
  size_t have = end_ - begin_;
  if (have >= size || sourceEnded_) return std::min(have, size);
  // A file that has gone through its first buffer is a large one: from now on it is read in
  // larger pieces.
  if (capacity_ - begin_ < size) moveToFront(begin_ ? std::max(capacity_, kReadBytes) : capacity_);
  while (end_ - begin_ < size) {
    // The buffer grows only as bytes arrive, so a length that a damaged file claims costs no
    // more memory than the bytes that are there.
    if (end_ == capacity_)
      moveToFront(std::min(std::max(size, kReadBytes), std::max(kFirstReadBytes, 2 * capacity_)));
    // There is room here: a full buffer has just been enlarged. For a 5 MiB block starting from 1
    // MiB the capacity goes to 2, 4 and then 5 MiB, each step taken only once the previous one is
    // full.
    size_t room = capacity_ - end_;
    auto [got, error] =
        source_ ? source_(buffer_.get() + end_, room) : std::pair<size_t, Error>{0, Error()};
    if (!error.empty()) sourceError_ = error;
    // Either result is final and the source is not called again. Bytes reported along with an
    // error are not counted.
    if (got == 0 || !error.empty()) {
      sourceEnded_ = true;
      break;
    }
    end_ += std::min(got, room);
  }
  return std::min(end_ - begin_, size);
}

// Does not check `size`, so callers pass only what fill() has made available. The bytes stay in
// place, which keeps a view made just before this call usable.
void CaptureReader::consume(size_t size) {
  begin_ += size;
  offset_ += size;
}

// Consumes whatever arrived even when it falls short, so the caller can tell from offset_ how far
// it got.
bool CaptureReader::skip(uint64_t size) {
  while (size > 0) {
    size_t step = static_cast<size_t>(std::min<uint64_t>(size, kReadBytes));
    size_t got = fill(step);
    consume(got);
    size -= got;
    if (got < step) return false;
  }
  return true;
}

// Needs at + 2 bytes from fill(). Copying with memcpy avoids a misaligned read, as fields can
// stand at any address in the buffer.
uint16_t CaptureReader::get16(size_t at) const {
  uint16_t v;
  std::memcpy(&v, buffer_.get() + begin_ + at, sizeof v);
  return swapped_ ? static_cast<uint16_t>(__builtin_bswap16(v)) : v;
}

uint32_t CaptureReader::get32(size_t at) const {
  uint32_t v;
  std::memcpy(&v, buffer_.get() + begin_ + at, sizeof v);
  return swapped_ ? __builtin_bswap32(v) : v;
}

uint64_t CaptureReader::get64(size_t at) const {
  uint64_t v;
  std::memcpy(&v, buffer_.get() + begin_ + at, sizeof v);
  return swapped_ ? __builtin_bswap64(v) : v;
}

// Setting done_ here is what makes next() answer End after an error instead of reading on from a
// position that no longer lines up with a frame.
ReadStatus CaptureReader::stop(ReadStatus status, const std::string& what, Error& error) {
  done_ = true;
  if (status == ReadStatus::Malformed)
    error = "malformed capture file at byte " + std::to_string(offset_) + ": " + what;
  else if (status == ReadStatus::Truncated)
    error = "truncated capture file: " + what;
  else
    error = what;
  return status;
}

// A failed source also leaves too few bytes, so its own error is checked first; otherwise a read
// failure would be reported as a truncated file.
ReadStatus CaptureReader::cut(const std::string& what, uint64_t size, size_t have, Error& error) {
  if (!sourceError_.empty()) return stop(ReadStatus::Failed, sourceError_, error);
  return stop(ReadStatus::Truncated,
              "it ends inside " + what + " at byte " + std::to_string(offset_) + " (" +
                  std::to_string(have) + " of " + std::to_string(size) + " bytes)",
              error);
}

// An empty file counts as truncated, since even the four magic bytes are absent. The magic is only
// looked at, not consumed, so the pcapng path still finds its section header at the current
// position.
ReadStatus CaptureReader::open(Error& error) {
  size_t have = fill(4);
  if (have < 4) return cut("the file header", 4, have, error);
  uint32_t magic = get32(0);
  if (magic == kSectionHeader) return openPcapng(error);
  // swapped_ is still false, so the magic is in machine order; whichever reading matches tells the
  // byte order of everything after it.
  for (bool swapped : {false, true}) {
    uint32_t m = swapped ? __builtin_bswap32(magic) : magic;
    if (m != kPcapMicroseconds && m != kPcapNanoseconds) continue;
    swapped_ = swapped;
    classicNanoseconds_ = m == kPcapNanoseconds;
    have = fill(24);
    if (have < 24) return cut("the file header", 24, have, error);
    uint32_t snapLength = get32(16);
    // The low 16 bits are the link type; the rest say how long a frame check sequence is.
    firstLinkType_ = static_cast<int>(get32(20) & 0xffff);
    // A snapshot length of 65535 still allows 262144 bytes, and one of 0xffffffff is held to 16
    // MiB.
    classicMaxFrame_ = std::min(std::max(snapLength, kClassicFrameBytes), kMaxBlockBytes);
    consume(24);
    format_ = Format::Pcap;
    return ReadStatus::Frame;
  }
  return stop(ReadStatus::Malformed,
              "not a pcap or pcapng file (it begins with " + hex32(__builtin_bswap32(magic)) + ")",
              error);
}

// No bytes at all between frames is a normal end, while 1 to 15 bytes mean a cut header. The
// captured length is checked before the frame's bytes are requested, so an absurd value is refused
// without reading for it.
ReadStatus CaptureReader::nextClassic(CapturedFrame& frame, Error& error) {
  auto what = [&] { return "frame " + std::to_string(frames_ + 1); };
  size_t have = fill(16);
  if (have == 0) {
    if (!sourceError_.empty()) return stop(ReadStatus::Failed, sourceError_, error);
    done_ = true;
    return ReadStatus::End;
  }
  if (have < 16) return cut("the header of " + what(), 16, have, error);
  uint32_t seconds = get32(0), fraction = get32(4);
  uint32_t captured = get32(8), length = get32(12);
  if (captured > classicMaxFrame_)
    return stop(ReadStatus::Malformed,
                what() + " claims " + std::to_string(captured) + " captured bytes, more than " +
                    std::to_string(classicMaxFrame_),
                error);
  have = fill(16 + size_t{captured});
  if (have < 16 + size_t{captured}) return cut(what(), 16 + uint64_t{captured}, have, error);
  // A fraction beyond a second (which no writer should make) carries into the seconds, as adding
  // it to a time in nanoseconds would.
  uint64_t nanoseconds = classicNanoseconds_ ? fraction : uint64_t{fraction} * 1000;
  // 10 s with a fraction of 2500000 µs is 2500000000 ns, giving 12 s and 500000000 ns. The product
  // is formed in 64 bits because it can exceed 32.
  frame.seconds = int64_t{seconds} + static_cast<int64_t>(nanoseconds / kNanosecondsPerSecond);
  frame.nanoseconds = static_cast<uint32_t>(nanoseconds % kNanosecondsPerSecond);
  frame.capturedLength = captured;
  frame.length = length;
  frame.linkType = firstLinkType_;
  frame.bytes = std::string_view(buffer_.get() + begin_ + 16, captured);
  consume(16 + size_t{captured});
  ++frames_;
  return ReadStatus::Frame;
}

// Steps over blocks until an interface is known. `unused` stays empty, because a packet block met
// before that is refused for naming an interface not in the table.
ReadStatus CaptureReader::openPcapng(Error& error) {
  format_ = Format::Pcapng;
  CapturedFrame unused;
  for (;;) {
    Block kind = Block::Other;
    ReadStatus status = readBlock(kind, unused, error);
    if (status == ReadStatus::End)
      return stop(ReadStatus::Malformed, "no interface description block", error);
    if (status != ReadStatus::Frame) return status;
    if (kind == Block::Interface) return ReadStatus::Frame;
  }
}

// The magic at byte 8 has to be examined before the length at byte 4, because it settles the order
// in which that length is read.
ReadStatus CaptureReader::readSection(Error& error) {
  size_t have = fill(12);
  if (have < 12) return cut("a section header block", 12, have, error);
  uint32_t order = get32(8);
  if (order != kByteOrderMagic && order != __builtin_bswap32(kByteOrderMagic))
    return stop(ReadStatus::Malformed, "a section header without its byte-order magic", error);
  // The magic was read with the previous section's setting, so a mismatch means the opposite of
  // that setting, not necessarily swapped. Files joined from machines of both kinds flip it back
  // and forth.
  if (order != kByteOrderMagic) swapped_ = !swapped_;
  uint32_t length = get32(4);
  // 28 bytes is a section header without options: 24 of fields and the repeated length.
  if (length < 28 || length % 4 != 0 || length > kMaxBlockBytes)
    return stop(ReadStatus::Malformed,
                "a section header block of " + std::to_string(length) + " bytes", error);
  have = fill(length);
  if (have < length) return cut("a section header block", length, have, error);
  if (get32(length - 4) != length)
    return stop(ReadStatus::Malformed, "a section header block whose two lengths differ", error);
  if (get16(12) != 1)
    return stop(ReadStatus::Malformed, "pcapng version " + std::to_string(get16(12)) + " is not 1",
                error);
  interfaces_.clear();  // every section describes its own interfaces
  consume(length);
  return ReadStatus::Frame;
}

// readBlock() has already loaded the whole block and compared its two lengths. The position in
// interfaces_ becomes the number by which packet blocks refer to this interface.
ReadStatus CaptureReader::readInterface(uint32_t length, Error& error) {
  if (length < 20)
    return stop(ReadStatus::Malformed,
                "an interface description block of " + std::to_string(length) + " bytes", error);
  Interface i;
  i.linkType = get16(8);
  i.snapLength = get32(12);
  size_t at = 16, endOfOptions = length - 4;
  // `at` never passes endOfOptions, because each option is checked against what is left, so this
  // unsigned subtraction cannot wrap.
  while (endOfOptions - at >= 4) {
    uint16_t code = get16(at), size = get16(at + 2);
    if (code == kOptionEnd) break;
    // Values are padded to four bytes: size 1 takes 4, size 8 takes 8. Working in size_t keeps
    // 65535 from wrapping to 0.
    size_t padded = (size_t{size} + 3) & ~size_t{3};
    if (padded > endOfOptions - at - 4)
      return stop(ReadStatus::Malformed, "an interface option runs past its block", error);
    if (code == kOptionResolution) {
      if (size != 1)
        return stop(ReadStatus::Malformed, "if_tsresol of " + std::to_string(size) + " bytes",
                    error);
      i.resolution = static_cast<uint8_t>(buffer_[begin_ + at + 4]);
    } else if (code == kOptionOffset) {
      if (size != 8)
        return stop(ReadStatus::Malformed, "if_tsoffset of " + std::to_string(size) + " bytes",
                    error);
      i.offsetSeconds = static_cast<int64_t>(get64(at + 4));
    }
    at += 4 + padded;
  }
  // Set once for the whole file; a later section clears the table but leaves this alone.
  if (interfaces_.empty() && firstLinkType_ < 0) firstLinkType_ = i.linkType;
  interfaces_.push_back(i);
  return ReadStatus::Frame;
}

// Handles one block and leaves the position at the next. `frame` is written only after every check
// on a packet block has passed.
ReadStatus CaptureReader::readBlock(Block& kind, CapturedFrame& frame, Error& error) {
  kind = Block::Other;
  size_t have = fill(8);
  if (have == 0) {
    if (!sourceError_.empty()) return stop(ReadStatus::Failed, sourceError_, error);
    done_ = true;
    return ReadStatus::End;
  }
  if (have < 8) return cut("a block header", 8, have, error);
  uint32_t type = get32(0);
  // Comes before the length is read, since a new section may use the other byte order.
  if (type == kSectionHeader) return readSection(error);
  uint32_t length = get32(4);
  auto what = [type] { return "a block of type " + hex32(type); };
  if (length < 12 || length % 4 != 0)
    return stop(ReadStatus::Malformed, what() + " of " + std::to_string(length) + " bytes", error);
  bool kept = type == kInterfaceDescription || type == kEnhancedPacket || type == kSimplePacket ||
              type == kObsoletePacket;
  if (!kept) {
    // Statistics, name resolution, comments and the like: passed over, however long.
    uint64_t start = offset_;
    // The 8 header bytes were loaded but not consumed, so skipping length - 4 stops exactly at the
    // repeated length.
    if (!skip(length - 4)) return cut(what(), length, static_cast<size_t>(offset_ - start), error);
    have = fill(4);
    if (have < 4) return cut(what(), length, static_cast<size_t>(offset_ - start) + have, error);
    if (get32(0) != length)
      return stop(ReadStatus::Malformed, what() + " whose two lengths differ", error);
    consume(4);
    return ReadStatus::Frame;
  }
  if (length > kMaxBlockBytes)
    return stop(ReadStatus::Malformed, what() + " of " + std::to_string(length) + " bytes", error);
  have = fill(length);
  if (have < length) return cut(what(), length, have, error);
  if (get32(length - 4) != length)
    return stop(ReadStatus::Malformed, what() + " whose two lengths differ", error);
  if (type == kInterfaceDescription) {
    ReadStatus status = readInterface(length, error);
    if (status == ReadStatus::Frame) {
      kind = Block::Interface;
      consume(length);
    }
    return status;
  }

  // A frame: where its fields stand depends on the block's kind.
  size_t dataAt = 0;
  uint32_t interface = 0, captured = 0, wire = 0;
  uint64_t units = 0;
  bool stamped = true;
  // The fixed fields plus the repeated length; this minimum keeps `room` below from going
  // negative.
  uint32_t least = type == kSimplePacket ? 16 : 32;
  if (length < least)
    return stop(ReadStatus::Malformed, what() + " of " + std::to_string(length) + " bytes", error);
  if (type == kSimplePacket) {
    dataAt = 12;
    wire = get32(8);
    stamped = false;
  } else {
    interface = type == kEnhancedPacket ? get32(8) : get16(8);
    // The high half comes first in either byte order, so get64() would exchange the halves in a
    // little-endian file.
    units = (uint64_t{get32(12)} << 32) | get32(16);
    captured = get32(20);
    wire = get32(24);
    dataAt = 28;
  }
  // A simple packet carries no interface number and keeps 0, so it too needs at least one
  // description in the section.
  if (interface >= interfaces_.size())
    return stop(ReadStatus::Malformed,
                "frame " + std::to_string(frames_ + 1) + " names interface " +
                    std::to_string(interface) + ", which the section does not describe",
                error);
  const Interface& i = interfaces_[interface];
  uint32_t room = length - 4 - static_cast<uint32_t>(dataAt);
  if (type == kSimplePacket) {
    // Its captured length is implied: the frame's, cut to the interface's snapshot length.
    captured = i.snapLength && i.snapLength < wire ? i.snapLength : wire;
  }
  // Without this the view could take in the repeated length or run past the loaded bytes. Padding
  // counts as room.
  if (captured > room)
    return stop(ReadStatus::Malformed,
                "frame " + std::to_string(frames_ + 1) + " claims " + std::to_string(captured) +
                    " captured bytes in a block with room for " + std::to_string(room),
                error);
  if (stamped) {
    auto [seconds, nanoseconds] = timeOf(units, i.resolution, i.offsetSeconds);
    frame.seconds = seconds;
    frame.nanoseconds = nanoseconds;
  } else {
    frame.seconds = 0;  // a simple packet block has no time stamp
    frame.nanoseconds = 0;
  }
  frame.capturedLength = captured;
  frame.length = wire;
  frame.linkType = i.linkType;
  frame.bytes = std::string_view(buffer_.get() + begin_ + dataAt, captured);
  consume(length);
  ++frames_;
  kind = Block::Frame;
  return ReadStatus::Frame;
}

// Interface descriptions, new sections and skipped blocks also come back as ReadStatus::Frame, so
// only `kind` tells whether there is a frame to hand out.
ReadStatus CaptureReader::next(CapturedFrame& frame, Error& error) {
  if (done_ || format_ == Format::None) return ReadStatus::End;
  if (format_ == Format::Pcap) return nextClassic(frame, error);
  for (;;) {
    Block kind = Block::Other;
    ReadStatus status = readBlock(kind, frame, error);
    if (status != ReadStatus::Frame || kind == Block::Frame) return status;
  }
}

OpenedCapture openCaptureFile(const std::string& path) {
  auto [file, error] = platform::openForReading(path);
  if (!error.empty()) return {CaptureReader(), error};
  // std::function needs a callable that can be copied, so copies share one open file, which stays
  // open as long as any of them lives.
  auto shared = std::make_shared<platform::File>(std::move(file));
  OpenedCapture opened{
      CaptureReader([shared](char* into, size_t size) {
        size_t got = 0;
        Error err = shared->read(into, size, &got);
        return std::pair<size_t, Error>{got, err};
      }),
      Error()};
  // The status can be dropped because every failure also fills opened.error.
  opened.reader.open(opened.error);
  return opened;
}

}  // namespace vopa::analysis
