#include "analysis/decode.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace vopa::analysis {

namespace {

constexpr uint16_t kEtherIPv4 = 0x0800;
constexpr uint16_t kEtherIPv6 = 0x86dd;
constexpr uint16_t kEtherVlan = 0x8100;
constexpr uint16_t kEtherQinQ = 0x88a8;
constexpr uint16_t kEtherQinQOld = 0x9100;
constexpr uint16_t kEtherPppoeSession = 0x8864;
constexpr uint16_t kEtherBridged = 0x6558;  // Ethernet carried in GRE
constexpr uint16_t kEtherArubaWlan = 0x8200;
constexpr uint8_t kProtoIPv4InIP = 4;
constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kProtoUdp = 17;
constexpr uint16_t kEtherMpls = 0x8847;
constexpr uint16_t kEtherMplsMulticast = 0x8848;
// Tunnels over UDP, by the ports tshark gives them.
constexpr uint16_t kPortGtpUser = 2152;
constexpr uint16_t kPortTeredo = 3544;
constexpr uint16_t kPortVxlan = 4789;
constexpr uint16_t kPortAyiya = 5072;
constexpr uint16_t kPortGeneve = 6081;
constexpr uint8_t kProtoIPv6InIP = 41;
constexpr uint8_t kProtoGre = 47;
// Tunnels inside tunnels are followed only this deep, so a crafted frame cannot recurse forever.
constexpr int kMaxDepth = 8;

uint16_t be16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) << 8 | static_cast<uint8_t>(b[at + 1]));
}
uint32_t be32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(be16(b, at)) << 16 | be16(b, at + 2);
}
uint8_t u8(std::string_view b, size_t at) { return static_cast<uint8_t>(b[at]); }

struct Decoder {
  TcpSegment& segment;
  std::string_view frame;
  uint64_t wireLength;
  int depth = 0;

  uint64_t end = 0;  // where the innermost length field seen so far says the data end

  uint64_t offsetOf(std::string_view b) const {
    return static_cast<uint64_t>(b.data() - frame.data());
  }
  // What the frame held on the wire from the start of `b` on, within the enclosing header's
  // length: an IP length that claims more is cut to it, as tshark cuts it.
  uint64_t onWire(std::string_view b) const {
    uint64_t offset = offsetOf(b);
    return end > offset ? end - offset : 0;
  }

  Decoded ip(std::string_view b);
  Decoded ipv4(std::string_view b);
  Decoded ipv6(std::string_view b);
  Decoded tcp(std::string_view b, uint64_t length);
  Decoded ethernet(std::string_view b);
  Decoded etherType(uint16_t type, std::string_view b);
  Decoded gre(std::string_view b);
  Decoded wlan(std::string_view b);
  Decoded ppp(std::string_view b);
  Decoded udp(std::string_view b, uint64_t length);
  Decoded mpls(std::string_view b);
  Decoded pppoeSession(std::string_view b);
  Decoded ipPayload(uint8_t protocol, std::string_view b, uint64_t length);
};

Decoded Decoder::ip(std::string_view b) {
  if (b.empty()) return Decoded::Undecoded;
  switch (u8(b, 0) >> 4) {
    case 4: return ipv4(b);
    case 6: return ipv6(b);
    default: return Decoded::Undecoded;
  }
}

Decoded Decoder::ipv4(std::string_view b) {
  if (b.size() < 20 || u8(b, 0) >> 4 != 4) return Decoded::Undecoded;
  size_t headerLength = (u8(b, 0) & 0x0f) * 4u;
  uint16_t total = be16(b, 2);
  if (headerLength < 20 || b.size() < headerLength || total < headerLength)
    return Decoded::Undecoded;
  uint8_t protocol = u8(b, 9);
  uint16_t fragment = be16(b, 6);
  if ((fragment & 0x3fff) != 0) {
    // A piece of a fragmented packet: its TCP header may sit in another frame, so a TCP
    // fragment is counted as not decoded rather than read as half a segment.
    return protocol == kProtoTcp ? Decoded::Undecoded : Decoded::OtherIp;
  }
  segment.source.size = segment.destination.size = 4;
  for (int i = 0; i < 4; ++i) {
    segment.source.bytes[i] = u8(b, 12 + i);
    segment.destination.bytes[i] = u8(b, 16 + i);
  }
  uint64_t available = std::min<uint64_t>(total, onWire(b));
  if (available < headerLength) return Decoded::Undecoded;
  uint64_t length = available - headerLength;
  end = offsetOf(b) + available;
  return ipPayload(protocol, b.substr(headerLength), length);
}

