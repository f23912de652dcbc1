/*
 * Builds capture files as byte strings in memory, feeds them to CaptureReader and compares the
 * frames, link types, statuses and error texts that come back. Writer lays out numbers in a chosen
 * byte order; the pcapng builders wrap their bodies with block(), while classic() writes a whole
 * file. cases() pairs such files with their expected outcome, and the table test runs each through
 * sourceOf() twice, whole and one byte per read, with the same result required. The other tests
 * cover a source that fails midway, the arithmetic of timeOf(), and analyseFile() on files in a
 * temporary folder.
 */
#include "analysis/capture_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "analysis/read_file.h"
#include "analysis/tshark_test.h"
#include "tests/support/fake_tool.h"

namespace vopa::analysis {
namespace {

constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();
constexpr uint64_t kAllUnits = std::numeric_limits<uint64_t>::max();

// Numbers in either byte order, as a file written on a big- or little-endian machine holds them.
struct Writer {
  explicit Writer(bool bigEndian) : big(bigEndian) {}
  bool big;
  std::string out;
  // Appends the low `bytes` bytes of `value`. For 0x0102 in two bytes, big-endian shifts by 8 then
  // 0 and gives 01 02; little-endian shifts by 0 then 8 and gives 02 01.
  Writer& n(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      int shift = 8 * (big ? bytes - 1 - i : i);
      out += static_cast<char>((value >> shift) & 0xff);
    }
    return *this;
  }
  Writer& u16(uint16_t v) { return n(v, 2); }
  Writer& u32(uint32_t v) { return n(v, 4); }
  Writer& u64(uint64_t v) { return n(v, 8); }
  Writer& bytes(const std::string& b) {
    out += b;
    // Zeros up to the next multiple of 4, as pcapng pads packet data and option values: 6 bytes
    // gain 2. The outer % 4 keeps a size that is already a multiple from gaining 4 more.
    out.append((4 - b.size() % 4) % 4, '\0');
    return *this;
  }
};

// A pcapng block: its type, length, body (padded) and length again. `length` replaces the
// block's true length in both places when given.
std::string block(bool big, uint32_t type, const std::string& body, uint32_t length = 0) {
  // The 12 are the type and the two length fields, 4 bytes each. The body is counted without
  // padding, so a body must already be a multiple of 4 long for the computed length to be true. A
  // `length` of 0 means compute it.
  uint32_t total = length ? length : static_cast<uint32_t>(12 + body.size());
  return Writer(big).u32(type).u32(total).bytes(body).u32(total).out;
}

std::string section(bool big) {
  // The block type reads the same in both byte orders, so the magic after it is what tells a
  // reader the section's order. Version 1.0 follows, then a section length of all ones, which in
  // pcapng means not specified.
  return block(big, 0x0a0d0d0a, Writer(big).u32(0x1a2b3c4d).u16(1).u16(0).u64(kAllUnits).out);
}

// An interface description with if_tsresol and if_tsoffset where given (a negative value: none).
std::string interface(bool big, uint16_t linkType, uint32_t snapLength, int resolution = -1,
                      std::optional<int64_t> offset = std::nullopt) {
  // `resolution` is an int so that -1 can mean no option while 0, whole seconds, and values with
  // bit 7 set remain usable.
  Writer w{big};
  w.u16(linkType).u16(0).u32(snapLength);
  if (resolution >= 0) w.u16(9).u16(1).bytes(std::string(1, static_cast<char>(resolution)));
  if (offset) w.u16(14).u16(8).u64(static_cast<uint64_t>(*offset));
  // The end-of-options mark, written only after an option; without options the body ends at the
  // snapshot length.
  if (resolution >= 0 || offset) w.u16(0).u16(0);
  return block(big, 1, w.out);
}

std::string enhanced(bool big, uint32_t interfaceId, uint64_t units, const std::string& data,
                     uint32_t wire = 0, uint32_t captured = ~0u) {
  // The time stamp goes out as two 32-bit halves, high half first in either byte order. A `wire`
  // of 0 and a `captured` of ~0u both stand for the data's own size; another `captured` lets a
  // block claim more bytes than it holds.
  Writer w{big};
  w.u32(interfaceId).u32(static_cast<uint32_t>(units >> 32)).u32(static_cast<uint32_t>(units));
  w.u32(captured == ~0u ? static_cast<uint32_t>(data.size()) : captured);
  w.u32(wire ? wire : static_cast<uint32_t>(data.size())).bytes(data);
  return block(big, 6, w.out);
}

std::string simple(bool big, uint32_t wire, const std::string& data) {
  // A simple packet block has no interface number, time stamp or captured length. The reader has
  // to take the first interface, and the smaller of wire and snapshot length; the case below
  // expects time 0.
  return block(big, 3, Writer(big).u32(wire).bytes(data).out);
}

// `fraction` is in microseconds or nanoseconds, as the file's magic number says.
struct Record {
  uint32_t seconds, fraction;
  std::string data;
};
std::string classic(bool big, bool nanoseconds, uint32_t linkType,
                    const std::vector<Record>& records) {
  Writer w{big};
  w.u32(nanoseconds ? 0xa1b23c4d : 0xa1b2c3d4).u16(2).u16(4).u32(0).u32(0).u32(65535);
  w.u32(linkType);
  for (const auto& r : records) {
    w.u32(r.seconds).u32(r.fraction).u32(static_cast<uint32_t>(r.data.size()));
    // The wire length is 10 more than the captured one, so a reader that mixes up the two fields
    // fails: 6 bytes of data expect a length of 16.
    w.u32(static_cast<uint32_t>(r.data.size()) + 10);
    // Appended directly rather than through bytes(), since classic pcap frames are not padded.
    w.out += r.data;
  }
  return w.out;
}

struct Expected {
  int64_t seconds;
  uint32_t nanoseconds;
  int linkType;
  std::string bytes;
  uint32_t length;
};

// Where `opened` is not Frame, `frames` is empty and `last` is End, because a reader whose open()
// failed reads nothing.
struct Case {
  const char* name;
  std::string file;
  ReadStatus opened;  // Frame: opened
  std::vector<Expected> frames;
  ReadStatus last;  // after the frames
};

std::vector<Case> cases() {
  const std::string a = "abcdef", b = "0123456789";
  std::vector<Case> all;
  all.push_back({"classic little-endian, microseconds",
                 classic(false, false, 1, {{1700000000, 999999, a}, {1700000001, 0, b}}),
                 ReadStatus::Frame,
                 {{1700000000, 999999000, 1, a, 16}, {1700000001, 0, 1, b, 20}},
                 ReadStatus::End});
  // The low bits 0x71 are link type 113. The seconds are the largest 32-bit value, which must not
  // turn negative on the way to int64_t.
  all.push_back({"classic big-endian, nanoseconds; the link type's high bits are not its number",
                 classic(true, true, 0x10000071, {{4294967295u, 999999999, a}}),
                 ReadStatus::Frame,
                 {{4294967295, 999999999, 113, a, 16}},
                 ReadStatus::End});
  // 2500000 microseconds are 2.5 seconds, so 10 becomes 12 with 500000000 nanoseconds left,
  // keeping nanoseconds below a second.
  all.push_back({"classic fraction beyond a second carries into the seconds",
                 classic(false, false, 101, {{10, 2500000, a}}),
                 ReadStatus::Frame,
                 {{12, 500000000, 101, a, 16}},
                 ReadStatus::End});
  const std::string large(200000, 'x');  // more than the reader's first buffer
  all.push_back({"classic frame larger than the first read, then more frames",
                 classic(false, false, 1, {{1, 0, large}, {2, 0, a}, {3, 0, large}}),
                 ReadStatus::Frame,
                 {{1, 0, 1, large, 200010}, {2, 0, 1, a, 16}, {3, 0, 1, large, 200010}},
                 ReadStatus::End});
  // The cut keeps the 24-byte file header, the first record (16 + 6) and 20 bytes of the second:
  // its 16-byte header and 4 of its 10 data bytes.
  all.push_back({"classic frame cut short",
                 classic(false, false, 1, {{1, 0, a}, {2, 0, b}}).substr(0, 24 + 22 + 20),
                 ReadStatus::Frame,
                 {{1, 0, 1, a, 16}},
                 ReadStatus::Truncated});
  // Offset 24 + 8 is the first record's captured length, which becomes 0x7fffffff, far above
  // kMaxBlockBytes. That must be Malformed and not Truncated, although the file also holds fewer
  // bytes than claimed.
  all.push_back({"classic frame that claims more than any snapshot length",
                 classic(false, false, 1, {{1, 0, a}}).replace(24 + 8, 4, "\xff\xff\xff\x7f", 4),
                 ReadStatus::Frame,
                 {},
                 ReadStatus::Malformed});
  // The second interface counts in 2^-30 seconds: 1700000100 shifted by 30 plus 2^29 is
  // 1700000100.5, and the offset of -100 makes it 1700000000.5. The first has no resolution option
  // and so counts microseconds.
  all.push_back({"pcapng: interfaces of two link types and resolutions, an offset",
                 section(false) + interface(false, 1, 0) +
                     interface(false, 113, 0, 0x80 | 30, -100) +
                     enhanced(false, 0, 1700000000123456, a) +
                     enhanced(false, 1, (uint64_t{1700000100} << 30) | (1 << 29), b, 1500),
                 ReadStatus::Frame,
                 {{1700000000, 123456000, 1, a, 6}, {1700000000, 500000000, 113, b, 1500}},
                 ReadStatus::End});
  // The snapshot length of 4 limits the simple packet, whose wire length is 6, but not the
  // enhanced one, which states its own captured length and keeps all 6 bytes.
  all.push_back(
      {"pcapng big-endian: nanoseconds, a simple packet cut to the snapshot length, "
       "other blocks passed over",
       section(true) + block(true, 4, std::string(8, '\0')) + interface(true, 101, 4, 9) +
           block(true, 0x0bad, std::string(20, 'x')) + simple(true, 6, a.substr(0, 4)) +
           enhanced(true, 0, 1500000000, a),
       ReadStatus::Frame,
       {{0, 0, 101, a.substr(0, 4), 6}, {1, 500000000, 101, a, 6}},
       ReadStatus::End});
  all.push_back({"pcapng: a block larger than the first read passed over",
                 section(false) + interface(false, 1, 0) + block(false, 0x0bad, large) +
                     enhanced(false, 0, 1, a),
                 ReadStatus::Frame,
                 {{0, 1000, 1, a, 6}},
                 ReadStatus::End});
  // Interface 1 does not exist in the second section. If the first section's interface were kept,
  // the list would hold two and the last frame would wrongly be accepted.
  all.push_back({"pcapng: a second section in the other byte order describes its own interfaces",
                 section(false) + interface(false, 1, 0) + enhanced(false, 0, 1000000, a) +
                     section(true) + interface(true, 228, 0, 0) + enhanced(true, 0, 7, b) +
                     enhanced(true, 1, 8, a),
                 ReadStatus::Frame,
                 {{1, 0, 1, a, 6}, {7, 0, 228, b, 10}},
                 ReadStatus::Malformed});
  all.push_back({"pcapng: a huge time stamp and offset stay at the ends of the range",
                 section(false) + interface(false, 1, 0, 0, kMost) +
                     interface(false, 1, 0, 0, kLeast) + enhanced(false, 0, kAllUnits, a) +
                     enhanced(false, 1, 5, a),
                 ReadStatus::Frame,
                 {{kMost, 0, 1, a, 6}, {kLeast + 5, 0, 1, a, 6}},
                 ReadStatus::End});
  all.push_back({"pcapng block cut short",
                 section(false) + interface(false, 1, 0) + enhanced(false, 0, 1, a) +
                     enhanced(false, 0, 2, b).substr(0, 30),
                 ReadStatus::Frame,
                 {{0, 1000, 1, a, 6}},
                 ReadStatus::Truncated});
  // The true length is 12 + 24 = 36; both length fields say 37.
  all.push_back({"pcapng block length not a multiple of 4",
                 section(false) + interface(false, 1, 0) + enhanced(false, 0, 1, a) +
                     block(false, 6, std::string(24, '\0'), 37),
                 ReadStatus::Frame,
                 {{0, 1000, 1, a, 6}},
                 ReadStatus::Malformed});
  // The true length is 16. With 12 claimed, the reader looks for the trailing length where the
  // body's "xxxx" lies and finds another number.
  all.push_back({"pcapng block whose trailing length differs",
                 section(false) + interface(false, 1, 0) + block(false, 0x0bad, "xxxx", 12),
                 ReadStatus::Frame,
                 {},
                 ReadStatus::Malformed});
  // The data's 6 bytes are padded to 8, so a claimed 9 does not fit even with the padding.
  all.push_back({"pcapng frame longer than its block",
                 section(false) + interface(false, 1, 0) + enhanced(false, 0, 1, a, 0, 9),
                 ReadStatus::Frame,
                 {},
                 ReadStatus::Malformed});
  all.push_back(
      {"pcapng option running past its block",
       section(false) + block(false, 1, Writer(false).u16(1).u16(0).u32(0).u16(9).u16(200).out),
       ReadStatus::Malformed,
       {},
       ReadStatus::End});
  // open() reads up to the first interface description, so the early frame already fails there;
  // the description after it does not help.
  all.push_back({"pcapng frame before any interface",
                 section(false) + enhanced(false, 0, 1, a) + interface(false, 1, 0),
                 ReadStatus::Malformed,
                 {},
                 ReadStatus::End});
  all.push_back({"pcapng section without its byte-order magic",
                 block(false, 0x0a0d0d0a, std::string(16, '\0')),
                 ReadStatus::Malformed,
                 {},
                 ReadStatus::End});
  // Nothing at all is Truncated rather than End, since the file header is missing.
  all.push_back({"empty file", "", ReadStatus::Truncated, {}, ReadStatus::End});
  all.push_back({"cut file header",
                 classic(false, false, 1, {}).substr(0, 10),
                 ReadStatus::Truncated,
                 {},
                 ReadStatus::End});
  all.push_back(
      {"not a capture file", "GET / HTTP/1.1\r\n", ReadStatus::Malformed, {}, ReadStatus::End});
  return all;
}

// The file handed over whole, or one byte at a time (every refill of the reader's buffer).
ByteSource sourceOf(const std::string& file, bool byteByByte) {
  // The position is shared because std::function may copy the lambda: copies then continue from
  // the same place, and the const call operator can still advance it. At the end of the file n is
  // 0, which is how a ByteSource signals the end.
  auto at = std::make_shared<size_t>(0);
  return [file, at, byteByByte](char* into, size_t size) {
    size_t n = std::min(file.size() - *at, byteByByte ? std::min<size_t>(size, 1) : size);
    std::memcpy(into, file.data() + *at, n);
    *at += n;
    return std::pair<size_t, Error>{n, Error()};
  };
}

TEST(CaptureReader, ReadsEveryKindOfFileAndNamesWhatIsWrong) {
  for (const Case& c : cases()) {
    for (bool byteByByte : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byteByByte ? " (byte by byte)" : ""));
      CaptureReader reader(sourceOf(c.file, byteByByte));
      Error error;
      ASSERT_EQ(reader.open(error), c.opened) << error;
      EXPECT_EQ(error.empty(), c.opened == ReadStatus::Frame) << error;
      if (c.opened == ReadStatus::Frame && !c.frames.empty()) {
        EXPECT_EQ(reader.linkType(), c.frames.front().linkType);
      }
      CapturedFrame f;
      for (const Expected& want : c.frames) {
        ASSERT_EQ(reader.next(f, error), ReadStatus::Frame) << error;
        EXPECT_EQ(f.seconds, want.seconds);
        EXPECT_EQ(f.nanoseconds, want.nanoseconds);
        EXPECT_EQ(f.linkType, want.linkType);
        // `bytes` points into the reader's buffer, so it is compared before the next call to
        // next().
        EXPECT_EQ(f.bytes, want.bytes);
        EXPECT_EQ(f.capturedLength, want.bytes.size());
        EXPECT_EQ(f.length, want.length);
      }
      // Cleared so that the text checked below can only come from the next call.
      error.clear();
      EXPECT_EQ(reader.next(f, error), c.last) << error;
      const char* named = c.last == ReadStatus::Truncated   ? "truncated capture file: "
                          : c.last == ReadStatus::Malformed ? "malformed capture file at byte "
                                                            : "";
      // rfind at position 0 tests for a prefix. For End the prefix is empty and matches any text,
      // so the line after it is what requires no error.
      EXPECT_EQ(error.rfind(named, 0), 0u) << error;
      EXPECT_EQ(error.empty(), c.last == ReadStatus::End) << error;
      EXPECT_EQ(reader.next(f, error), ReadStatus::End);
    }
  }
}

