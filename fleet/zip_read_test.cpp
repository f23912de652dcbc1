/*
 * Checks readZipMember() against archives built in memory by bundle::zipArchive(). One test reads
 * a small member lying behind a large one. The other takes well-formed archives, patches single
 * fields or names in their bytes, and expects a particular ZipFailure for each. The patches rely
 * on fixed zip offsets and on names of equal length, so the rest of the archive still parses and
 * the intended check is the one that fires.
 */
#include "fleet/zip_read.h"

#include <gtest/gtest.h>

#include "bundle/zip.h"

namespace vopa::fleet {
namespace {

// A failed build is reported by the expectation, yet the helper still returns, so the calling test
// goes on.
std::string archive(const std::vector<bundle::Member>& members) {
  auto [zip, err] = bundle::zipArchive(members);
  EXPECT_TRUE(err.empty()) << err;
  return zip;
}

// Every occurrence of `from` (a member's name in its local header and the directory) as `to`,
// which has the same length.
std::string renamed(std::string zip, const std::string& from, const std::string& to) {
  // Equal lengths keep the recorded offsets and name lengths true.
  for (size_t at = zip.find(from); at != std::string::npos; at = zip.find(from, at + 1)) {
    zip.replace(at, from.size(), to);
  }
  return zip;
}

void put32(std::string& s, size_t at, uint32_t v) {
  // Lowest byte first, as zip stores numbers: 0x12345678 becomes 78 56 34 12.
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// The central directory's entry of the first member.
size_t directory(const std::string& zip) {
  // Holds only for an archive without a comment, where the end record is the last 22 bytes. The
  // directory's offset is 16 bytes into it.
  size_t end = zip.size() - 22;
  return static_cast<unsigned char>(zip[end + 16]) | static_cast<unsigned char>(zip[end + 17]) << 8 |
         static_cast<unsigned char>(zip[end + 18]) << 16 | static_cast<size_t>(static_cast<unsigned char>(zip[end + 19])) << 24;
}

TEST(ZipRead, ReadsTheMemberTheRunWrote) {
  std::string capture(100000, 'x');
  std::string zip = archive({{"check.db", "line\n"}, {"QV_GAME-eth0_NET.db", capture}, {"summary.json", "{\"a\":1}\n"}});
  ZipMemberResult r = readZipMember(zip, "summary.json", 1000);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.bytes, "{\"a\":1}\n");
  // The capture's 100,000 bytes are over the limit of 1,000.
  EXPECT_EQ(readZipMember(zip, "QV_GAME-eth0_NET.db", 1000).failure, ZipFailure::TooLarge);
}

// Each hostile archive is refused with its kind of failure, and nothing of it is returned.
TEST(ZipRead, HostileArchivesAreRefused) {
  std::string summary = "{\"schema_version\": 3}\n";
  std::string good = archive({{"summary.json", summary}});

  std::string huge = good;
  // Offset 24 is the uncompressed size. The value stays below 0xffffffff, which would send the
  // reader to the Zip64 field instead.
  put32(huge, directory(huge) + 24, 0xfffffff0u);  // claims 4 GiB

  std::string zeros(1 << 20, '\0');
  std::string bomb = archive({{"summary.json", zeros}});
  // The claim passes the caller's limit, but allows only 100 + 0 + 64 = 164 packed bytes. Deflate
  // shrinks at most about 1032 to 1, so a megabyte of zeros still needs around 1,000.
  put32(bomb, directory(bomb) + 24, 100);  // claims 100 bytes, inflates to a megabyte

  // The wanted member is intact in this archive and the next; its neighbour's name alone gets them
  // refused.
  std::string climbing = renamed(archive({{"summary.json", summary}, {"aaaa.json", "x"}}), "aaaa.json", "../a.json");
  std::string absolute = renamed(archive({{"summary.json", summary}, {"aaaa.json", "x"}}), "aaaa.json", "/etc/pass");
  std::string duplicate =
      renamed(archive({{"summary.json", summary}, {"summary.jsoX", "{}"}}), "summary.jsoX", "summary.json");
  // The cut takes the end record away, so this counts as no zip at all rather than a corrupt one.
  std::string truncated = good.substr(0, good.size() / 2);
  std::string corrupt = good;
  // Offset 16 is the directory's CRC-32, the copy the reader compares with.
  put32(corrupt, directory(corrupt) + 16, 0x12345678u);  // a CRC-32 its bytes do not have

  struct Case {
    const char* name;
    std::string zip;
    ZipFailure failure;
  } cases[] = {
      {"huge claimed size", huge, ZipFailure::TooLarge},
      {"expands past its claim", bomb, ZipFailure::TooLarge},
      {"name with ..", climbing, ZipFailure::Unsafe},
      {"absolute name", absolute, ZipFailure::Unsafe},
      {"duplicate member", duplicate, ZipFailure::Unsafe},
      {"truncated", truncated, ZipFailure::NotZip},
      {"not a zip", "just some text, not an archive at all", ZipFailure::NotZip},
      {"corrupt data", corrupt, ZipFailure::Corrupt},
      {"no summary.json", archive({{"check.db", "x"}}), ZipFailure::Missing},
  };
  for (const auto& c : cases) {
    ZipMemberResult r = readZipMember(c.zip, "summary.json", 1 << 16);
    EXPECT_EQ(r.failure, c.failure) << c.name << ": " << r.error;
    EXPECT_FALSE(r.error.empty()) << c.name;
    EXPECT_TRUE(r.bytes.empty()) << c.name;
  }
  // The unpatched archive reads well under the same limit, so the refusals above come from the
  // patches.
  EXPECT_EQ(readZipMember(good, "summary.json", 1 << 16).bytes, summary);
}

}  // namespace
}  // namespace vopa::fleet