Decoded Decoder::ipv6(std::string_view b) {
  if (b.size() < 40 || u8(b, 0) >> 4 != 6) return Decoded::Undecoded;
  uint64_t length = be16(b, 4);
  if (length == 0) return Decoded::Undecoded;  // a jumbogram, or a length the capturer left out
  if (onWire(b) < 40) return Decoded::Undecoded;
  length = std::min<uint64_t>(length, onWire(b) - 40);
  end = offsetOf(b) + 40 + length;
  segment.source.size = segment.destination.size = 16;
  for (int i = 0; i < 16; ++i) {
    segment.source.bytes[i] = u8(b, 8 + i);
    segment.destination.bytes[i] = u8(b, 24 + i);
  }
  uint8_t next = u8(b, 6);
  size_t at = 40;
  for (;;) {
    switch (next) {
      case 0:    // hop-by-hop options
      case 43:   // routing
      case 60:   // destination options
      case 135:  // mobility
      {
        if (b.size() < at + 2) return Decoded::Undecoded;
        size_t size = (u8(b, at + 1) + 1u) * 8;
        if (length < size) return Decoded::Undecoded;
        next = u8(b, at);
        at += size;
        length -= size;
        break;
      }
      case 51: {  // authentication header
        if (b.size() < at + 2) return Decoded::Undecoded;
        size_t size = (u8(b, at + 1) + 2u) * 4;
        if (length < size) return Decoded::Undecoded;
        next = u8(b, at);
        at += size;
        length -= size;
        break;
      }
      case 44: {  // fragment
        if (b.size() < at + 8 || length < 8) return Decoded::Undecoded;
        uint16_t offsetAndMore = be16(b, at + 2);
        uint8_t inner = u8(b, at);
        // An atomic fragment (offset 0, no more fragments) is a whole packet.
        if ((offsetAndMore & 0xfff9) != 0)
          return inner == kProtoTcp ? Decoded::Undecoded : Decoded::OtherIp;
        next = inner;
        at += 8;
        length -= 8;
        break;
      }
      default:
        if (at > b.size()) return Decoded::Undecoded;
        return ipPayload(next, b.substr(at), length);
    }
  }
}

Decoded Decoder::ipPayload(uint8_t protocol, std::string_view b, uint64_t length) {
  if (++depth > kMaxDepth) return Decoded::Undecoded;
  switch (protocol) {
    case kProtoTcp: return tcp(b, length);
    case kProtoIPv4InIP: return ipv4(b.substr(0, std::min<uint64_t>(b.size(), length)));
    case kProtoIPv6InIP: return ipv6(b.substr(0, std::min<uint64_t>(b.size(), length)));
    case kProtoGre: return gre(b.substr(0, std::min<uint64_t>(b.size(), length)));
    case kProtoUdp: return udp(b.substr(0, std::min<uint64_t>(b.size(), length)), length);
    default: return Decoded::OtherIp;
  }
}

Decoded Decoder::tcp(std::string_view b, uint64_t length) {
  if (b.size() < 20 || length < 20) return Decoded::Undecoded;
  size_t headerLength = (u8(b, 12) >> 4) * 4u;
  if (headerLength < 20 || length < headerLength || b.size() < headerLength)
    return Decoded::Undecoded;
  segment.sourcePort = be16(b, 0);
  segment.destinationPort = be16(b, 2);
  segment.seq = be32(b, 4);
  segment.ack = be32(b, 8);
  segment.flags = static_cast<uint16_t>(be16(b, 12) & 0x0fff);
  segment.window = be16(b, 14);
  segment.payloadLength = static_cast<uint32_t>(length - headerLength);
  segment.windowScale = -1;
  segment.hasTimestamp = false;
  for (size_t at = 20; at < headerLength;) {
    uint8_t kind = u8(b, at);
    if (kind == 0) break;  // end of options
    if (kind == 1) {       // no-operation
      ++at;
      continue;
    }
    if (at + 1 >= headerLength) break;
    uint8_t size = u8(b, at + 1);
    if (size < 2 || at + size > headerLength) break;
    if (kind == 3 && size == 3) segment.windowScale = std::min<int>(u8(b, at + 2), 14);
    if (kind == 8 && size == 10) {
      segment.hasTimestamp = true;
      segment.timestampValue = be32(b, at + 2);
    }
    at += size;
  }
  return Decoded::Tcp;
}

