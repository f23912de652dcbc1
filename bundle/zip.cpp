#include "bundle/zip.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace vopa::bundle {

namespace {

constexpr uint16_t kVersionNeeded = 20;       // deflate
constexpr uint16_t kVersionNeededZip64 = 45;  // Zip64 records
constexpr uint16_t kDescriptorFollows = 1 << 3;
constexpr uint16_t kUtf8Names = 1 << 11;
constexpr uint16_t kDeflate = 8;
constexpr uint16_t kZip64Extra = 0x0001;
constexpr size_t kChunk = 1 << 16;
// A busy run's captures are most of the archive. At zlib's default level 6, deflating 100 MB of
// them took 0.8 CPU s (plain game records) to 2.0 s (encrypted ones), more than the whole window's
// capture, probes and watch together; level 2 takes 0.29 s and 1.24 s for 22% and 2% more bytes,
// and level 1 hardly less CPU for 8% more bytes again (bench/busy_run.py).
constexpr int kDeflateLevel = 2;

void put16(std::string& out, uint64_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, uint64_t v) {
  put16(out, v & 0xffff);
  put16(out, (v >> 16) & 0xffff);
}
void put64(std::string& out, uint64_t v) {
  put32(out, v & 0xffffffff);
  put32(out, v >> 32);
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
  if (name.size() > 0xffff) return "too long a name for a zip archive: " + visibleText(name);
  return {};
}

}  // namespace

ZipWriter::ZipWriter(ZipSink sink, uint64_t zip64From)
    : sink_(std::move(sink)), zip64From_(std::min(zip64From, kZip32Limit)) {}

Error ZipWriter::put(const std::string& bytes) {
  written_ += bytes.size();
  return sink_(bytes);
}

Error ZipWriter::add(const std::string& name, uint16_t dosTime, uint16_t dosDate,
                     uint64_t expectedSize, const ZipSource& source) {
  if (Error err = checkName(name); !err.empty()) return err;
  // Deflate may make incompressible data a little larger; the margin keeps such a member below
  // the 32-bit fields or gives it Zip64 sizes from the start, as its local header must say.
  Entry e{name, dosTime, dosDate, 0, 0, 0, written_,
          expectedSize + expectedSize / 256 + kChunk >= zip64From_};

  // The local header: sizes and CRC follow the data in its descriptor.
  std::string header;
  put32(header, 0x04034b50);
  put16(header, e.zip64 ? kVersionNeededZip64 : kVersionNeeded);
  put16(header, kDescriptorFollows | kUtf8Names);
  put16(header, kDeflate);
  put16(header, dosTime);
  put16(header, dosDate);
  put32(header, 0);                            // CRC-32, in the descriptor
  put32(header, e.zip64 ? kZip32Limit : 0);   // compressed size, in the descriptor
  put32(header, e.zip64 ? kZip32Limit : 0);   // size, in the descriptor
  put16(header, name.size());
  put16(header, e.zip64 ? 20 : 0);
  header += name;
  if (e.zip64) {  // says the descriptor's sizes are 8 bytes each
    put16(header, kZip64Extra);
    put16(header, 16);
    put64(header, 0);
    put64(header, 0);
  }
  if (Error err = put(header); !err.empty()) return err;

  // Raw deflate (no zlib header), as zip members hold it, a chunk at a time.
  z_stream z{};
  if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return "deflateInit2 failed: " + name;
  }
  std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, deflateEnd);
  std::string in(kChunk, '\0'), out;
  uLong crc = crc32(0, nullptr, 0);
  for (bool last = false; !last;) {
    size_t got = 0;
    if (Error err = source(in.data(), in.size(), &got); !err.empty()) return err;
    last = got == 0;
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(in.data()), got);
    e.size += got;
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(got);
    do {
      out.resize(kChunk);
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      int rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) return "deflate failed: " + name;
      out.resize(out.size() - z.avail_out);
      e.packed += out.size();
      if (Error err = put(out); !err.empty()) return err;
    } while (z.avail_out == 0);
  }
  e.crc = static_cast<uint32_t>(crc);
  if (!e.zip64 && (e.size >= kZip32Limit || e.packed >= kZip32Limit))
    return "the file grew too large for a zip archive while it was packed: " + name;

  std::string descriptor;
  put32(descriptor, 0x08074b50);
  put32(descriptor, e.crc);
  if (e.zip64) {
    put64(descriptor, e.packed);
    put64(descriptor, e.size);
  } else {
    put32(descriptor, e.packed);
    put32(descriptor, e.size);
  }
  if (Error err = put(descriptor); !err.empty()) return err;
  entries_.push_back(std::move(e));
  return {};
}