TEST(CaptureReader, ASourceThatFailsEndsTheFileWithItsError) {
  std::string file = classic(false, false, 1, {{1, 0, "abcd"}, {2, 0, "efgh"}});
  size_t given = 0;
  CaptureReader reader([&](char* into, size_t size) {
    // 30 bytes cover the 24-byte file header and 6 of the first record's 16. open() therefore
    // succeeds and the failure strikes inside a record header, where it must be reported as Failed
    // with the source's own text, not as Truncated.
    if (given == 30) return std::pair<size_t, Error>{0, "read: Input/output error"};
    size_t n = std::min<size_t>(size, 30 - given);
    std::memcpy(into, file.data() + given, n);
    given += n;
    return std::pair<size_t, Error>{n, Error()};
  });
  Error error;
  ASSERT_EQ(reader.open(error), ReadStatus::Frame);
  CapturedFrame f;
  EXPECT_EQ(reader.next(f, error), ReadStatus::Failed);
  EXPECT_EQ(error, "read: Input/output error");
}

TEST(CaptureReader, TimeStampsInAnyResolutionWithoutOverflow) {
  // The first five rows are all 1.5 seconds in different units. With an offset of -10, 7 seconds
  // give -3. The largest count in microseconds is 18446744073709.551615 seconds, less 5. At 10^-19
  // it is 1.844674407..., and at 2^-64 just under one second, which must round down to 999999999
  // nanoseconds and not up to a full second. Exponents such as 127 need a divisor beyond 64 bits
  // and give 0.
  struct {
    uint64_t units;
    uint8_t resolution;
    int64_t offset;
    int64_t seconds;
    uint32_t nanoseconds;
  } table[] = {
      {1500000, 6, 0, 1, 500000000},
      {1500000000, 9, 0, 1, 500000000},
      {15, 1, 0, 1, 500000000},
      {uint64_t{3} << 29, 0x80 | 30, 0, 1, 500000000},
      {3, 0x80 | 1, 0, 1, 500000000},
      {7, 0, -10, -3, 0},
      {kAllUnits, 0, kMost, kMost, 0},
      {5, 0, kLeast, kLeast + 5, 0},
      {kAllUnits, 6, -5, 18446744073704, 551615000},
      {kAllUnits, 19, 0, 1, 844674407},
      {kAllUnits, 20, 0, 0, 184467440},
      {kAllUnits, 127, 0, 0, 0},
      {kAllUnits, 0x80 | 64, 0, 0, 999999999},
      {kAllUnits, 0x80 | 127, 0, 0, 0},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(std::to_string(t.units) + " units at " + std::to_string(t.resolution));
    auto [seconds, nanoseconds] = timeOf(t.units, t.resolution, t.offset);
    EXPECT_EQ(seconds, t.seconds);
    EXPECT_EQ(nanoseconds, t.nanoseconds);
  }
}

