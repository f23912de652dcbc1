#include "capture/pcap_file.h"

namespace vopa::capture {

namespace {

void putLittle32(char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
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
      if ((next & 0xc0) != 0x80) break;
      ++i;
    }
  }
  return out;
}

std::string captureFileName(std::string_view interfaceName) {
  std::string id = SanitizeFileName(interfaceName);
  const std::string prefix = "_Device_NPF_";
  for (size_t at; (at = id.find(prefix)) != std::string::npos;) id.erase(at, prefix.size());
  return "QV_GAME-" + id + "_" + "NET.db";
}

Error PcapWriter::writeHeader(uint32_t snapLength, int linkType) {
  char header[24] = {};
  putLittle32(header, 0xa1b2c3d4);
  putLittle16(header + 4, 2);
  putLittle16(header + 6, 4);
  putLittle32(header + 16, snapLength);
  header[20] = static_cast<char>(static_cast<unsigned>(linkType) & 0xff);
  return sink_(std::string_view(header, sizeof header), nullptr);
}

Error PcapWriter::writeFrame(const FrameInfo& info, std::string_view bytes) {
  if (info.capturedLength != bytes.size())
    return format("capture length %d does not match data length %d", info.capturedLength,
                  bytes.size());
  if (info.capturedLength > info.length)
    return format("invalid capture info %s:  capture length > length", describe(info));
  constexpr size_t kRecordHeader = 16;
  record_.resize(kRecordHeader);
  putLittle32(record_.data(), static_cast<uint32_t>(info.seconds));
  putLittle32(record_.data() + 4, static_cast<uint32_t>(info.microseconds));
  putLittle32(record_.data() + 8, info.capturedLength);
  putLittle32(record_.data() + 12, info.length);
  record_.append(bytes);
  size_t written = 0;
  Error err = sink_(record_, &written);
  if (!err.empty() && written < kRecordHeader)
    return format("error writing packet header: %v", err);
  return err;
}

}  // namespace vopa::capture
