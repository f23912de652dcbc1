// A zip archive written in one go: each member deflated (zlib), its CRC-32 checked by every
// reader, UTF-8 names flagged as such (general-purpose bit 11), and a central directory. What
// Windows Explorer, unzip and Python's zipfile all open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace vopa::bundle {

struct Member {
  std::string name;   // a plain file name: no folder part, nothing that climbs out
  std::string bytes;  // the whole content
  // MS-DOS date and time of the member (local time), as zip headers hold them.
  uint16_t dosTime = 0, dosDate = 0;
};

// The archive's bytes. Fails for a name that is empty, holds a path separator or a control
// character, or is "." or ".."; and for a member or an archive too large for a zip without the
// 64-bit extension (4 GiB).
std::pair<std::string, Error> zipArchive(const std::vector<Member>& members);

// MS-DOS date and time fields from a calendar time; years before 1980 become 1980.
void dosDateTime(int year, int month, int day, int hour, int minute, int second, uint16_t* date,
                 uint16_t* time);

}  // namespace vopa::bundle
