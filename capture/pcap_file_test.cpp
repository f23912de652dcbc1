#include "capture/pcap_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace vopa::capture {
namespace {

TEST(CaptureFileName, FollowsTheInterfaceName) {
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
  EXPECT_EQ(SanitizeFileName("\\Device\\NPF_{AB}"), "_Device_NPF__AB_");
}

struct Recorder {
  std::vector<std::string> writes;
  size_t room = SIZE_MAX;  // bytes the sink takes before it fails
  PcapWriter writer{[this](std::string_view bytes, size_t* written) -> Error {
    size_t taken = std::min(room, bytes.size());
    room -= taken;
    writes.emplace_back(bytes.substr(0, taken));
    if (written) *written = taken;
    return taken < bytes.size() ? "write: No space left on device" : "";
  }};
};

TEST(PcapWriter, WritesHeaderAndRecordsByteForByte) {
  Recorder r;
  ASSERT_EQ(r.writer.writeHeader(1024, 1), "");
  ASSERT_EQ(r.writer.writeFrame({0x65f6a1b2, 999999, 3, 60}, "\x01\x02\x03"), "");
  ASSERT_EQ(r.writes.size(), 2u);
  EXPECT_EQ(r.writes[0], std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00"
                                     "\x00\x00\x00\x00\x00\x00\x00\x00"
                                     "\x00\x04\x00\x00\x01\x00\x00\x00",
                                     24));
  EXPECT_EQ(r.writes[1], std::string("\xb2\xa1\xf6\x65\x3f\x42\x0f\x00"
                                     "\x03\x00\x00\x00\x3c\x00\x00\x00"
                                     "\x01\x02\x03",
                                     19));

  // Only the low 8 bits of the link type reach the file.
  Recorder sll2;
  sll2.writer.writeHeader(1024, 276);
  EXPECT_EQ(sll2.writes[0].substr(20), std::string("\x14\x00\x00\x00", 4));
}

TEST(PcapWriter, StoresALongFrameCut) {
  Recorder r;
  std::string cut(1024, 'x');
  ASSERT_EQ(r.writer.writeFrame({1, 2, 1024, 1500}, cut), "");
  EXPECT_EQ(r.writes[0].substr(8, 8), std::string("\x00\x04\x00\x00\xdc\x05\x00\x00", 8));
  EXPECT_EQ(r.writes[0].substr(16), cut);
}

TEST(PcapWriter, RefusesInconsistentRecordsAndNamesWriteFailures) {
  Recorder r;
  EXPECT_EQ(r.writer.writeFrame({1, 2, 5, 60}, "abc"),
            "capture length 5 does not match data length 3");
  EXPECT_EQ(r.writer.writeFrame({7, 8, 3, 2}, "abc"),
            "invalid capture info {Seconds:7 Microseconds:8 CaptureLength:3 Length:2}:  capture "
            "length > length");
  EXPECT_TRUE(r.writes.empty());

  struct Failure {
    size_t room;
    std::string error;
  } failures[] = {
      {0, "error writing packet header: write: No space left on device"},
      {15, "error writing packet header: write: No space left on device"},
      {16, "write: No space left on device"},  // the frame bytes' own error, unchanged
      {18, "write: No space left on device"},
  };
  for (const auto& f : failures) {
    Recorder failing;
    failing.room = f.room;
    EXPECT_EQ(failing.writer.writeFrame({1, 2, 3, 3}, "abc"), f.error) << f.room;
  }
}

}  // namespace
}  // namespace vopa::capture
