#include <gtest/gtest.h>

#include "netenv/report.h"

namespace vopa::netenv {
namespace {

// The Linux tools' routine lines go (in the roles the Windows list has); the hops, the loss and
// round-trip summary, ping's first line and every line out of the ordinary stay.
TEST(DigestLines, DropsTheLinuxToolsRoutineLines) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"traceroute to 127.0.0.1 (127.0.0.1), 30 hops max, 60 byte packets\n", {}},
      {" 1  127.0.0.1  0.056 ms  0.005 ms  0.005 ms\n",
       {"1  127.0.0.1  0.056 ms  0.005 ms  0.005 ms"}},
      {" 2  * * *\n", {"2  * * *"}},
      {"PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n",
       {"PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data."}},
      {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.106 ms\n", {}},
      {"64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=0.2 ms (DUP!)\n", {}},
      {"\n--- 127.0.0.1 ping statistics ---\n", {}},
      {"50 packets transmitted, 48 received, 4% packet loss, time 49071ms\n"
       "rtt min/avg/max/mdev = 0.057/0.074/0.106/0.022 ms\n",
       {"50 packets transmitted, 48 received, 4% packet loss, time 49071ms",
        "rtt min/avg/max/mdev = 0.057/0.074/0.106/0.022 ms"}},
      {"ping: sendmsg: Network is unreachable\nping: sendto: Network is unreachable\n", {}},
      {"From 10.0.0.1 icmp_seq=1 Destination Host Unreachable\n",
       {"From 10.0.0.1 icmp_seq=1 Destination Host Unreachable"}},
      {"ping: connect: Network is unreachable\n", {"ping: connect: Network is unreachable"}},
      {"Server:\t\t127.0.0.53\nAddress:\t127.0.0.53#53\n",
       {"Server:\t\t127.0.0.53", "Address:\t127.0.0.53#53"}},
      // The Windows tools' lines mean nothing special here.
      {"Reply from 127.0.0.1: bytes=32 time<1ms TTL=128\n",
       {"Reply from 127.0.0.1: bytes=32 time<1ms TTL=128"}},
  };
  for (const auto& c : cases) EXPECT_EQ(digestLines(c.content), c.lines) << c.content;
}

}  // namespace
}  // namespace vopa::netenv
