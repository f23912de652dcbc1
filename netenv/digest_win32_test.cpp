#include <gtest/gtest.h>

#include "netenv/report.h"

namespace vopa::netenv {
namespace {

// The Windows tools' routine lines go; everything else stays, whichever tool wrote it.
TEST(DigestLines, DropsTheWindowsToolsRoutineLines) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"Tracing route to x over a maximum of 30 hops:\n", {}},
      {"Trace complete.\n", {}},
      {"Reply from 127.0.0.1: bytes=32 time<1ms TTL=128\n", {}},
      {"Approximate round trip times in milli-seconds:\n", {}},
      {"往返行程的估计时间(以毫秒为单位):\n", {}},
      {"Ping statistics for 127.0.0.1:\n", {}},
      {"PING: transmit failed. General failure. \n", {}},
      {"请求超时。\n", {}},
      // The Traditional Chinese Windows counterparts.
      {"要求等候逾時。\r\n", {}},
      {"大約的來回時間 (毫秒):\r\n", {}},
      {"192.0.2.1 的 Ping 統計資料:\r\n", {}},
      {"追蹤完成。\r\n", {}},
      {"Request timed out.\n要求等候逾時。\n", {"Request timed out."}},
      {"ttl=64 is not TTL\n", {"ttl=64 is not TTL"}},
      {"Pinging 127.0.0.1 with 32 bytes of data:\r\n",
       {"Pinging 127.0.0.1 with 32 bytes of data:"}},
      {"    Packets: Sent = 50, Received = 47, Lost = 3 (6% loss),\r\n"
       "    Minimum = 1ms, Maximum = 9ms, Average = 2ms\r\n",
       {"Packets: Sent = 50, Received = 47, Lost = 3 (6% loss),",
        "Minimum = 1ms, Maximum = 9ms, Average = 2ms"}},
      // The Linux tools' lines mean nothing special here.
      {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.1 ms\n",
       {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.1 ms"}},
  };
  for (const auto& c : cases) EXPECT_EQ(digestLines(c.content), c.lines) << c.content;
}

// A Chinese Windows console's tools write in its code page: each keyword matches there too, and
// the lines that stay keep the tool's bytes.
TEST(DigestLines, DropsTheRoutineLinesInTheConsolesCodePage) {
  const std::string statistics950 =
      "\xab\xca\xa5]: \xa4w\xb6\xc7\xb0" "e = 50\xa1" "A\xa4w\xa6\xac\xa8\xec = 47, "
      "\xa4w\xbf\xf2\xa5\xa2 = 3 (6% \xbf\xf2\xa5\xa2)\xa1" "A";  // 封包: ... (6% 遺失)，
  const std::string statistics936 =
      "\xca\xfd\xbe\xdd\xb0\xfc: \xd2\xd1\xb7\xa2\xcb\xcd = 50\xa3\xac\xd2\xd1\xbd\xd3\xca\xd5 = "
      "47\xa3\xac\xb6\xaa\xca\xa7 = 3 (6% \xb6\xaa\xca\xa7)\xa3\xac";  // 数据包: ... (6% 丢失)，
  struct Case {
    unsigned codePage;
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {950, "\xadn\xa8" "D\xb5\xa5\xad\xd4\xb9O\xae\xc9\xa1" "C\r\n", {}},  // 要求等候逾時。
      {950, "\xa4j\xac\xf9\xaa\xba\xa8\xd3\xa6^\xae\xc9\xb6\xa1 (\xb2@\xac\xed):\r\n", {}},
      {950, "192.0.2.1 \xaa\xba Ping \xb2\xce\xadp\xb8\xea\xae\xc6:\r\n", {}},
      {950, "\xb0l\xc2\xdc\xa7\xb9\xa6\xa8\xa1" "C\r\n", {}},  // 追蹤完成。
      {950, "Reply from 192.0.2.1: bytes=32 time=5ms TTL=50\r\n", {}},
      {950, "    " + statistics950 + "\r\n", {statistics950}},
      {936, "\xc7\xeb\xc7\xf3\xb3\xac\xca\xb1\xa1\xa3\r\n", {}},  // 请求超时。
      {936,
       "\xcd\xf9\xb7\xb5\xd0\xd0\xb3\xcc\xb5\xc4\xb9\xc0\xbc\xc6\xca\xb1\xbc\xe4(\xd2\xd4\xba\xc1\xc3"
       "\xeb\xce\xaa\xb5\xa5\xce\xbb):\r\n",  // 往返行程的估计时间(以毫秒为单位):
       {}},
      {936, "    " + statistics936 + "\r\n", {statistics936}},
      // Output in UTF-8 matches whatever the console's code page.
      {950, "请求超时。\r\n要求等候逾時。\r\n", {}},
      {936, "追蹤完成。\r\n", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(digestLines(c.content, c.codePage), c.lines) << c.codePage << " " << c.content;
}

}  // namespace
}  // namespace vopa::netenv
