#include "bundle/zip.h"

#include <zlib.h>

#include <limits>

namespace vopa::bundle {

namespace {

constexpr uint16_t kVersionNeeded = 20;  // deflate
constexpr uint16_t kUtf8Names = 1 << 11;
constexpr uint16_t kDeflate = 8;
constexpr uint64_t kZip32Limit = std::numeric_limits<uint32_t>::max();

void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xffff));
  put16(out, static_cast<uint16_t>(v >> 16));
}

Error checkName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return "not a file name: \"" + name + "\"";
  for (unsigned char c : name) {
    // A separator of either system would let an extractor write outside its folder.
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) {
      return "not a plain file name: \"" + visibleText(name) + "\"";
    }
  }
  if (!isValidUtf8(name)) return "not a UTF-8 file name: \"" + visibleText(name) + "\"";
  return {};
}

// Raw deflate (no zlib header), as zip members hold it.
std::pair<std::string, Error> deflated(std::string_view bytes) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return {{}, "deflateInit2 failed"};
  }
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return {{}, "deflate failed"};
  return {out, {}};
}

}  // namespace

std::pair<std::string, Error> zipArchive(const std::vector<Member>& members) {
  std::string archive, directory;
  for (const auto& m : members) {
    if (Error err = checkName(m.name); !err.empty()) return {{}, err};
    if (m.bytes.size() >= kZip32Limit || m.name.size() > 0xffff) {
      return {{}, "too large for a zip archive: " + m.name};
    }
    // Not a structured binding: the lambda below uses it, which clang 14 refuses for bindings.
    auto packedResult = deflated(m.bytes);
    if (!packedResult.second.empty()) return {{}, packedResult.second + ": " + m.name};
    const std::string& data = packedResult.first;
    uint32_t crc = static_cast<uint32_t>(
        crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(m.bytes.data()),
                m.bytes.size()));
    uint64_t offset = archive.size();
    if (offset + 30 + m.name.size() + data.size() >= kZip32Limit) {
      return {{}, "the archive grows too large for a zip archive at " + m.name};
    }

    auto common = [&](std::string& out) {
      put16(out, kVersionNeeded);
      put16(out, kUtf8Names);
      put16(out, kDeflate);
      put16(out, m.dosTime);
      put16(out, m.dosDate);
      put32(out, crc);
      put32(out, static_cast<uint32_t>(data.size()));
      put32(out, static_cast<uint32_t>(m.bytes.size()));
      put16(out, static_cast<uint16_t>(m.name.size()));
      put16(out, 0);  // no extra field
    };
    put32(archive, 0x04034b50);  // local file header
    common(archive);
    archive += m.name;
    archive += data;

    put32(directory, 0x02014b50);  // central directory header
    put16(directory, kVersionNeeded);  // made by: MS-DOS compatible, zip 2.0
    common(directory);
    put16(directory, 0);  // no comment
    put16(directory, 0);  // disk 0
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, static_cast<uint32_t>(offset));
    directory += m.name;
  }
  if (members.size() > 0xffff || archive.size() + directory.size() >= kZip32Limit) {
    return {{}, "too many or too large members for a zip archive"};
  }
  uint32_t directoryOffset = static_cast<uint32_t>(archive.size());
  archive += directory;
  put32(archive, 0x06054b50);  // end of central directory
  put16(archive, 0);           // this disk
  put16(archive, 0);           // the directory's disk
  put16(archive, static_cast<uint16_t>(members.size()));
  put16(archive, static_cast<uint16_t>(members.size()));
  put32(archive, static_cast<uint32_t>(directory.size()));
  put32(archive, directoryOffset);
  put16(archive, 0);  // no comment
  return {archive, {}};
}

void dosDateTime(int year, int month, int day, int hour, int minute, int second, uint16_t* date,
                 uint16_t* time) {
  if (year < 1980) year = 1980, month = 1, day = 1, hour = minute = second = 0;
  *date = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  *time = static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

}  // namespace vopa::bundle
