/*
 * Turns the capture file paths given as arguments into one finished text, JSON or table, and an
 * exit status. runPcapHealth sorts options from paths, has analyseFile read each path, gathers the
 * results in argument order and hands the whole list to healthJson or healthText. Both formatters
 * only read those results, so the choice of format does not change the status. Nothing here
 * prints: reports, usage and option errors alike go back through the caller's string.
 */
#include "analysis/report.h"

#include <cmath>
#include <cstdio>

#include "analysis/read_file.h"
#include "platform/text.h"

namespace vopa::analysis {

namespace {

using Json = nlohmann::ordered_json;

// Figures rounded to a fixed number of decimals, so the document does not show binary noise.
double rounded(double value, int decimals) {
  // Scales up, rounds to a whole number and scales back: 12.3456 at 2 decimals becomes 1234.56,
  // then 1235, then 12.35.
  double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

Json flagsJson(const FlagCounts& f) {
  return Json{{"retransmission", f.retransmission},
              {"fast_retransmission", f.fastRetransmission},
              {"spurious_retransmission", f.spuriousRetransmission},
              {"out_of_order", f.outOfOrder},
              {"lost_segment", f.lostSegment},
              {"duplicate_ack", f.duplicateAck},
              {"zero_window", f.zeroWindow},
              {"keep_alive", f.keepAlive},
              {"reset", f.reset}};
}

// Keys appear in the order they are set here, as Json is the ordered kind. A missing handshake or
// round-trip time becomes null rather than 0, so a reader can tell "not measured" from a very
// short time.
Json connectionJson(const ConnectionFacts& c) {
  Json j;
  j["first_frame"] = c.firstFrame;
  j["client"] = c.client;
  j["server"] = c.server;
  // Nanoseconds, as tshark gives the handshake time.
  j["handshake_ms"] = c.handshakeMs ? Json(rounded(*c.handshakeMs, 6)) : Json(nullptr);
  if (c.ackRtt.samples)
    j["ack_rtt_ms"] = Json{{"min", rounded(c.ackRtt.minMs, 3)},
                           {"median", rounded(c.ackRtt.medianMs, 3)},
                           {"p95", rounded(c.ackRtt.p95Ms, 3)}};
  else
    j["ack_rtt_ms"] = nullptr;
  // Both directions added up, unlike the bytes, which stay split by side: 12 client and 9 server
  // frames give 21.
  j["frames"] = c.framesFromClient + c.framesFromServer;
  j["bytes"] = Json{{"client", c.bytesFromClient}, {"server", c.bytesFromServer}};
  j["resent_percent"] = rounded(c.resentPercent, 2);
  j["longest_silence_s"] = Json{{"client", rounded(c.longestSilenceClientS, 3)},
                                {"server", rounded(c.longestSilenceServerS, 3)}};
  j["stalls"] = c.stalls;
  j["ended_by"] = c.endedBy;
  return j;
}

// Unlike rounded(), this keeps trailing zeros for the table: 3 at one decimal reads "3.0".
// snprintf never writes past the buffer and always ends the text.
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A file name as a person sees it: unchanged when it is valid UTF-8, else with its invalid bytes
// (and controls and backslashes) written as \xNN and \\, so two names that differ only in bytes
// that are not text stay two names. Never cut.
std::string shownName(const std::string& name) {
  return isValidUtf8(name) ? name : visibleText(name, name.size());
}

// Each byte as two lower-case hexadecimal digits.
std::string hexBytes(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Unsigned matters: where char is signed, a byte from 0x80 up would shift to a negative index.
  // Byte 0xe9 picks digits 14 and 9, giving "e9".
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

// Fills with spaces on the right and never cuts, so a text as wide as its column or wider runs
// straight into the next one. The width counts bytes, not characters on screen.
std::string padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

constexpr const char* kUsage =
    "usage: vopa-pcap-health [--text] FILE...\n"
    "Reads capture files (pcap or pcapng) and prints the health of their TCP connections as one\n"
    "JSON document (--text: as a table). Exit status: 0 every file was read, 1 a file could not\n"
    "be read (its entry says why), 2 usage error.\n";

}  // namespace

Json healthJson(const std::vector<CaptureHealth>& files) {
  // Made an array at once, as a default Json is null: with no files the document holds [] here.
  // The connections list below is started the same way.
  Json list = Json::array();
  for (const auto& h : files) {
    Json f;
    f["file"] = shownName(h.file);
    // The exact name beside the shown one, where the shown one is not the name itself.
    if (!isValidUtf8(h.file)) f["file_hex"] = hexBytes(h.file);
    f["error"] = h.error.empty() ? Json(nullptr) : Json(h.error);
    f["link_type"] = h.linkType < 0 ? Json(nullptr) : Json(h.linkType);
    f["frames"] = h.frames;
    f["tcp_frames"] = h.tcpFrames;
    f["undecoded_frames"] = h.undecodedFrames;
    f["connections_not_tracked"] = h.connectionsNotTracked;
    f["flags"] = flagsJson(h.flags);
    Json connections = Json::array();
    for (const auto& c : h.connections) connections.push_back(connectionJson(c));
    f["connections"] = std::move(connections);
    list.push_back(std::move(f));
  }
  return Json{{"files", std::move(list)}};
}

std::string healthText(const std::vector<CaptureHealth>& files) {
  std::string out;
  for (const auto& h : files) {
    // Names and errors (which name the file) shown as the run shows any text from outside: an
    // escape sequence in a file name must not reach the terminal.
    out += visibleText(h.file, h.file.size()) + "\n";
    if (!h.error.empty()) out += "  error: " + visibleText(h.error, h.error.size()) + "\n";
    // A negative link type means none is known, so there are no figures worth a line. A file that
    // broke off part way has one, and shows its error and its counts.
    if (h.linkType < 0) continue;
    const FlagCounts& f = h.flags;
    out += "  frames " + std::to_string(h.frames) + ", TCP " + std::to_string(h.tcpFrames) +
           ", not decoded " + std::to_string(h.undecodedFrames) + ", link type " +
           std::to_string(h.linkType) + "\n";
    out += "  retransmission " + std::to_string(f.retransmission) + " (fast " +
           std::to_string(f.fastRetransmission) + ", spurious " +
           std::to_string(f.spuriousRetransmission) + "), out of order " +
           std::to_string(f.outOfOrder) + ", lost segment " + std::to_string(f.lostSegment) +
           ", duplicate ACK " + std::to_string(f.duplicateAck) + ", zero window " +
           std::to_string(f.zeroWindow) + ", keep-alive " + std::to_string(f.keepAlive) +
           ", reset " + std::to_string(f.reset) + "\n";
    if (h.connectionsNotTracked)
      out += "  connections not tracked (over the cap): " +
             std::to_string(h.connectionsNotTracked) + "\n";
    if (h.connections.empty()) continue;
    out += "  " + padded("client", 28) + padded("server", 28) +
           "handshake  rtt med/p95 ms  frames  resent  silence c/s s  stalls  ended\n";
    for (const auto& c : h.connections) {
      // Without samples the median and p95 mean nothing, so a dash takes their place instead of
      // "0.0/0.0".
      std::string rtt = c.ackRtt.samples
                            ? fixed(c.ackRtt.medianMs, 1) + "/" + fixed(c.ackRtt.p95Ms, 1)
                            : "-";
      out += "  " + padded(c.client, 28) + padded(c.server, 28) +
             padded(c.handshakeMs ? fixed(*c.handshakeMs, 1) + " ms" : "-", 11) +
             padded(rtt, 15) + padded(std::to_string(c.framesFromClient + c.framesFromServer), 8) +
             padded(fixed(c.resentPercent, 1) + "%", 8) +
             padded(fixed(c.longestSilenceClientS, 1) + "/" + fixed(c.longestSilenceServerS, 1),
                    15) +
             padded(std::to_string(c.stalls), 8) + c.endedBy + "\n";
    }
  }
  return out;
}

int runPcapHealth(const std::vector<std::string>& arguments, std::string& out) {
  bool text = false;
  std::vector<std::string> paths;
  bool optionsDone = false;
  for (const auto& a : arguments) {
    // Only the first "--" is swallowed; after it everything is a path, even "--text" or another
    // "--".
    if (!optionsDone && a == "--") {
      optionsDone = true;
    } else if (!optionsDone && a == "--text") {
      text = true;
    } else if (!optionsDone && (a == "--help" || a == "-h")) {
      out = kUsage;
      return 0;
    } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
      out = "unknown option: " + a + "\n" + kUsage;
      return 2;
    } else {
      paths.push_back(a);
    }
  }
  if (paths.empty()) {
    out = kUsage;
    return 2;
  }
  std::vector<CaptureHealth> results;
  bool failed = false;
  for (const auto& p : paths) {
    // Read with default options: no probe ports, no known servers and no clock step. A failed file
    // sets the status but does not stop the ones after it.
    results.push_back(analyseFile(p));
    if (!results.back().error.empty()) failed = true;
  }
  // The replace handler puts U+FFFD for invalid UTF-8, which an error text naming a file may hold;
  // the default handler would throw and lose the whole document.
  out = text ? healthText(results) : healthJson(results).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  return failed ? 1 : 0;
}

}  // namespace vopa::analysis
