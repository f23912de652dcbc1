#include <gtest/gtest.h>

#include "platform/console.h"

namespace vopa::platform {
namespace {

// The tools on a Traditional Chinese Windows write in code page 950; each piece must read as the
// tool meant it, while ASCII and text that is already UTF-8 pass through untouched.
TEST(DecodeCodePage, ReadsTraditionalChineseToolOutput) {
  struct Case {
    const char* what;
    std::string bytes, utf8;
  } cases[] = {
      {"ping heading",
       "Ping 192.0.2.1 (\xa8\xcf\xa5\xce 32 \xa6\xec\xa4\xb8\xb2\xd5\xaa\xba\xb8\xea\xae\xc6):",
       "Ping 192.0.2.1 (使用 32 位元組的資料):"},
      {"statistics heading",
       "192.0.2.1 \xaa\xba Ping \xb2\xce\xadp\xb8\xea\xae\xc6:", "192.0.2.1 的 Ping 統計資料:"},
      {"statistics line",
       "\xab\xca\xa5]: \xa4w\xb6\xc7\xb0"
       "e = 4\xa1"
       "A\xa4w\xa6\xac\xa8\xec = 0, \xa4w\xbf\xf2\xa5\xa2 = 4 (100% \xbf\xf2\xa5\xa2)\xa1"
       "A",
       "封包: 已傳送 = 4，已收到 = 0, 已遺失 = 4 (100% 遺失)，"},
      {"time-out",
       "\xadn\xa8"
       "D\xb5\xa5\xad\xd4\xb9O\xae\xc9\xa1"
       "C",
       "要求等候逾時。"},
      {"ASCII", "Request timed out.", "Request timed out."},
      {"UTF-8", "要求等候逾時。", "要求等候逾時。"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeCodePage(c.bytes, 950), c.utf8) << c.what;
}

TEST(DecodeCodePage, KeepsTheBytesOfAnUnknownCodePage) {
  const std::string bytes = "\xa8\xcf\xa5\xce";
  EXPECT_EQ(decodeCodePage(bytes, 12345), bytes);
}

}  // namespace
}  // namespace vopa::platform
