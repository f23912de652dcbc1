// Finds the TCP segment in one captured frame: the link layer, tunnels and IP headers peeled off
// as far as they can be read with certainty. Pure code: bytes in, a description out.
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vopa::analysis {

// Link types of capture files (the numbers the capture library's files carry).
enum LinkType : int {
  kLinkNull = 0,        // BSD loopback: a 4-byte address family in the capturing host's order
  kLinkEthernet = 1,
  kLinkPpp = 9,
  kLinkRawOld = 12,     // raw IP on some BSDs
  kLinkRawOld2 = 14,    // raw IP on others
  kLinkPppHdlc = 50,    // PPP in HDLC-like framing
  kLinkPppoe = 51,      // PPPoE session frames without their Ethernet header
  kLinkCiscoHdlc = 104,
  kLinkWlan = 105,      // IEEE 802.11
  kLinkRaw = 101,
  kLinkLoop = 108,      // OpenBSD loopback: the family in network order
  kLinkLinuxSll = 113,  // Linux cooked capture
  kLinkRadiotap = 127,  // IEEE 802.11 behind a radiotap header
  kLinkIPv4 = 228,
  kLinkIPv6 = 229,
  kLinkLinuxSll2 = 276,
};

// An endpoint's address: 4 or 16 bytes.
struct Address {
  std::array<uint8_t, 16> bytes{};
  uint8_t size = 0;  // 4 or 16; 0 when unknown

  // Compared as two 64-bit words: every frame's endpoints are compared several times, and a
  // library memcmp call for each costs more than the rest of the frame's analysis. The order is
  // the bytes' own, then the size.
  bool operator==(const Address& o) const {
    return word(0) == o.word(0) && word(1) == o.word(1) && size == o.size;
  }
  std::strong_ordering operator<=>(const Address& o) const {
    for (int i = 0; i < 2; ++i)
      if (uint64_t x = bigEndianWord(i), y = o.bigEndianWord(i); x != y) return x <=> y;
    return size <=> o.size;
  }
  // Bytes 8*i to 8*i+7 as one word, in the machine's order.
  uint64_t word(int i) const {
    uint64_t w;
    std::memcpy(&w, bytes.data() + 8 * i, sizeof w);
    return w;
  }

 private:
  uint64_t bigEndianWord(int i) const {
    uint64_t w = word(i);
    return std::endian::native == std::endian::little ? __builtin_bswap64(w) : w;
  }
};

// "192.0.2.1:80" or "[2001:db8::1]:80".
std::string endpointText(const Address& address, uint16_t port);

// TCP flag bits as they stand in the header's thirteenth byte.
enum TcpFlag : uint8_t {
  kFin = 0x01,
  kSyn = 0x02,
  kRst = 0x04,
  kPsh = 0x08,
  kAck = 0x10,
};

// One TCP segment as the analysis needs it.
struct TcpSegment {
  Address source, destination;
  uint16_t sourcePort = 0, destinationPort = 0;
  uint32_t seq = 0, ack = 0;
  uint16_t flags = 0;  // the 12 flag bits (NS, CWR, ECE, URG, ACK, PSH, RST, SYN, FIN)
  uint16_t window = 0;  // as in the header, unscaled
  int windowScale = -1;  // the window scale option's shift when the segment carries one
  bool hasTimestamp = false;  // the timestamps option, and its sender's value
  uint32_t timestampValue = 0;
  uint32_t payloadLength = 0;  // from the IP header's lengths, whatever was captured
};

enum class Decoded {
  Tcp,        // a whole TCP header was found
  OtherIp,    // an IP packet that holds no TCP segment the analysis can use (UDP, ICMP, fragments)
  NotIp,      // a frame of another protocol (ARP, spanning tree, ...)
  Undecoded,  // a link type or encapsulation not understood, or a malformed or cut header
};

// Reads one frame of the given link type, `wireLength` bytes long on the wire (of which `frame`
// holds what was captured). `segment` is filled only for Decoded::Tcp. Never reads outside
// `frame`.
Decoded decodeFrame(int linkType, std::string_view frame, uint32_t wireLength,
                    TcpSegment& segment);

}  // namespace vopa::analysis
