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
      {"Request timed out.\n要求等候逾時。\n", {"Request timed out.", "要求等候逾時。"}},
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

}  // namespace
}  // namespace vopa::netenv
