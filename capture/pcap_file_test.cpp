/*
 * Checks capture file names and the exact bytes PcapWriter hands to its sink. The writer tests use
 * a Recorder, an in-memory sink whose remaining room can be set to make a write stop at a chosen
 * byte. They then compare the recorded writes, cuts and file contents with the writer's own
 * counts, so a mismatch between the two shows up.
 */
#include "capture/pcap_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace vopa::capture {
namespace {

TEST(CaptureFileName, FollowsTheInterfaceName) {
  // In the first name each backslash, brace and "-" becomes "_". Removing "_Device_NPF_" leaves
  // the "_" of the opening brace in front, and the one of the closing brace gives the double "_"
  // before "NET.db".
  struct Case {
    std::string interfaceName, fileName;
  } cases[] = {
      {"\\Device\\NPF_{4F2A7C10-0B1D-4C3E-9A55-1234567890AB}",
       "QV_GAME-_4F2A7C10_0B1D_4C3E_9A55_1234567890AB__NET.db"},
      {"eth0", "QV_GAME-eth0_NET.db"},
      {"br-1a2b.100", "QV_GAME-br_1a2b_100_NET.db"},
      {"\\Device\\NPF_Loopback", "QV_GAME-Loopback_NET.db"},
      {"wlan ü/x:1", "QV_GAME-wlan___x_1_NET.db"},  // one "_" per character, also for ü
      {"", "QV_GAME-_NET.db"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(captureFileName(c.interfaceName), c.fileName) << c.interfaceName;
  EXPECT_EQ(captureFileName("rt4-x", 2), "QV_GAME-rt4_x-2_NET.db");
  EXPECT_EQ(captureFileName("\\Device\\NPF_{AB}", 3), "QV_GAME-_AB_-3_NET.db");
  // Sanitising alone keeps the device prefix; captureFileName() is what removes it.
  EXPECT_EQ(SanitizeFileName("\\Device\\NPF_{AB}"), "_Device_NPF__AB_");
}

// A sink that takes room bytes, then fails; it records every write and cut.
struct Recorder {
  std::string file;
  std::vector<std::string> writes;
  std::vector<int64_t> cuts;
  // Goes down with each write, so it is the room left and not a limit per write. The default never
  // runs out in these tests.
  size_t room = SIZE_MAX;
  // Both functions hold this, so a Recorder must not be copied or moved: the copy's writer would
  // still write to the first one.
  PcapWriter writer{{[this](std::string_view bytes, size_t* written) -> Error {
                       size_t taken = std::min(room, bytes.size());
                       room -= taken;
                       // A write that finds no room is still recorded, as an empty string, so
                       // writes.size() counts calls and not successes.
                       writes.emplace_back(bytes.substr(0, taken));
                       file.append(bytes.substr(0, taken));
                       if (written) *written = taken;
                       return taken < bytes.size() ? "write: No space left on device" : "";
                     },
                     [this](int64_t size) -> Error {
                       cuts.push_back(size);
                       file.resize(static_cast<size_t>(size));
                       return {};
                     }}};
};

// The length is given because the bytes contain zeros, at which a plain literal would end. The
// fields are little-endian: 999999 is 0x0f423f, stored as 3f 42 0f 00, and 60 is 3c 00 00 00. The
// 16-byte header and 3 frame bytes make 19.
const std::string kRecord = std::string(
    "\xb2\xa1\xf6\x65\x3f\x42\x0f\x00"
    "\x03\x00\x00\x00\x3c\x00\x00\x00"
    "\x01\x02\x03",
    19);

TEST(PcapWriter, WritesHeaderAndRecordsByteForByte) {
  Recorder r;
  ASSERT_EQ(r.writer.writeHeader(1024, 1), "");
  ASSERT_EQ(r.writer.add({0x65f6a1b2, 999999, 3, 60}, "\x01\x02\x03"), "");
  ASSERT_EQ(r.writer.add({0x65f6a1b2, 999999, 3, 60}, "\x01\x02\x03"), "");
  PcapWriter::Flushed flushed = r.writer.flush();
  EXPECT_EQ(flushed.frames, 2u);
  EXPECT_EQ(flushed.failed, 0u);
  ASSERT_EQ(r.writes.size(), 2u) << "one write for the header, one for the batch";
  EXPECT_EQ(r.writes[0], std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00"
                                     "\x00\x00\x00\x00\x00\x00\x00\x00"
                                     "\x00\x04\x00\x00\x01\x00\x00\x00",
                                     24));
  EXPECT_EQ(r.writes[1], kRecord + kRecord);
  EXPECT_EQ(r.writer.frames(), 2u);
  EXPECT_EQ(r.writer.bytes(), 24u + 2 * 19);
  // The flush before this one emptied the batch, so this call must not reach the sink.
  r.writer.flush();
  EXPECT_EQ(r.writes.size(), 2u) << "an empty batch writes nothing";
}

TEST(PcapWriter, KeepsTheWholeLinkType) {
  struct Case {
    uint32_t linkType;
    // 276 is 0x0114, so it needs the second byte: a writer that stored only the lowest one would
    // pass the other two cases and fail here.
    std::string bytes;
  } cases[] = {
      {1, std::string("\x01\x00\x00\x00", 4)},    // Ethernet
      {113, std::string("\x71\x00\x00\x00", 4)},  // Linux cooked capture
      {276, std::string("\x14\x01\x00\x00", 4)},  // Linux cooked capture v2
  };
  for (const auto& c : cases) {
    Recorder r;
    r.writer.writeHeader(1024, c.linkType);
    EXPECT_EQ(r.writes[0].substr(20), c.bytes) << c.linkType;
  }
}

TEST(PcapWriter, StoresALongFrameCut) {
  Recorder r;
  std::string cut(1024, 'x');
  ASSERT_EQ(r.writer.add({1, 2, 1024, 1500}, cut), "");
  r.writer.flush();
  // Bytes 8 to 15 of the record hold the captured length, 1024, and then the length on the wire,
  // 1500 or 0x05dc. A reader can tell from the difference that the frame was cut.
  EXPECT_EQ(r.writes[0].substr(8, 8), std::string("\x00\x04\x00\x00\xdc\x05\x00\x00", 8));
  EXPECT_EQ(r.writes[0].substr(16), cut);
}

TEST(PcapWriter, RefusesInconsistentRecords) {
  Recorder r;
  EXPECT_EQ(r.writer.add({1, 2, 5, 60}, "abc"), "capture length 5 does not match data length 3");
  // Here the captured length matches the 3 bytes given, so the first check passes and the second
  // one, 3 against a length of 2, refuses the record.
  EXPECT_EQ(r.writer.add({7, 8, 3, 2}, "abc"),
            "invalid capture info {Seconds:7 Microseconds:8 CaptureLength:3 Length:2}:  capture "
            "length > length");
  // Shows that neither refusal left part of a record behind, as a batch with even a header in it
  // would cause a write.
  r.writer.flush();
  EXPECT_TRUE(r.writes.empty());
}

// A full disk: what a failed write leaves of a record is cut off, so the file ends with a whole
// record, and the error is that of the first record not written.
TEST(PcapWriter, CutsAFailedBatchBackToItsLastWholeRecord) {
  // Each batch is three 19-byte records. Room for 15 bytes ends inside the first header, while 16
  // takes that header whole, so the error loses its prefix. Room for 36 holds one record, the next
  // header and one frame byte.
  struct Failure {
    size_t room;  // bytes the sink takes after the file header
    uint64_t frames, failed;
    std::string error;
  } failures[] = {
      {0, 0, 3, "error writing packet header: write: No space left on device"},
      {15, 0, 3, "error writing packet header: write: No space left on device"},
      {16, 0, 3, "write: No space left on device"},  // the frame bytes' own error, unchanged
      {18, 0, 3, "write: No space left on device"},
      {19, 1, 2, "error writing packet header: write: No space left on device"},
      {19 + 17, 1, 2, "write: No space left on device"},
      {2 * 19 + 1, 2, 1, "error writing packet header: write: No space left on device"},
  };
  for (const auto& f : failures) {
    Recorder r;
    r.writer.writeHeader(1024, 1);
    // Set after the file header is written, so the room counts batch bytes only.
    r.room = f.room;
    for (int i = 0; i < 3; ++i) r.writer.add({0x65f6a1b2, 999999, 3, 60}, "\x01\x02\x03");
    PcapWriter::Flushed flushed = r.writer.flush();
    EXPECT_EQ(flushed.frames, f.frames) << f.room;
    EXPECT_EQ(flushed.failed, f.failed) << f.room;
    EXPECT_EQ(flushed.error, f.error) << f.room;
    size_t whole = 24 + 19 * f.frames;
    EXPECT_EQ(r.file.size(), whole) << f.room;
    // A cut is expected only when part of a record got through. Room for 15 leaves 39 bytes, which
    // are cut to 24; room for 19 leaves 43, already a whole record, so no cut is made.
    EXPECT_EQ(r.cuts,
              f.room + 24 > whole ? std::vector<int64_t>{int64_t(whole)} : std::vector<int64_t>{})
        << f.room;
    EXPECT_EQ(r.writer.bytes(), whole) << f.room;
    EXPECT_EQ(r.writer.frames(), f.frames) << f.room;

    // Once there is room again, the next batch follows the last whole record.
    r.room = SIZE_MAX;
    r.writer.add({0x65f6a1b2, 999999, 3, 60}, "\x01\x02\x03");
    EXPECT_EQ(r.writer.flush().frames, 1u);
    std::string records;
    // The bound is inclusive to add the record written after the failure to the f.frames that
    // survived it.
    for (uint64_t i = 0; i <= f.frames; ++i) records += kRecord;
    EXPECT_EQ(r.file.substr(24), records) << f.room;
  }
}

}  // namespace
}  // namespace vopa::capture
