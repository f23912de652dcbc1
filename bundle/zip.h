// A zip archive written member by member as it is made: each member deflated (zlib) a chunk at a
// time from its source, so memory stays bounded whatever the sizes; its CRC-32 and sizes in a data
// descriptor after it (general-purpose bit 3) and in the central directory; UTF-8 names flagged as
// such (bit 11); Zip64 records where a member or the archive passes the 32-bit fields. What Windows
// Explorer, unzip and Python's zipfile all open.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace vopa::bundle {

// Where the archive's bytes go, in order.
using ZipSink = std::function<Error(std::string_view bytes)>;
// Where a member's bytes come from: at most size bytes into buffer, *got 0 at the end.
using ZipSource = std::function<Error(char* buffer, size_t size, size_t* got)>;

// The largest value the 32-bit fields of a zip hold; from here on Zip64 records carry it.
inline constexpr uint64_t kZip32Limit = std::numeric_limits<uint32_t>::max();

class ZipWriter {
 public:
  // zip64From: the value from which a size or an offset goes into Zip64 records; the format's
  // own limit, unless a test wants the records on small archives.
  explicit ZipWriter(ZipSink sink, uint64_t zip64From = kZip32Limit);

  // Adds a member read from source to its end. expectedSize (the file's size) decides whether
  // the member gets Zip64 sizes. Fails for a name that is empty, holds a path separator or a
  // control character, or is "." or ".."; for a member that grew past the 32-bit sizes without
  // them; and with the source's or the sink's error. After a failure the archive is unusable.
  Error add(const std::string& name, uint16_t dosTime, uint16_t dosDate, uint64_t expectedSize,
            const ZipSource& source);
  // Writes the central directory and its end; fails with the sink's error.
  Error finish();

 private:
  struct Entry {
    std::string name;
    uint16_t dosTime, dosDate;
    uint32_t crc;
    uint64_t packed, size, offset;
    bool zip64;
  };
  Error put(const std::string& bytes);

  ZipSink sink_;
  uint64_t zip64From_;
  uint64_t written_ = 0;
  std::vector<Entry> entries_;
};

struct Member {
  std::string name;   // a plain file name: no folder part, nothing that climbs out
  std::string bytes;  // the whole content
  // MS-DOS date and time of the member (local time), as zip headers hold them.
  uint16_t dosTime = 0, dosDate = 0;
};

// The archive of members held in memory, as ZipWriter writes it; fails as ZipWriter::add does.
std::pair<std::string, Error> zipArchive(const std::vector<Member>& members,
                                         uint64_t zip64From = kZip32Limit);

// MS-DOS date and time fields from a calendar time; years before 1980 become 1980.
void dosDateTime(int year, int month, int day, int hour, int minute, int second, uint16_t* date,
                 uint16_t* time);

}  // namespace vopa::bundle
