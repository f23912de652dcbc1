// One member of a zip archive read into memory, never onto disk, with every size bounded: what
// vopa-fleet needs of a run's archive (its summary.json). The archive is read through a function
// that gives bytes at an offset, so a large capture inside it is never read at all. An archive
// whose central directory names a member that climbs out of the archive (".." or an absolute
// name), or names one file twice, is refused as a whole: some other reader would pick another.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace vopa::fleet {

// At most `size` bytes from `offset` into out; fewer only at the end of the archive.
using ZipReadAt = std::function<Error(uint64_t offset, size_t size, std::string* out)>;

// Why a member could not be read, as the closing lines group them.
enum class ZipFailure { None, NotZip, Missing, TooLarge, Unsafe, Corrupt };

struct ZipMemberResult {
  std::string bytes;
  Error error;  // empty on success
  ZipFailure failure = ZipFailure::None;
};

// The member `name` (as stored, at the archive's top level) inflated into memory. A member that
// claims more than `limit` bytes, or that inflates past what it claims, is refused before its
// bytes fill the memory; its CRC-32 must match.
ZipMemberResult readZipMember(const ZipReadAt& readAt, uint64_t archiveSize, std::string_view name,
                              size_t limit);
// The same over an archive held in memory.
ZipMemberResult readZipMember(std::string_view archive, std::string_view name, size_t limit);

}  // namespace vopa::fleet
