/*
 * Reads one zip member by working backwards from the end of the archive: end record, Zip64 record
 * if needed, central directory, local header, then the data, which is inflated and checked against
 * its CRC-32. Sizes and offsets come from the archive itself, so they are compared with the
 * archive's length or a limit before memory is given to them. The directory is walked to its end
 * even after the member is found, since an unsafe or repeated name anywhere refuses the archive.
 * The first failed check returns with its ZipFailure and no bytes.
 */
#include "fleet/zip_read.h"

#include <zlib.h>

#include <algorithm>
#include <set>

namespace vopa::fleet {

namespace {

// Signatures as little-endian numbers: 0x04034b50 stands in the file as the bytes 50 4B 03 04.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
// The end record and its comment, which is at most 65,535 bytes.
constexpr size_t kTailLimit = 22 + 65535;
// A run's archive holds a handful of members; a directory this large is not one.
constexpr uint64_t kDirectoryLimit = uint64_t{4} << 20;

// Reads little-endian, so bytes 34 12 give 0x1234. The casts keep a byte such as 0xFF from turning
// negative. There is no bounds check here or in the two readers below: the caller makes sure the
// bytes exist.
uint16_t get16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               static_cast<unsigned char>(s[at + 1]) << 8);
}
uint32_t get32(std::string_view s, size_t at) {
  // The upper half is widened before the shift; as a plain int, 0xFFFF shifted by 16 would
  // overflow.
  return get16(s, at) | static_cast<uint32_t>(get16(s, at + 2)) << 16;
}
uint64_t get64(std::string_view s, size_t at) {
  return get32(s, at) | static_cast<uint64_t>(get32(s, at + 4)) << 32;
}

ZipMemberResult fail(ZipFailure kind, Error error) { return {{}, std::move(error), kind}; }

// A name that would leave the folder it is extracted into, or that no file could have.
bool unsafeName(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  // A colon in second place is a drive letter, as in "C:x".
  if (name.size() >= 2 && name[1] == ':') return true;
  if (name.find('\0') != std::string_view::npos) return true;
  size_t start = 0;
  // Compares whole path parts, split at either slash: "a/../b" is refused, "a..b" is not. The last
  // part ends at the name's end, which moves start past it and ends the loop.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Sizes and the offset are 64 bits wide so that Zip64 values can replace the 32-bit ones in place.
struct Entry {
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t packed = 0, size = 0, offset = 0;
};

// The Zip64 extra field's values for the fields that hold 0xFFFFFFFF, in the format's order.
void applyZip64(std::string_view extra, Entry& e, bool size32, bool packed32, bool offset32) {
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    uint16_t id = get16(extra, at), length = get16(extra, at + 2);
    // The length is cut to what is left, so a field claiming more than the extra area holds is not
    // read past its end.
    std::string_view data = extra.substr(at + 4, std::min<size_t>(length, extra.size() - at - 4));
    if (id == 1) {
      size_t p = 0;
      // Values are present only for the fields marked, one after another: with size and offset
      // marked but not packed, the offset is at bytes 8 to 15. A value that is missing leaves the
      // field at 0xFFFFFFFF.
      auto take = [&](uint64_t& v) {
        if (p + 8 <= data.size()) v = get64(data, p);
        p += 8;
      };
      if (size32) take(e.size);
      if (packed32) take(e.packed);
      if (offset32) take(e.offset);
      return;
    }
    // Moves on by at least the 4 header bytes, so a field of length 0 cannot stall the loop.
    at += 4 + length;
  }
}

// Names taken from the archive pass through here before they go into a message.
std::string shown(std::string_view name) { return visibleText(name, 80); }

}  // namespace

