// The descriptor comes from a server the run does not control: any body must parse to a record
// or to one of the failure texts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  vopa::server::ServerRecord record = vopa::server::parseServerRecord(body, "IP:16:");
  if (record.error.empty() && body.find("IP:16:") == std::string_view::npos) __builtin_trap();
  return 0;
}
