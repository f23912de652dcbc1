// The report holds whatever the three tools printed; the digest must take any of it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "netenv/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  for (const std::string& line : vopa::netenv::digestLines(content)) {
    // Every line shown is trimmed and not empty.
    if (line.empty() || vopa::trimSpace(line) != line) __builtin_trap();
  }
  return 0;
}