Decoded Decoder::etherType(uint16_t type, std::string_view b) {
  if (++depth > kMaxDepth) return Decoded::Undecoded;
  switch (type) {
    case kEtherIPv4: return ipv4(b);
    case kEtherIPv6: return ipv6(b);
    case kEtherVlan:
    case kEtherQinQ:
    case kEtherQinQOld:
      if (b.size() < 4) return Decoded::Undecoded;
      return etherType(be16(b, 2), b.substr(4));
    case kEtherPppoeSession: return pppoeSession(b);
    case kEtherMpls:
    case kEtherMplsMulticast: return mpls(b);
    default: return Decoded::NotIp;
  }
}

// Version/type, code, session, length; then PPP.
Decoded Decoder::pppoeSession(std::string_view b) {
  if (b.size() < 8 || u8(b, 0) != 0x11 || u8(b, 1) != 0) return Decoded::Undecoded;
  // Its length (which counts the PPP protocol) bounds what follows.
  uint64_t payload = be16(b, 4);
  if (payload < 2) return Decoded::Undecoded;
  end = std::min(end, offsetOf(b) + 6 + payload);
  return ppp(b.substr(6));
}

// Labels until the bottom of the stack, then IP as its version says.
Decoded Decoder::mpls(std::string_view b) {
  for (int i = 0; i < kMaxDepth; ++i) {
    if (b.size() < 4) return Decoded::Undecoded;
    bool bottom = (u8(b, 2) & 1) != 0;
    b = b.substr(4);
    if (!bottom) continue;
    if (b.empty()) return Decoded::Undecoded;
    uint8_t version = u8(b, 0) >> 4;
    if (version == 4) return ipv4(b);
    if (version == 6) return ipv6(b);
    return Decoded::NotIp;
  }
  return Decoded::Undecoded;
}

// UDP: only the tunnels that carry IP or Ethernet, on the ports they are known by. Like tshark,
// the lower of the two ports decides.
Decoded Decoder::udp(std::string_view b, uint64_t length) {
  if (b.size() < 8 || length < 8) return Decoded::OtherIp;
  uint16_t low = std::min(be16(b, 0), be16(b, 2));
  uint16_t high = std::max(be16(b, 0), be16(b, 2));
  std::string_view p = b.substr(8);
  auto tunnel = [&](uint16_t port) -> std::optional<Decoded> {
    switch (port) {
      case kPortVxlan:
        if (p.size() < 8) return Decoded::Undecoded;
        return ethernet(p.substr(8));
      case kPortGeneve: {
        if (p.size() < 8 || (u8(p, 0) >> 6) != 0) return Decoded::Undecoded;
        size_t size = 8 + (u8(p, 0) & 0x3f) * 4u;
        if (p.size() < size) return Decoded::Undecoded;
        uint16_t type = be16(p, 2);
        if (type == kEtherBridged) return ethernet(p.substr(size));
        return etherType(type, p.substr(size));
      }
      case kPortGtpUser: {
        // Version 1, a G-PDU; optional fields when any of E, S, PN is set; then extensions.
        if (p.size() < 8 || (u8(p, 0) >> 5) != 1 || u8(p, 1) != 0xff) return Decoded::NotIp;
        size_t at = 8;
        if (u8(p, 0) & 0x07) {
          if (p.size() < 12) return Decoded::Undecoded;
          at = 12;
          uint8_t next = (u8(p, 0) & 0x04) ? u8(p, 11) : 0;
          while (next != 0) {
            if (p.size() < at + 1 || u8(p, at) == 0) return Decoded::Undecoded;
            size_t size = u8(p, at) * 4u;
            if (p.size() < at + size) return Decoded::Undecoded;
            next = u8(p, at + size - 1);
            at += size;
          }
        }
        if (p.size() <= at) return Decoded::Undecoded;
        return ip(p.substr(at));
      }
      case kPortTeredo: {
        // IPv6, after an authentication header (type 1) and an origin indication (type 0) when
        // present.
        size_t at = 0;
        if (p.size() >= 4 && u8(p, 0) == 0 && u8(p, 1) == 1)
          at = 4 + u8(p, 2) + u8(p, 3) + 9u;
        if (p.size() >= at + 2 && u8(p, at) == 0 && u8(p, at + 1) == 0) at += 8;
        if (p.size() <= at || (u8(p, at) >> 4) != 6) return Decoded::OtherIp;
        return ipv6(p.substr(at));
      }
      case kPortAyiya: {
        if (p.size() < 8) return Decoded::Undecoded;
        size_t size = 8 + (size_t{1} << (u8(p, 0) >> 4)) + (u8(p, 1) >> 4) * 4u;
        if ((u8(p, 2) & 0x0f) != 1 || p.size() < size) return Decoded::OtherIp;  // not data
        uint8_t next = u8(p, 3);
        if (next == kProtoIPv4InIP) return ipv4(p.substr(size));
        if (next == kProtoIPv6InIP) return ipv6(p.substr(size));
        return Decoded::OtherIp;
      }
      default: return std::nullopt;
    }
  };
  if (auto d = tunnel(low)) return *d;
  if (auto d = tunnel(high)) return *d;
  return Decoded::OtherIp;
}