// Each frame is decoded by the link type of the interface it names: a file whose first interface
// is a loopback (BSD null) or 802.11 one and whose frames came from its Ethernet interface holds
// the game's handshake, and frames of two types in one file are TCP both.
TEST(CaptureReader, FramesAreDecodedByTheirOwnInterfacesLinkType) {
  testsupport::TempFolder folder;
  test::Tcp syn;
  syn.flags = kSyn;
  std::string ip = test::ipv4Bytes(test::tcpBytes(syn));
  const std::string ethernet = test::ethernetBytes(0x0800, ip);
  // In the first two cases both frames name interface 1, so decoding them by the first interface's
  // link type would misread the Ethernet header. The third mixes an Ethernet frame with the bare
  // IP packet it carries.
  struct LinkCase {
    const char* name;
    std::string interfaces, frames;
  } cases[] = {
      {"loopback first", interface(false, 0, 0) + interface(false, 1, 0),
       enhanced(false, 1, 1, ethernet) + enhanced(false, 1, 2, ethernet)},
      {"802.11 first", interface(false, 105, 0) + interface(false, 1, 0),
       enhanced(false, 1, 1, ethernet) + enhanced(false, 1, 2, ethernet)},
      {"Ethernet and raw IP", interface(false, 1, 0) + interface(false, 101, 0),
       enhanced(false, 0, 1, ethernet) + enhanced(false, 1, 2, ip)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = folder.path() + "/two-links.pcapng";
    ASSERT_TRUE(test::writeFile(path, section(false) + c.interfaces + c.frames));
    CaptureHealth h = analyseFile(path);
    EXPECT_EQ(h.error, "");
    EXPECT_EQ(h.frames, 2u);
    EXPECT_EQ(h.tcpFrames, 2u);
    EXPECT_EQ(h.undecodedFrames, 0u);
    // Both frames carry the same SYN, so they count as one connection even where their link types
    // differ.
    EXPECT_EQ(h.connections.size(), 1u);
  }

  CaptureHealth missing = analyseFile(folder.path() + "/missing.pcapng");
  // Only the start is compared, because the reason after the path is the system's wording.
  EXPECT_EQ(missing.error.rfind("open " + folder.path() + "/missing.pcapng: ", 0), 0u)
      << missing.error;
  EXPECT_EQ(missing.linkType, -1);
}

}  // namespace
}  // namespace vopa::analysis
