// The capture file writer against any frame information and a sink that fails part way.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "capture/pcap_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  size_t room = in.ConsumeIntegralInRange<size_t>(0, 4096);
  std::string file;
  auto sink = [&](std::string_view bytes, size_t* written) {
    size_t take = std::min(bytes.size(), room - file.size());
    file.append(bytes.substr(0, take));
    if (written) *written = take;
    return take == bytes.size() ? vopa::Error() : vopa::Error("write: no space");
  };
  vopa::capture::PcapWriter writer(sink);
  writer.writeHeader(in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<int>());
  while (in.remaining_bytes() > 0) {
    vopa::capture::FrameInfo info;
    info.seconds = in.ConsumeIntegral<int64_t>();
    info.microseconds = in.ConsumeIntegral<int64_t>();
    info.capturedLength = in.ConsumeIntegralInRange<uint32_t>(0, 2048);
    info.length = in.ConsumeIntegral<uint32_t>();
    std::string frame = in.ConsumeRandomLengthString(2048);
    size_t before = file.size();
    vopa::Error err = writer.writeFrame(info, frame);
    // A record that is taken is its 16-byte header and the frame.
    if (err.empty() && file.size() != before + 16 + frame.size()) __builtin_trap();
  }
  return 0;
}