ZipMemberResult readZipMember(const ZipReadAt& readAt, uint64_t archiveSize, std::string_view name,
                              size_t limit) {
  // 22 bytes is an end record without a comment, the least an archive can be.
  if (archiveSize < 22) return fail(ZipFailure::NotZip, "不是 zip 壓縮檔（太短） - not a zip archive (too short)");
  std::string tail;
  // For an archive of 100,000 bytes the tail starts at 34,443, as the limit is 65,557.
  uint64_t tailStart = archiveSize > kTailLimit ? archiveSize - kTailLimit : 0;
  if (Error e = readAt(tailStart, static_cast<size_t>(archiveSize - tailStart), &tail); !e.empty())
    return fail(ZipFailure::Corrupt, e);
  size_t end = std::string::npos;
  // Searches from the back. A signature counts only if its comment length reaches exactly to the
  // end of the file: with a 5-byte comment the record starts 27 bytes before the end. The same
  // four bytes inside data or a comment are thus passed over. The index is unsigned, so the loop
  // stops by the break at 0.
  for (size_t i = tail.size() >= 22 ? tail.size() - 22 : 0;; --i) {
    if (get32(tail, i) == kEndSignature && i + 22 + get16(tail, i + 20) == tail.size()) {
      end = i;
      break;
    }
    if (i == 0) break;
  }
  if (end == std::string::npos) {
    return fail(ZipFailure::NotZip,
                "不是 zip 壓縮檔或已截斷（找不到結尾紀錄） - not a zip archive, or cut short (no end record)");
  }
  uint64_t count = get16(tail, end + 10);
  uint64_t dirSize = get32(tail, end + 12), dirOffset = get32(tail, end + 16);
  // An all-ones field says the real value is in the Zip64 record. Its locator is the 20 bytes
  // right before the end record, and the record's offset is 8 bytes into it, hence end - 12.
  // Requiring end >= 20 keeps the subtraction from wrapping.
  if ((count == 0xffff || dirSize == 0xffffffff || dirOffset == 0xffffffff) && end >= 20 &&
      get32(tail, end - 20) == kZip64LocatorSignature) {
    uint64_t at = get64(tail, end - 12);
    std::string z64;
    if (Error e = readAt(at, 56, &z64); !e.empty()) return fail(ZipFailure::Corrupt, e);
    if (z64.size() < 56 || get32(z64, 0) != kZip64EndSignature) {
      return fail(ZipFailure::Corrupt, "壓縮檔的 Zip64 結尾紀錄損壞 - the archive's Zip64 end record is corrupt");
    }
    count = get64(z64, 32);
    dirSize = get64(z64, 40);
    dirOffset = get64(z64, 48);
  }
  // The offset is checked before it is subtracted, and nothing is added, because 64-bit values
  // from a Zip64 record could wrap a sum back into range.
  if (dirSize > kDirectoryLimit || dirOffset > archiveSize || dirSize > archiveSize - dirOffset) {
    return fail(ZipFailure::Corrupt,
                "壓縮檔的目錄超出檔案範圍或過大 - the archive's directory lies outside it or is too large");
  }
  std::string dir;
  if (Error e = readAt(dirOffset, static_cast<size_t>(dirSize), &dir); !e.empty())
    return fail(ZipFailure::Corrupt, e);
  if (dir.size() != dirSize) return fail(ZipFailure::Corrupt, "壓縮檔已截斷 - the archive is cut short");

  std::set<std::string, std::less<>> names;
  std::optional<Entry> found;
  size_t at = 0;
  // The count is only a claim. An entry uses at least 46 bytes of a directory of at most 4 MiB, so
  // the loop ends after about 91,000 entries whatever the count says.
  for (uint64_t i = 0; i < count; ++i) {
    if (at + 46 > dir.size() || get32(dir, at) != kCentralSignature) {
      return fail(ZipFailure::Corrupt, "壓縮檔的目錄損壞 - the archive's directory is corrupt");
    }
    size_t nameLength = get16(dir, at + 28), extraLength = get16(dir, at + 30),
           commentLength = get16(dir, at + 32);
    // All three variable lengths are checked together before the name or the extra field is
    // touched.
    if (at + 46 + nameLength + extraLength + commentLength > dir.size()) {
      return fail(ZipFailure::Corrupt, "壓縮檔的目錄損壞 - the archive's directory is corrupt");
    }
    std::string_view entryName = std::string_view(dir).substr(at + 46, nameLength);
    if (unsafeName(entryName)) {
      return fail(ZipFailure::Unsafe,
                  format("壓縮檔內有不安全的名稱「%s」 - the archive holds an unsafe name \"%s\"",
                         shown(entryName), shown(entryName)));
    }
    if (!names.emplace(entryName).second) {
      return fail(ZipFailure::Unsafe,
                  format("壓縮檔內的「%s」出現兩次 - the archive holds \"%s\" twice",
                         shown(entryName), shown(entryName)));
    }
    if (entryName == name) {
      Entry e;
      e.method = get16(dir, at + 10);
      e.crc = get32(dir, at + 16);
      e.packed = get32(dir, at + 20);
      e.size = get32(dir, at + 24);
      e.offset = get32(dir, at + 42);
      // The three comparisons are made before the call, while the fields still hold their 32-bit
      // values.
      applyZip64(std::string_view(dir).substr(at + 46 + nameLength, extraLength), e,
                 e.size == 0xffffffff, e.packed == 0xffffffff, e.offset == 0xffffffff);
      found = e;
    }
    at += 46 + nameLength + extraLength + commentLength;
  }
  std::string wanted = shown(name);
  if (!found) {
    return fail(ZipFailure::Missing,
                format("壓縮檔內沒有 %s - the archive holds no %s", wanted, wanted));
  }
  const Entry& e = *found;
  // Refused on the claim alone, before any of the member's data is read.
  if (e.size > limit) {
    return fail(ZipFailure::TooLarge,
                format("%s 宣稱 %d 位元組，超過上限 %d - %s claims %d bytes, more than the limit of %d",
                       wanted, e.size, limit, wanted, e.size, limit));
  }
  // 0 is stored and 8 is deflated.
  if (e.method != 0 && e.method != 8) {
    return fail(ZipFailure::Corrupt, format("%s 的壓縮方式（%d）不支援 - %s uses compression method %d, "
                                            "which is not supported",
                                            wanted, e.method, wanted, e.method));
  }
  std::string local;
  if (Error err = readAt(e.offset, 30, &local); !err.empty()) return fail(ZipFailure::Corrupt, err);
  if (local.size() < 30 || get32(local, 0) != kLocalSignature) {
    return fail(ZipFailure::Corrupt, format("%s 的本地標頭損壞 - %s's local header is corrupt", wanted, wanted));
  }
  // The data starts after the local header's own name and extra field. Those lengths are taken
  // from here because the local extra field may differ from the directory's.
  uint64_t dataAt = e.offset + 30 + get16(local, 26) + get16(local, 28);
  // A stored member is its size; a deflated one is never more than a little past it.
  uint64_t packedLimit = e.method == 0 ? e.size : e.size + e.size / 1000 + 64;
  if (e.packed > packedLimit) {
    // More compressed bytes than the claimed size could ever need: they expand past it.
    return fail(ZipFailure::TooLarge,
                format("%s 解壓後超過它宣稱的 %d 位元組 - %s expands past the %d bytes it claims",
                       wanted, e.size, wanted, e.size));
  }
  if (dataAt > archiveSize || e.packed > archiveSize - dataAt) {
    return fail(ZipFailure::Corrupt,
                format("%s 的資料超出壓縮檔範圍 - %s's data lies outside the archive", wanted, wanted));
  }
  std::string packed;
  if (Error err = readAt(dataAt, static_cast<size_t>(e.packed), &packed); !err.empty())
    return fail(ZipFailure::Corrupt, err);
  if (packed.size() != e.packed) return fail(ZipFailure::Corrupt, "壓縮檔已截斷 - the archive is cut short");

  ZipMemberResult out;
  if (e.method == 0) {
    out.bytes = std::move(packed);
  } else {
    // The output buffer is the claimed size and one byte more: a stream that would fill that byte
    // expands past its claim, and inflating stops there.
    out.bytes.resize(static_cast<size_t>(e.size) + 1);
    z_stream z{};
    // Negative window bits mean raw deflate data without a zlib header, which is how zip stores
    // it.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail(ZipFailure::Corrupt, "zlib: cannot start");
    z.next_in = reinterpret_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.bytes.data());
    z.avail_out = static_cast<uInt>(out.bytes.size());
    // One call is enough, as the whole input and the whole output buffer are at hand.
    int rc = inflate(&z, Z_FINISH);
    size_t produced = out.bytes.size() - z.avail_out;
    inflateEnd(&z);
    // Tested before rc: a stream cut off by the full buffer has not reached its end either and
    // would otherwise be called corrupt. A claim of 100 gives a buffer of 101, and 101 bytes
    // produced means too large.
    if (produced > e.size) {
      return fail(ZipFailure::TooLarge,
                  format("%s 解壓後超過它宣稱的 %d 位元組 - %s expands past the %d bytes it claims",
                         wanted, e.size, wanted, e.size));
    }
    // A stream that ends early, say at 90 of 100 bytes, is as corrupt as one that does not end.
    if (rc != Z_STREAM_END || produced != e.size) {
      return fail(ZipFailure::Corrupt, format("%s 的壓縮資料損壞 - %s's compressed data is corrupt",
                                              wanted, wanted));
    }
    // Drops the spare byte so that the CRC covers the member alone.
    out.bytes.resize(produced);
  }
  uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(out.bytes.data()), static_cast<uInt>(out.bytes.size())));
  if (crc != e.crc) {
    return fail(ZipFailure::Corrupt, format("%s 的 CRC-32 不符 - %s's CRC-32 does not match", wanted, wanted));
  }
  return out;
}

ZipMemberResult readZipMember(std::string_view archive, std::string_view name, size_t limit) {
  // The lambda keeps a view, not a copy, and is used only during this call. An offset at or past
  // the end gives no bytes and no error, which the callers' length checks then catch.
  ZipReadAt readAt = [archive](uint64_t offset, size_t size, std::string* out) -> Error {
    out->clear();
    if (offset < archive.size()) *out = std::string(archive.substr(static_cast<size_t>(offset), size));
    return {};
  };
  return readZipMember(readAt, archive.size(), name, limit);
}

}  // namespace vopa::fleet
