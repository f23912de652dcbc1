// Reading capture files back in tests: the records of a file and the TCP fields of a frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vopa::capture {

inline uint32_t little32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
inline unsigned byteAt(const std::string& s, size_t at) {
  return static_cast<unsigned char>(s[at]);
}

struct Record {
  uint32_t capturedLength = 0, length = 0;
  std::string bytes;
  // Ethernet, IPv4 and TCP, as the tests send them; other frames give zeros.
  bool isTcp() const {
    return bytes.size() >= 54 && byteAt(bytes, 12) == 0x08 && byteAt(bytes, 13) == 0x00 &&
           byteAt(bytes, 23) == 6 && (byteAt(bytes, 14) & 0x0f) == 5;
  }
  unsigned srcPort() const {
    if (!isTcp()) return 0;
    return byteAt(bytes, 34) << 8 | byteAt(bytes, 35);
  }
  unsigned dstPort() const {
    if (!isTcp()) return 0;
    return byteAt(bytes, 36) << 8 | byteAt(bytes, 37);
  }
  unsigned flags() const {
    if (!isTcp()) return 0;
    return byteAt(bytes, 47);
  }
  std::string payload() const {
    if (!isTcp()) return {};
    size_t ipLength = (byteAt(bytes, 14) & 0x0f) * 4;
    size_t tcpStart = 14 + ipLength;
    size_t start = tcpStart + (byteAt(bytes, tcpStart + 12) >> 4) * 4;
    size_t end = 14 + (byteAt(bytes, 16) << 8 | byteAt(bytes, 17));
    return bytes.substr(start, std::min(end, bytes.size()) - std::min(start, bytes.size()));
  }
};

// The records of a capture file; stops at a record cut short by a write in progress.
inline std::vector<Record> records(const std::string& file) {
  std::vector<Record> out;
  for (size_t at = 24; at + 16 <= file.size();) {
    Record r{little32(file, at + 8), little32(file, at + 12), {}};
    if (at + 16 + r.capturedLength > file.size()) break;
    r.bytes = file.substr(at + 16, r.capturedLength);
    out.push_back(r);
    at += 16 + r.capturedLength;
  }
  return out;
}

inline std::string hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

}  // namespace vopa::capture
