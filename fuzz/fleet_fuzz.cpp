// A player's archive reaches vopa-fleet as any bytes: the archive's summary.json is read within
// its bound or refused with a text, and whatever it holds is read as a run or refused.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fleet/run.h"
#include "fleet/zip_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr size_t kLimit = size_t{1} << 20;
  vopa::fleet::ZipMemberResult member = vopa::fleet::readZipMember(bytes, "summary.json", kLimit);
  if (member.bytes.size() > kLimit) __builtin_trap();
  if (member.error.empty() == (member.failure != vopa::fleet::ZipFailure::None)) __builtin_trap();
  constexpr int64_t kNow = 1798000000;
  vopa::fleet::ParsedRun run =
      vopa::fleet::parseSummary(member.error.empty() ? member.bytes : bytes, "fuzz", kNow);
  if (run.error.empty() == (run.reason != vopa::fleet::SkipReason::None)) __builtin_trap();
  return 0;
}
