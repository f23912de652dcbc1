// The text helpers see texts from servers and tools: white space, escapes, credentials and the
// message formatter.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string a = in.ConsumeRandomLengthString(500);
  std::string b = in.ConsumeRandomLengthString(500);
  size_t limit = in.ConsumeIntegralInRange<size_t>(0, 600);
  int64_t n = in.ConsumeIntegral<int64_t>();

  std::string_view trimmed = vopa::trimSpace(a);
  if (trimmed.size() > a.size() || vopa::trimSpace(trimmed) != trimmed) __builtin_trap();

  // Nothing that a terminal could take as a control reaches the console.
  std::string shown = vopa::visibleText(a, limit);
  if (!vopa::isValidUtf8(shown)) __builtin_trap();
  for (unsigned char c : shown)
    if (c < 0x20 || c == 0x7f) __builtin_trap();

  std::string hidden = vopa::withoutCredentials(a);
  if (hidden.size() > a.size()) __builtin_trap();

  vopa::format(b, a, n, std::chrono::seconds(n), vopa::Error(b));

  vopa::NonSpaceDetector detector;
  for (char c : b) detector.feed(c);
  return 0;
}