Error ZipWriter::finish() {
  std::string directory;
  const uint64_t directoryOffset = written_;
  bool anyZip64 = false;
  for (const Entry& e : entries_) {
    // A Zip64 member's sizes, and an offset past the 32-bit field, go into the extra field, in
    // this order, with all ones in their 32-bit fields.
    const bool farOffset = e.offset >= zip64From_;
    std::string extra;
    if (e.zip64) {
      put64(extra, e.size);
      put64(extra, e.packed);
    }
    if (farOffset) put64(extra, e.offset);
    anyZip64 |= !extra.empty();
    put32(directory, 0x02014b50);
    put16(directory, extra.empty() ? kVersionNeeded : kVersionNeededZip64);  // made by: MS-DOS
    put16(directory, extra.empty() ? kVersionNeeded : kVersionNeededZip64);
    put16(directory, kDescriptorFollows | kUtf8Names);
    put16(directory, kDeflate);
    put16(directory, e.dosTime);
    put16(directory, e.dosDate);
    put32(directory, e.crc);
    put32(directory, e.zip64 ? kZip32Limit : e.packed);
    put32(directory, e.zip64 ? kZip32Limit : e.size);
    put16(directory, e.name.size());
    put16(directory, extra.empty() ? 0 : extra.size() + 4);
    put16(directory, 0);  // no comment
    put16(directory, 0);  // disk 0
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, farOffset ? kZip32Limit : e.offset);
    directory += e.name;
    if (!extra.empty()) {
      put16(directory, kZip64Extra);
      put16(directory, extra.size());
      directory += extra;
    }
  }
  const uint64_t count = entries_.size();
  const uint64_t directorySize = directory.size();
  const bool zip64End = anyZip64 || count >= 0xffff || directoryOffset >= zip64From_ ||
                        directorySize >= zip64From_;
  if (zip64End) {
    const uint64_t recordOffset = directoryOffset + directorySize;
    put32(directory, 0x06064b50);  // Zip64 end of central directory record
    put64(directory, 44);          // its size after this field
    put16(directory, kVersionNeededZip64);
    put16(directory, kVersionNeededZip64);
    put32(directory, 0);  // this disk
    put32(directory, 0);  // the directory's disk
    put64(directory, count);
    put64(directory, count);
    put64(directory, directorySize);
    put64(directory, directoryOffset);
    put32(directory, 0x07064b50);  // its locator
    put32(directory, 0);           // the record's disk
    put64(directory, recordOffset);
    put32(directory, 1);  // disks in all
  }
  // With Zip64 records, all ones in the fields here say that the record holds the values.
  put32(directory, 0x06054b50);  // end of central directory
  put16(directory, 0);           // this disk
  put16(directory, 0);           // the directory's disk
  put16(directory, zip64End ? 0xffff : count);
  put16(directory, zip64End ? 0xffff : count);
  put32(directory, zip64End ? kZip32Limit : directorySize);
  put32(directory, zip64End ? kZip32Limit : directoryOffset);
  put16(directory, 0);  // no comment
  return put(directory);
}

std::pair<std::string, Error> zipArchive(const std::vector<Member>& members, uint64_t zip64From) {
  std::string archive;
  ZipWriter zip(
      [&archive](std::string_view bytes) {
        archive += bytes;
        return Error();
      },
      zip64From);
  for (const Member& m : members) {
    size_t at = 0;
    Error err = zip.add(m.name, m.dosTime, m.dosDate, m.bytes.size(),
                        [&](char* buffer, size_t size, size_t* got) {
                          *got = std::min(size, m.bytes.size() - at);
                          std::copy_n(m.bytes.data() + at, *got, buffer);
                          at += *got;
                          return Error();
                        });
    if (!err.empty()) return {{}, err};
  }
  if (Error err = zip.finish(); !err.empty()) return {{}, err};
  return {archive, {}};
}

void dosDateTime(int year, int month, int day, int hour, int minute, int second, uint16_t* date,
                 uint16_t* time) {
  if (year < 1980) year = 1980, month = 1, day = 1, hour = minute = second = 0;
  *date = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  *time = static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

}  // namespace vopa::bundle