// A PPP frame: the HDLC address and control bytes when present, then the protocol (one byte when
// compressed).
Decoded Decoder::ppp(std::string_view b) {
  if (b.size() >= 2 && u8(b, 0) == 0xff && u8(b, 1) == 0x03) b = b.substr(2);
  if (b.empty()) return Decoded::Undecoded;
  uint16_t protocol;
  if (u8(b, 0) & 1) {
    protocol = u8(b, 0);
    b = b.substr(1);
  } else {
    if (b.size() < 2) return Decoded::Undecoded;
    protocol = be16(b, 0);
    b = b.substr(2);
  }
  if (protocol == 0x0021) return ipv4(b);
  if (protocol == 0x0057) return ipv6(b);
  return Decoded::NotIp;
}

Decoded Decoder::ethernet(std::string_view b) {
  if (b.size() < 14) return Decoded::Undecoded;
  uint16_t type = be16(b, 12);
  if (type <= 1500) {
    // An 802.3 length: IP only behind an LLC/SNAP header with the zero organisation code.
    if (b.size() >= 22 && u8(b, 14) == 0xaa && u8(b, 15) == 0xaa && u8(b, 16) == 0x03 &&
        u8(b, 17) == 0 && u8(b, 18) == 0 && u8(b, 19) == 0)
      return etherType(be16(b, 20), b.substr(22));
    return Decoded::NotIp;
  }
  return etherType(type, b.substr(14));
}

Decoded Decoder::gre(std::string_view b) {
  if (b.size() < 4) return Decoded::Undecoded;
  uint16_t flags = be16(b, 0);
  if ((flags & 0x0007) != 0) return Decoded::Undecoded;  // only version 0 carries these
  size_t at = 4;
  if (flags & 0x8000) at += 4;  // checksum
  if (flags & 0x2000) at += 4;  // key
  if (flags & 0x1000) at += 4;  // sequence number
  if (flags & 0x4000) return Decoded::Undecoded;  // source routing
  if (b.size() < at) return Decoded::Undecoded;
  uint16_t type = be16(b, 2);
  std::string_view inner = b.substr(at);
  if (type == kEtherBridged) return ethernet(inner);
  if (type == kEtherArubaWlan) return wlan(inner);
  return etherType(type, inner);
}

// An 802.11 data frame as access-point controllers tunnel it: the MAC header, then LLC/SNAP.
Decoded Decoder::wlan(std::string_view b) {
  if (b.size() < 24) return Decoded::Undecoded;
  uint8_t control = u8(b, 0);
  uint8_t flags = u8(b, 1);
  if (((control >> 2) & 3) != 2) return Decoded::NotIp;  // not a data frame
  if (flags & 0x40) return Decoded::NotIp;               // protected: its payload is encrypted
  size_t at = 24;
  if ((flags & 3) == 3) at += 6;  // four addresses
  bool qos = (control & 0x80) != 0;
  if (qos) at += 2;
  if (qos && (flags & 0x80)) at += 4;  // HT control
  if ((control & 0x40) != 0) return Decoded::NotIp;  // a null-data subtype
  if (b.size() < at + 8) return Decoded::Undecoded;
  if (u8(b, at) != 0xaa || u8(b, at + 1) != 0xaa || u8(b, at + 2) != 0x03)
    return Decoded::NotIp;
  return etherType(be16(b, at + 6), b.substr(at + 8));
}

