/*
 * Builds capture file names and turns frames into pcap bytes. Records gather in memory through
 * add() and reach the sink together in flush(), which also works out how much of a failed write to
 * keep. The file header goes to the sink at once, so writeHeader() has to come before the first
 * flush(). Both paths add to fileBytes_, from which flush() computes where to cut.
 */
#include "capture/pcap_file.h"

namespace vopa::capture {

namespace {

constexpr size_t kFileHeader = 24;
constexpr size_t kRecordHeader = 16;

// Shifting out one byte at a time gives the same order on any host: 1024 becomes 00 04 00 00.
void putLittle32(char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

uint32_t little32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // The cast to unsigned char matters where char is signed: a byte of 0x80 or more would otherwise
  // be sign-extended and overwrite the higher bits.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

void putLittle16(char* out, uint16_t v) {
  out[0] = static_cast<char>(v & 0xff);
  out[1] = static_cast<char>(v >> 8);
}

bool isPlain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string describe(const FrameInfo& info) {
  return format("{Seconds:%d Microseconds:%d CaptureLength:%d Length:%d}", info.seconds,
                info.microseconds, info.capturedLength, info.length);
}

}  // namespace

std::string SanitizeFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // A multi-byte UTF-8 character is one character: it becomes a single "_".
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (isPlain(name[i])) {
      out += name[i];
      continue;
    }
    out += '_';
    size_t extra = c >= 0xf0 && c < 0xf8   ? 3
                   : c >= 0xe0 && c < 0xf0 ? 2
                   : c >= 0xc0 && c < 0xe0 ? 1
                                           : 0;
    for (; extra > 0 && i + 1 < name.size(); --extra) {
      unsigned char next = static_cast<unsigned char>(name[i + 1]);
      // A sequence that breaks off early swallows nothing after it: 0xc3 followed by "a" gives
      // "_a".
      if ((next & 0xc0) != 0x80) break;
      ++i;
    }
  }
  return out;
}

std::string captureFileName(std::string_view interfaceName, int copy) {
  std::string id = SanitizeFileName(interfaceName);
  const std::string prefix = "_Device_NPF_";
  // The search starts over after each erase, so a prefix formed by joining the two sides goes as
  // well.
  for (size_t at; (at = id.find(prefix)) != std::string::npos;) id.erase(at, prefix.size());
  if (copy > 1) {
    id += '-';
    id += std::to_string(copy);
  }
  return "QV_GAME-" + id + "_" + "NET.db";
}

Error PcapWriter::writeHeader(uint32_t snapLength, uint32_t linkType) {
  // Bytes 8 to 15 are not set below and stay zero.
  char header[kFileHeader] = {};
  putLittle32(header, 0xa1b2c3d4);
  putLittle16(header + 4, 2);
  putLittle16(header + 6, 4);
  putLittle32(header + 16, snapLength);
  putLittle32(header + 20, linkType);
  size_t written = 0;
  Error err = sink_.write(std::string_view(header, sizeof header), &written);
  fileBytes_ += written;
  return err;
}

Error PcapWriter::add(const FrameInfo& info, std::string_view bytes) {
  // Both checks come before the first append, so a refused frame leaves the batch untouched.
  // flush() relies on the stored length matching the bytes when it steps from record to record.
  if (info.capturedLength != bytes.size())
    return format("capture length %d does not match data length %d", info.capturedLength,
                  bytes.size());
  if (info.capturedLength > info.length)
    return format("invalid capture info %s:  capture length > length", describe(info));
  char header[kRecordHeader];
  putLittle32(header, static_cast<uint32_t>(info.seconds));
  putLittle32(header + 4, static_cast<uint32_t>(info.microseconds));
  putLittle32(header + 8, info.capturedLength);
  putLittle32(header + 12, info.length);
  batch_.append(header, kRecordHeader);
  batch_.append(bytes);
  ++batchFrames_;
  return {};
}

PcapWriter::Flushed PcapWriter::flush() {
  Flushed out;
  if (batch_.empty()) return out;
  size_t written = 0;
  Error err = sink_.write(batch_, &written);
  if (err.empty()) {
    out.frames = batchFrames_;
  } else {
    // Walk the records to the first one the write did not take whole.
    size_t whole = 0;
    while (whole < batch_.size()) {
      // Offset 8 is where add() put the captured length. With three 19-byte records and 36 bytes
      // written, the first ends at 19 and the second would end at 38, so whole stays 19 and one
      // record counts.
      size_t next = whole + kRecordHeader + little32(batch_, whole + 8);
      if (next > written) break;
      whole = next;
      ++out.frames;
    }
    out.failed = batchFrames_ - out.frames;
    out.error =
        written < whole + kRecordHeader ? format("error writing packet header: %v", err) : err;
    // When the write stopped exactly between two records there is nothing to cut. If the cut
    // fails, written keeps the partial bytes, so fileBytes_ still matches what the sink took.
    if (written > whole) {
      if (Error cut = sink_.cutTo(static_cast<int64_t>(fileBytes_ + whole)); !cut.empty())
        out.error += "; " + cut;
      else
        written = whole;
    }
  }
  frames_ += out.frames;
  fileBytes_ += written;
  // The batch is dropped after a failure too; its unwritten records are counted in failed and not
  // tried again.
  batch_.clear();
  batchFrames_ = 0;
  return out;
}

}  // namespace vopa::capture
