// The capture file writer against any frame information and a sink that fails part way: whatever
// happens, the file holds the header and whole records only, and the counts agree with it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "capture/pcap_file.h"

namespace {
// Walks the records after the 24-byte header; false when one is cut.
bool wholeRecords(const std::string& file, uint64_t* count) {
  size_t at = 24;
  *count = 0;
  while (at < file.size()) {
    if (file.size() - at < 16) return false;
    uint32_t captured;
    std::memcpy(&captured, file.data() + at + 8, 4);  // little-endian on the machines we fuzz on
    if (file.size() - at - 16 < captured) return false;
    at += 16 + captured;
    ++*count;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  size_t room = in.ConsumeIntegralInRange<size_t>(24, 8192);
  std::string file;
  vopa::capture::PcapWriter::Sink sink{
      [&](std::string_view bytes, size_t* written) {
        size_t take = std::min(bytes.size(), room - std::min(room, file.size()));
        file.append(bytes.substr(0, take));
        if (written) *written = take;
        return take == bytes.size() ? vopa::Error() : vopa::Error("write: no space");
      },
      [&](int64_t to) {
        if (to < 0 || static_cast<size_t>(to) > file.size()) return vopa::Error("cut: bad size");
        file.resize(static_cast<size_t>(to));
        // Room comes back now and then, as on a disk that someone clears.
        room += 512;
        return vopa::Error();
      }};
  vopa::capture::PcapWriter writer(sink);
  if (!writer.writeHeader(in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>()).empty())
    return 0;
  while (in.remaining_bytes() > 0) {
    int batch = in.ConsumeIntegralInRange<int>(1, 8);
    for (int i = 0; i < batch && in.remaining_bytes() > 0; ++i) {
      vopa::capture::FrameInfo info;
      info.seconds = in.ConsumeIntegral<int64_t>();
      info.microseconds = in.ConsumeIntegral<int64_t>();
      info.capturedLength = in.ConsumeIntegralInRange<uint32_t>(0, 2048);
      info.length = in.ConsumeIntegral<uint32_t>();
      std::string frame = in.ConsumeRandomLengthString(2048);
      writer.add(info, frame);
    }
    writer.flush();
    uint64_t records = 0;
    if (!wholeRecords(file, &records)) __builtin_trap();
    if (records != writer.frames() || file.size() != writer.bytes()) __builtin_trap();
  }
  return 0;
}