// BSD loopback families: AF_INET is 2 everywhere; AF_INET6 is 24, 28 or 30 depending on the BSD,
// 10 on Linux, 23 on Windows.
Decoded nullFamily(Decoder& d, uint32_t family, std::string_view b) {
  if (family == 2) return d.ipv4(b);
  if (family == 24 || family == 28 || family == 30 || family == 10 || family == 23)
    return d.ipv6(b);
  return Decoded::NotIp;
}

}  // namespace

std::string endpointText(const Address& address, uint16_t port) {
  char text[64];
  if (address.size == 4) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", address.bytes[0], address.bytes[1],
                  address.bytes[2], address.bytes[3], port);
    return text;
  }
  if (address.size != 16) return "?:" + std::to_string(port);
  // RFC 5952: the longest run of two or more zero groups becomes "::", lowercase hexadecimal.
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i)
    groups[i] = static_cast<uint16_t>(address.bytes[2 * i] << 8 | address.bytes[2 * i + 1]);
  int bestStart = -1, bestLength = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLength && j - i >= 2) bestStart = i, bestLength = j - i;
    i = j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLength - 1;
      continue;
    }
    if (!out.empty() && out.back() != '[' && out.back() != ':') out += ':';
    std::snprintf(text, sizeof text, "%x", groups[i]);
    out += text;
  }
  return out + "]:" + std::to_string(port);
}

Decoded decodeFrame(int linkType, std::string_view frame, uint32_t wireLength,
                    TcpSegment& segment) {
  Decoder d{segment, frame, wireLength};
  d.end = std::max<uint64_t>(wireLength, frame.size());
  switch (linkType) {
    case kLinkEthernet: return d.ethernet(frame);
    case kLinkRaw:
    case kLinkRawOld:
    case kLinkRawOld2: return d.ip(frame);
    case kLinkIPv4: return d.ipv4(frame);
    case kLinkIPv6: return d.ipv6(frame);
    case kLinkLinuxSll:
      if (frame.size() < 16) return Decoded::Undecoded;
      return d.etherType(be16(frame, 14), frame.substr(16));
    case kLinkLinuxSll2:
      if (frame.size() < 20) return Decoded::Undecoded;
      return d.etherType(be16(frame, 0), frame.substr(20));
    case kLinkNull: {
      if (frame.size() < 4) return Decoded::Undecoded;
      uint32_t big = be32(frame, 0);
      // Written in the capturing host's order, so either order is possible; families are small.
      uint32_t little = (big >> 24) | ((big >> 8) & 0xff00) | ((big << 8) & 0xff0000) | (big << 24);
      return nullFamily(d, big < 256 ? big : little, frame.substr(4));
    }
    case kLinkPpp:
    case kLinkPppHdlc: return d.ppp(frame);
    case kLinkPppoe: return d.pppoeSession(frame);
    case kLinkCiscoHdlc:
      if (frame.size() < 4) return Decoded::Undecoded;
      return d.etherType(be16(frame, 2), frame.substr(4));
    case kLinkWlan: return d.wlan(frame);
    case kLinkRadiotap: {
      // Version 0, then the header's length (little-endian); the 802.11 frame follows.
      if (frame.size() < 4 || u8(frame, 0) != 0) return Decoded::Undecoded;
      size_t length = u8(frame, 2) | static_cast<size_t>(u8(frame, 3)) << 8;
      if (length < 8 || frame.size() < length) return Decoded::Undecoded;
      return d.wlan(frame.substr(length));
    }
    case kLinkLoop:
      if (frame.size() < 4) return Decoded::Undecoded;
      return nullFamily(d, be32(frame, 0), frame.substr(4));
    default: return Decoded::Undecoded;
  }
}

}  // namespace vopa::analysis
