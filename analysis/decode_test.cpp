/*
 * Checks decodeFrame and endpointText against frames built byte by byte. Small builders each put
 * one header in front of a payload and return the longer string, so nesting their calls stacks
 * encapsulations from the inside out. cases() pairs the resulting frames with the expected outcome
 * and TCP payload length. One test runs this table through decodeFrame. Another writes each frame
 * but the user link type's to a capture file and holds tshark's reading against the same
 * expectations, so a wrong expectation shows up as well as a wrong decoder.
 */
#include "analysis/decode.h"

#include <gtest/gtest.h>

#include "analysis/tshark_test.h"
#include "platform/files.h"
#include "tests/support/fake_tool.h"

namespace vopa::analysis {
namespace {

using namespace test;
using testsupport::TempFolder;

// Filled by position in cases(), so a case that sets wireLength has to give payload too. The name
// also becomes the capture's file name in the tshark test and must be fit for one.
struct DecodeCase {
  const char* name;
  int linkType;
  std::string frame;
  Decoded expected;
  uint32_t payload = 0;  // TCP payload expected when expected is Decoded::Tcp
  uint32_t wireLength = 0;  // 0: as captured
};

// Only the payload length is set; the ports 40000 and 80 that the tests look for come from the
// helper's defaults.
std::string segment(uint32_t payload) {
  Tcp t;
  t.payload = payload;
  return tcpBytes(t);
}

// The type announcing this tag belongs to the header in front, so the caller passes 0x8100 or
// 0x88a8 there, and inner names what follows. Two tags are made by nesting two calls.
std::string vlan(uint16_t tag, uint16_t inner, const std::string& payload) {
  std::string s;
  put16(s, tag);
  put16(s, inner);
  return s + payload;
}

// The length field counts the two-byte PPP protocol as well as the IP packet, so a whole packet
// needs ip.size() + 2. With v4.size() - 4, only v4.size() - 6 bytes of IP remain, and the 10
// payload bytes become 4.
std::string pppoe(const std::string& ip, uint16_t length) {
  std::string s("\x11\x00", 2);
  put16(s, 0x1234);
  put16(s, length);
  put16(s, 0x0021);
  return s + ip;
}

std::string gre(uint16_t flags, uint16_t type, const std::string& payload) {
  std::string s;
  put16(s, flags);
  put16(s, type);
  // Each flag bit announces a four-byte field, checksum first and key second. A flag without its
  // field, or the two swapped, would shift the payload away from where a reader expects it.
  if (flags & 0x8000) put32(s, 0);
  if (flags & 0x2000) put32(s, 7);
  return s + payload;
}

std::string udp(uint16_t sourcePort, uint16_t destinationPort, const std::string& payload) {
  std::string s;
  put16(s, sourcePort);
  put16(s, destinationPort);
  // The UDP length includes its own eight-byte header. The zero written after it means that no
  // checksum was computed, which IPv4 allows.
  put16(s, static_cast<uint16_t>(8 + payload.size()));
  put16(s, 0);
  return ipv4Bytes(s + payload, 17, 0x0a000009, 0x0a00000a);
}

std::string cooked(uint16_t protocol, const std::string& payload) {
  // The explicit length keeps the zero bytes; without it the string would end at the first one.
  // The protocol comes last, at offset 14 of a 16-byte header.
  std::string s = std::string("\x00\x00\x00\x01\x00\x06\x02\x00\x00\x00\x00\x01\x00\x00", 14);
  put16(s, protocol);
  return s + payload;
}

std::string cooked2(uint16_t protocol, const std::string& payload) {
  std::string s;
  // Here the protocol comes first and 18 bytes follow, a 20-byte header.
  put16(s, protocol);
  s += std::string("\x00\x00\x00\x00\x00\x02\x00\x01\x00\x01\x06\x02\x00\x00\x00\x00\x00\x01", 18);
  return s + payload;
}

// Loopback captures of the null type use the capturing host's byte order, so both orders are
// built. The IPv6 cases use 30 and 24 because the BSD systems number that family differently.
std::string family(uint32_t value, bool little, const std::string& payload) {
  std::string s;
  if (little) putLittle32(s, value);
  else put32(s, value);
  return s + payload;
}

// An 802.11 QoS data frame as a controller tunnels it, with LLC/SNAP.
std::string wlan(const std::string& ip) {
  // Frame control and duration, then 20 filler bytes for three addresses and the sequence control:
  // 24 bytes. With the QoS control and the LLC/SNAP header, the IP packet starts at offset 34.
  std::string s = std::string("\x88\x01\x00\x00", 4) + std::string(20, '\x01');
  s += std::string("\x00\x00", 2);                       // QoS control
  s += std::string("\xaa\xaa\x03\x00\x00\x00\x08\x00", 8);
  return s + ip;
}

std::vector<DecodeCase> cases() {
  // 50 bytes: 20 of IP header, 20 of TCP header and 10 of payload. The cases that cut it count on
  // this: 44 bytes on the wire leave a payload of 4, while 40 captured of 50 on the wire still
  // give 10.
  const std::string v4 = ipv4Bytes(segment(10));
  // A payload length other than v4's shows which of the two packets was found, as when v6 travels
  // inside IPv4.
  const std::string v6 = ipv6Bytes(segment(7));
  // A zero length byte in this header and the routing header means eight bytes in all, since it
  // counts further units of eight.
  std::string hopByHop(8, '\0');
  std::string routing = std::string("\x00\x00\x00\x00", 4) + std::string(4, '\0');
  // Offset zero and no more-fragments bit: the packet is whole despite its fragment header, so its
  // TCP segment is expected to be found.
  std::string atomic = std::string("\x00\x00\x00\x00\x00\x00\x00\x01", 8);
  std::string fragment = std::string("\x00\x00\x00\x01\x00\x00\x00\x01", 8);  // more to come
  // IPv4 header lengths count four-byte words, so options must fill whole ones. These eight bytes
  // take the header from 20 to 28.
  std::string options = std::string("\x01\x01\x01\x00", 4) + std::string("\x07\x03\x04\x00", 4);
  return {
      {"ethernet_ipv4", kLinkEthernet, ethernetBytes(0x0800, v4), Decoded::Tcp, 10},
      {"ethernet_ipv6", kLinkEthernet, ethernetBytes(0x86dd, v6), Decoded::Tcp, 7},
      {"ethernet_padding", kLinkEthernet,
       ethernetBytes(0x0800, ipv4Bytes(segment(0))) + std::string(6, '\0'), Decoded::Tcp, 0},
      {"vlan", kLinkEthernet, ethernetBytes(0x8100, vlan(5, 0x0800, v4)), Decoded::Tcp, 10},
      {"qinq", kLinkEthernet, ethernetBytes(0x88a8, vlan(5, 0x8100, vlan(6, 0x86dd, v6))),
       Decoded::Tcp, 7},
      {"pppoe", kLinkEthernet, ethernetBytes(0x8864, pppoe(v4, static_cast<uint16_t>(v4.size() + 2))),
       Decoded::Tcp, 10},
      {"pppoe_length_cuts", kLinkEthernet,
       ethernetBytes(0x8864, pppoe(v4, static_cast<uint16_t>(v4.size() - 4))), Decoded::Tcp, 4},
      {"ipv4_options", kLinkEthernet, ethernetBytes(0x0800, ipv4Bytes(segment(3), 6, 0x0a000001,
                                                                      0x0a000002, options)),
       Decoded::Tcp, 3},
      {"ipv6_extensions", kLinkEthernet,
       ethernetBytes(0x86dd, ipv6Bytes(segment(5), 6, {{0, hopByHop}, {43, routing}, {44, atomic}})),
       Decoded::Tcp, 5},
      {"ipv6_fragment", kLinkEthernet,
       ethernetBytes(0x86dd, ipv6Bytes(segment(5), 6, {{44, fragment}})), Decoded::Undecoded},
      {"ipv4_fragment", kLinkEthernet,
       ethernetBytes(0x0800, ipv4Bytes(segment(5), 6, 1, 2, "", 0x2000)), Decoded::Undecoded},
      {"udp", kLinkEthernet, ethernetBytes(0x0800, ipv4Bytes(std::string(12, '\0'), 17)),
       Decoded::OtherIp},
      {"arp", kLinkEthernet, ethernetBytes(0x0806, std::string(28, '\0')), Decoded::NotIp},
      {"gre", kLinkEthernet,
       ethernetBytes(0x0800, ipv4Bytes(gre(0x2000, 0x0800, ipv4Bytes(segment(9), 6, 3, 4)), 47)),
       Decoded::Tcp, 9},
      {"gre_ethernet", kLinkEthernet,
       ethernetBytes(0x0800, ipv4Bytes(gre(0, 0x6558, ethernetBytes(0x0800, v4)), 47)),
       Decoded::Tcp, 10},
      {"gre_aruba_wlan", kLinkEthernet,
       ethernetBytes(0x0800, ipv4Bytes(gre(0, 0x8200, wlan(v4)), 47)), Decoded::Tcp, 10},
      {"ip_in_ip", kLinkRaw, ipv4Bytes(v6, 41), Decoded::Tcp, 7},
      {"mpls", kLinkEthernet,
       ethernetBytes(0x8847, std::string("\x00\x01\x00\x40\x00\x02\x01\x40", 8) + v4),
       Decoded::Tcp, 10},
      {"vxlan", kLinkRaw,
       udp(51000, 4789, std::string("\x08\x00\x00\x00\x00\x00\x07\x00", 8) +
                            ethernetBytes(0x0800, v4)),
       Decoded::Tcp, 10},
      {"geneve", kLinkRaw,
       udp(51000, 6081, std::string("\x00\x00\x65\x58\x00\x00\x07\x00", 8) +
                            ethernetBytes(0x86dd, v6)),
       Decoded::Tcp, 7},
      {"gtp_user", kLinkRaw,
       udp(2152, 2152, std::string("\x30\xff", 2) + [&] {
         std::string h;
         // The GTP length leaves out the eight-byte header it stands in, unlike the UDP length, so
         // it is the inner packet's size alone.
         put16(h, static_cast<uint16_t>(v4.size()));
         put32(h, 0x1234);
         return h;
       }() + v4),
       Decoded::Tcp, 10},
      {"teredo", kLinkRaw, udp(3544, 51000, std::string("\x00\x00\x12\x34", 4) +
                                                std::string(4, '\x01') + v6),
       Decoded::Tcp, 7},
      {"udp_other_port", kLinkRaw, udp(51000, 53, std::string(12, '\0')), Decoded::OtherIp},
      {"cooked", kLinkLinuxSll, cooked(0x0800, v4), Decoded::Tcp, 10},
      {"cooked2", kLinkLinuxSll2, cooked2(0x86dd, v6), Decoded::Tcp, 7},
      {"null_little", kLinkNull, family(2, true, v4), Decoded::Tcp, 10},
      {"null_big_ipv6", kLinkNull, family(30, false, v6), Decoded::Tcp, 7},
      {"loop", kLinkLoop, family(24, false, v6), Decoded::Tcp, 7},
      {"ppp", kLinkPpp, std::string("\xff\x03\x00\x21", 4) + v4, Decoded::Tcp, 10},
      {"ppp_hdlc_compressed", kLinkPppHdlc, std::string("\xff\x03\x57", 3) + v6, Decoded::Tcp, 7},
      {"pppoe_without_ethernet", kLinkPppoe, pppoe(v4, static_cast<uint16_t>(v4.size() + 2)),
       Decoded::Tcp, 10},
      {"cisco_hdlc", kLinkCiscoHdlc, std::string("\x0f\x00\x08\x00", 4) + v4, Decoded::Tcp, 10},
      {"wlan", kLinkWlan, wlan(v4), Decoded::Tcp, 10},
      {"radiotap", kLinkRadiotap, std::string("\x00\x00\x08\x00\x00\x00\x00\x00", 8) + wlan(v4),
       Decoded::Tcp, 10},
      {"raw", kLinkRaw, v4, Decoded::Tcp, 10},
      {"raw_ipv4", kLinkIPv4, v4, Decoded::Tcp, 10},
      {"raw_ipv6", kLinkIPv6, v6, Decoded::Tcp, 7},
      {"raw_bsd", kLinkRawOld, v6, Decoded::Tcp, 7},
      {"raw_bsd2", kLinkRawOld2, v4, Decoded::Tcp, 10},
      // The IP length claims more than the frame had on the wire: the wire wins.
      {"ip_longer_than_frame", kLinkRaw, v4.substr(0, v4.size() - 6), Decoded::Tcp, 4},
      // Captured short (snap length) but long on the wire: the IP length counts.
      {"snapped", kLinkRaw, v4.substr(0, 40), Decoded::Tcp, 10, static_cast<uint32_t>(v4.size())},
      {"tcp_header_cut", kLinkRaw, v4.substr(0, 30), Decoded::Undecoded},
      {"ethernet_cut", kLinkEthernet, std::string(10, '\0'), Decoded::Undecoded},
      {"unknown_link", 147, v4, Decoded::Undecoded},
      {"not_ip_version", kLinkRaw, std::string("\x50") + v4.substr(1), Decoded::Undecoded},
  };
}

TEST(DecodeFrame, EveryLinkTypeAndEncapsulation) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so values left by an earlier frame cannot satisfy the checks.
    TcpSegment s;
    Decoded got = decodeFrame(c.linkType, c.frame,
                              c.wireLength ? c.wireLength : static_cast<uint32_t>(c.frame.size()), s);
    EXPECT_EQ(got, c.expected);
    // The segment is filled only when TCP was found; after a wrong verdict its fields would add
    // nothing but further failures.
    if (c.expected == Decoded::Tcp && got == Decoded::Tcp) {
      EXPECT_EQ(s.payloadLength, c.payload);
      // Each TCP case wraps the same ports, so these values show that the innermost segment was
      // read and not, say, the outer UDP header of a tunnel.
      EXPECT_EQ(s.sourcePort, 40000);
      EXPECT_EQ(s.destinationPort, 80);
    }
  }
}

