// Test support: capture files built byte by byte, and tshark's verdicts on them (the referee for
// the TCP analysis) where tshark is installed.
#pragma once

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analyser.h"
#include "platform/process.h"

namespace vopa::analysis::test {

inline void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v & 0xff);
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v >> 16));
  put16(s, static_cast<uint16_t>(v & 0xffff));
}
inline void putLittle32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

struct TestFrame {
  int64_t microseconds = 0;  // since the start of the file
  std::string bytes;
  uint32_t length = 0;  // on the wire; 0: as captured
};

// A classic pcap file (microsecond time stamps) of the frames.
inline std::string pcapBytes(int linkType, const std::vector<TestFrame>& frames) {
  std::string out;
  putLittle32(out, 0xa1b2c3d4);
  out += std::string("\x02\x00\x04\x00", 4);
  putLittle32(out, 0);
  putLittle32(out, 0);
  putLittle32(out, 262144);
  putLittle32(out, static_cast<uint32_t>(linkType));
  for (const auto& f : frames) {
    putLittle32(out, static_cast<uint32_t>(1700000000 + f.microseconds / 1000000));
    putLittle32(out, static_cast<uint32_t>(f.microseconds % 1000000));
    putLittle32(out, static_cast<uint32_t>(f.bytes.size()));
    putLittle32(out, f.length ? f.length : static_cast<uint32_t>(f.bytes.size()));
    out += f.bytes;
  }
  return out;
}

inline bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

// A TCP header (20 bytes, or more with options) and payload of `payload` bytes.
struct Tcp {
  uint16_t sourcePort = 40000, destinationPort = 80;
  uint32_t seq = 0, ack = 0;
  uint8_t flags = kAck;
  uint16_t window = 1000;
  uint32_t payload = 0;
  std::string options;  // a multiple of 4 bytes
};
inline std::string tcpBytes(const Tcp& t) {
  std::string s;
  put16(s, t.sourcePort);
  put16(s, t.destinationPort);
  put32(s, t.seq);
  put32(s, t.ack);
  s += static_cast<char>(((20 + t.options.size()) / 4) << 4);
  s += static_cast<char>(t.flags);
  put16(s, t.window);
  put32(s, 0);  // checksum and urgent pointer
  s += t.options;
  s += std::string(t.payload, 'x');
  return s;
}

// IPv4 around a payload of the given protocol; `options` a multiple of 4 bytes.
inline std::string ipv4Bytes(const std::string& payload, uint8_t protocol = 6,
                             uint32_t source = 0x0a000001, uint32_t destination = 0x0a000002,
                             const std::string& options = "", uint16_t fragment = 0) {
  std::string s;
  s += static_cast<char>(0x40 | (5 + options.size() / 4));
  s += '\0';
  put16(s, static_cast<uint16_t>(20 + options.size() + payload.size()));
  put16(s, 0);
  put16(s, fragment);
  s += '\x40';
  s += static_cast<char>(protocol);
  put16(s, 0);
  put32(s, source);
  put32(s, destination);
  return s + options + payload;
}

// IPv6 with extension headers given as (type, bytes) pairs; each's first byte is filled with the
// next header.
inline std::string ipv6Bytes(const std::string& payload, uint8_t protocol = 6,
                             std::vector<std::pair<uint8_t, std::string>> extensions = {},
                             uint8_t last = 1) {
  std::string chain;
  uint8_t first = extensions.empty() ? protocol : extensions.front().first;
  for (size_t i = 0; i < extensions.size(); ++i) {
    std::string h = extensions[i].second;
    h[0] = static_cast<char>(i + 1 < extensions.size() ? extensions[i + 1].first : protocol);
    chain += h;
  }
  std::string s("\x60\x00\x00\x00", 4);
  put16(s, static_cast<uint16_t>(chain.size() + payload.size()));
  s += static_cast<char>(first);
  s += '\x40';
  s += std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + static_cast<char>(last);
  s += std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + '\x02';
  return s + chain + payload;
}

inline std::string ethernetBytes(uint16_t type, const std::string& payload) {
  std::string s = std::string("\x02\x00\x00\x00\x00\x01\x02\x00\x00\x00\x00\x02", 12);
  put16(s, type);
  return s + payload;
}

// What tshark says about one frame.
struct TsharkFrame {
  std::map<std::string, bool> flags;  // by tcp.analysis name, and "reset"
  std::optional<uint32_t> sourcePort;
  uint32_t tcpLength = 0;
  int stream = -1;
  std::optional<double> initialRtt;  // seconds
};

inline const std::vector<std::string>& flagNames() {
  static const std::vector<std::string> names{
      "retransmission", "fast_retransmission", "spurious_retransmission",
      "out_of_order",   "lost_segment",        "duplicate_ack",
      "zero_window",    "keep_alive"};
  return names;
}

// tshark's verdicts on every frame of the file, in one pass; nullopt when tshark cannot be run.
inline std::optional<std::vector<TsharkFrame>> tsharkFrames(const std::string& path) {
  platform::Command command{"tshark", {"-n", "-r", path, "-T", "fields", "-E", "separator=/t",
                                       "-e", "frame.number"}};
  for (const auto& n : flagNames()) {
    command.args.push_back("-e");
    command.args.push_back("tcp.analysis." + n);
  }
  for (const char* field :
       {"tcp.flags.reset", "tcp.srcport", "tcp.len", "tcp.stream", "tcp.analysis.initial_rtt"}) {
    command.args.push_back("-e");
    command.args.push_back(field);
  }
  auto result = platform::runProgram(command, std::chrono::minutes(2));
  if (result.end != platform::ProgramEnd::kExited || result.exitStatus != 0) return std::nullopt;
  std::vector<TsharkFrame> frames;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    std::istringstream cellStream(line);
    std::string cell;
    while (std::getline(cellStream, cell, '\t')) cells.push_back(cell);
    if (cells.empty() || cells[0].empty() || !std::isdigit(static_cast<unsigned char>(cells[0][0])))
      continue;  // tshark's own remarks (it warns when run as root)
    cells.resize(15);
    TsharkFrame f;
    for (size_t i = 0; i < flagNames().size(); ++i) f.flags[flagNames()[i]] = !cells[1 + i].empty();
    f.flags["reset"] = cells[9].find('1') != std::string::npos;
    if (!cells[10].empty()) f.sourcePort = static_cast<uint32_t>(std::stoul(cells[10]));
    if (!cells[11].empty()) f.tcpLength = static_cast<uint32_t>(std::stoul(cells[11]));
    if (!cells[12].empty()) f.stream = std::stoi(cells[12]);
    if (!cells[13].empty()) f.initialRtt = std::stod(cells[13]);
    frames.push_back(std::move(f));
  }
  return frames;
}

// The same names for our marks.
inline std::map<std::string, bool> markNames(uint32_t marks, bool reset) {
  FlagCounts c;
  countMarks(marks, reset, c);
  return {{"retransmission", c.retransmission > 0},
          {"fast_retransmission", c.fastRetransmission > 0},
          {"spurious_retransmission", c.spuriousRetransmission > 0},
          {"out_of_order", c.outOfOrder > 0},
          {"lost_segment", c.lostSegment > 0},
          {"duplicate_ack", c.duplicateAck > 0},
          {"zero_window", c.zeroWindow > 0},
          {"keep_alive", c.keepAlive > 0},
          {"reset", c.reset > 0}};
}

}  // namespace vopa::analysis::test
