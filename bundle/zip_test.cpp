/*
 * Builds small archives in memory with zipArchive and checks them twice: by walking the headers
 * with its own field readers and zlib, and by handing the archive to outside tools. runFiles
 * supplies the same four members to both, so what comes out can be compared with what went in.
 * Other tests cover refused names and MS-DOS times.
 */
#include "bundle/zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>

#include "platform/files.h"
#include "tests/support/fake_tool.h"

namespace vopa::bundle {
namespace {

// Goes from the highest byte down, since zip fields are little-endian: the bytes 50 4b 05 06 read
// as 0x06054b50. The unsigned cast prevents sign extension.
uint32_t get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
uint16_t get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               (static_cast<unsigned char>(s[at + 1]) << 8));
}

// Negative window bits select raw deflate, without a zlib header. The size must be the member's
// full length, since the single call has to reach the stream's end in that space.
std::string inflated(std::string_view data, size_t size) {
  std::string out(size, '\0');
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

// Covers non-ASCII text and names, 50000 binary bytes in a repeating pattern, and an empty member.
std::vector<Member> runFiles() {
  std::string capture(50000, '\0');
  for (size_t i = 0; i < capture.size(); ++i) capture[i] = static_cast<char>(i * 7 % 251);
  uint16_t date, time;
  dosDateTime(2026, 12, 14, 9, 7, 3, &date, &time);
  return {{"check.db", "2026/12/14 09:07:02 連接埠工作正常\n", time, date},
          {"QV_GAME-eth0_NET.db", capture, time, date},
          {"summary.json", "{}\n", time, date},
          {"空.txt", "", time, date}};
}

// Read back by walking the central directory as any reader does: every member is found at its
// offset, inflates to its bytes, and its CRC-32 matches.
TEST(ZipArchive, EveryMemberReadsBackByTheCentralDirectory) {
  auto members = runFiles();
  auto [zip, err] = zipArchive(members);
  ASSERT_TRUE(err.empty()) << err;
  // The end record is 22 bytes when it has no comment, so it can be found from the back.
  size_t end = zip.size() - 22;
  ASSERT_EQ(get32(zip, end), 0x06054b50u);
  ASSERT_EQ(get16(zip, end + 10), members.size());
  size_t at = get32(zip, end + 16);
  for (const auto& m : members) {
    ASSERT_EQ(get32(zip, at), 0x02014b50u);
    EXPECT_EQ(get16(zip, at + 8) & (1 << 11), 1 << 11) << "UTF-8 name flag";
    uint32_t crc = get32(zip, at + 16), packed = get32(zip, at + 20), size = get32(zip, at + 24);
    uint16_t nameLength = get16(zip, at + 28);
    EXPECT_EQ(zip.substr(at + 46, nameLength), m.name);
    size_t local = get32(zip, at + 42);
    ASSERT_EQ(get32(zip, local), 0x04034b50u);
    // The local header has 30 fixed bytes, then the name and extra field; for check.db at offset 0
    // the data starts at 30 + 8 + 0 = 38.
    size_t data = local + 30 + get16(zip, local + 26) + get16(zip, local + 28);
    EXPECT_EQ(size, m.bytes.size());
    std::string bytes = inflated(std::string_view(zip).substr(data, packed), size);
    EXPECT_EQ(bytes, m.bytes) << m.name;
    EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                         static_cast<uInt>(bytes.size())));
    // Steps over no extra field or comment, which holds only while the entries need no Zip64
    // values.
    at += 46 + nameLength;
  }
}

TEST(ZipArchive, RefusesNamesThatLeaveTheArchive) {
  for (std::string name : {"", ".", "..", "../x", "a/b", "a\\b", "C:x", "a\nb"}) {
    EXPECT_FALSE(zipArchive({{name, "x"}}).second.empty()) << name;
  }
  EXPECT_FALSE(zipArchive({{"\xff.db", "x"}}).second.empty());
}

TEST(DosDateTime, PacksTheFieldsAndClampsEarlyYears) {
  uint16_t date, time;
  dosDateTime(2026, 12, 14, 9, 7, 3, &date, &time);
  EXPECT_EQ(date, ((2026 - 1980) << 9) | (12 << 5) | 14);
  // Seconds are kept in units of two, so 3 is stored as 1.
  EXPECT_EQ(time, (9 << 11) | (7 << 5) | 1);
  dosDateTime(1970, 1, 1, 0, 0, 0, &date, &time);
  EXPECT_EQ(date, (1 << 5) | 1);
  EXPECT_EQ(time, 0);
}

#ifndef _WIN32
// The referees: Python's zipfile and unzip -t, where they are installed; the archive as the run
// writes it, and with Zip64 records for every member and the directory, as past 4 GiB.
TEST(ZipArchive, PythonAndUnzipOpenIt) {
  testsupport::TempFolder tmp;
  auto members = runFiles();
  bool any = false;
  // A threshold of 0 is reached by every size and offset, even the first member's offset 0.
  for (uint64_t zip64From : {kZip32Limit, uint64_t{0}}) {
    SCOPED_TRACE(zip64From == 0 ? "Zip64" : "32-bit");
    std::string path = platform::joinPath(tmp.path(), zip64From == 0 ? "64.zip" : "32.zip");
    auto [zip, err] = zipArchive(members, zip64From);
    ASSERT_TRUE(err.empty()) << err;
    // Zip64 records are there exactly when asked for.
    EXPECT_EQ(zip.find("PK\x06\x06") != std::string::npos, zip64From == 0);
    {
      // The stream's scope ends before the tools run, so the file is flushed and closed by then.
      std::ofstream out(path, std::ios::binary);
      out << zip;
    }
    if (std::system("python3 -c 'pass' >/dev/null 2>&1") == 0) {
      any = true;
      std::string check =
          "python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
          "assert z.testzip() is None; "
          "assert z.namelist() == ['check.db', 'QV_GAME-eth0_NET.db', "
          "'summary.json', '\\u7a7a.txt'], z.namelist(); "
          "assert [i.file_size for i in z.infolist()] == [int(n) for n in sys.argv[3:]]; "
          "assert z.read('check.db').decode() == sys.argv[2]\" " +
          path + " '" + members[0].bytes + "'";
      for (const Member& m : members) check += " " + std::to_string(m.bytes.size());
      EXPECT_EQ(std::system(check.c_str()), 0) << check;
    }
    if (std::system("unzip -v >/dev/null 2>&1") == 0) {
      any = true;
      EXPECT_EQ(std::system(("unzip -tq " + path + " >/dev/null").c_str()), 0);
    }
  }
  // Skips only when neither tool was found; one is enough for a result.
  if (!any) GTEST_SKIP() << "neither python3 nor unzip is installed";
}
#endif

}  // namespace
}  // namespace vopa::bundle