// The same frames read by tshark: it must find the same TCP segments with the same lengths.
TEST(DecodeFrame, AgreesWithTshark) {
  if (platform::findProgram("tshark").first.empty()) GTEST_SKIP() << "tshark is not installed";
  TempFolder folder;
  for (const auto& c : cases()) {
    if (c.linkType == 147) continue;  // a user link type that tshark decodes by preference only
    SCOPED_TRACE(c.name);
    std::string path = folder.path() + "/" + c.name + ".pcap";
    // A failed ASSERT ends the whole test, leaving the later cases unread, while a failed EXPECT
    // goes on to the next.
    ASSERT_TRUE(writeFile(path, pcapBytes(c.linkType, {{0, c.frame, c.wireLength}})));
    auto frames = tsharkFrames(path);
    // Checked before front(), which must not be called on an empty list.
    ASSERT_TRUE(frames && frames->size() == 1);
    const TsharkFrame& t = frames->front();
    if (c.expected == Decoded::Tcp) {
      EXPECT_EQ(t.sourcePort, 40000u);
      EXPECT_EQ(t.tcpLength, c.payload);
    } else if (c.expected != Decoded::Undecoded) {
      // Frames expected to be Undecoded are not compared, since tshark may read more of a cut or
      // fragmented one. The port is TCP's alone, so it must be absent for the UDP cases too.
      EXPECT_FALSE(t.sourcePort.has_value());
    }
  }
}

TEST(EndpointText, Ipv4AndIpv6InTheirShortForms) {
  Address v4;
  v4.size = 4;
  v4.bytes = {192, 0, 2, 1};
  EXPECT_EQ(endpointText(v4, 80), "192.0.2.1:80");
  Address v6;
  v6.size = 16;
  // Two runs of two zero groups tie for the longest, and the first is the one shortened.
  v6.bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(endpointText(v6, 443), "[2001:db8::1:0:0:1]:443");
  // Clears all 16 bytes but leaves size at 16, so the address is still written as IPv6.
  v6.bytes = {};
  v6.bytes[15] = 1;
  EXPECT_EQ(endpointText(v6, 1), "[::1]:1");
}

}  // namespace
}  // namespace vopa::analysis
