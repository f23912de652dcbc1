#include "analysis/report.h"

#include "analysis/connection_json.h"
#include "analysis/read_file.h"
#include "platform/text.h"

namespace vopa::analysis {

namespace {

using Json = nlohmann::ordered_json;

// The run's own connection object, with the frame it starts at in the file first.
Json connectionEntry(const ConnectionFacts& c) {
  Json j = {{"first_frame", c.firstFrame}};
  j.update(connectionJson(c));
  return j;
}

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
  Json list = Json::array();
  for (const auto& h : files) {
    Json f;
    f["file"] = h.file;
    f["error"] = h.error.empty() ? Json(nullptr) : Json(h.error);
    f["link_type"] = h.linkType < 0 ? Json(nullptr) : Json(h.linkType);
    f["frames"] = h.frames;
    f["tcp_frames"] = h.tcpFrames;
    f["undecoded_frames"] = h.undecodedFrames;
    f["connections_not_tracked"] = h.connectionsNotTracked;
    f["flags"] = flagsJson(h.flags);
    Json connections = Json::array();
    for (const auto& c : h.connections) connections.push_back(connectionEntry(c));
    f["connections"] = std::move(connections);
    list.push_back(std::move(f));
  }
  return Json{{"files", std::move(list)}};
}

std::string healthText(const std::vector<CaptureHealth>& files) {
  std::string out;
  for (const auto& h : files) {
    out += h.file + "\n";
    if (!h.error.empty()) out += "  error: " + h.error + "\n";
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
      std::string rtt = c.ackRtt.samples
                            ? oneDecimal(c.ackRtt.medianMs) + "/" + oneDecimal(c.ackRtt.p95Ms)
                            : "-";
      out += "  " + padded(c.client, 28) + padded(c.server, 28) +
             padded(c.handshakeMs ? oneDecimal(*c.handshakeMs) + " ms" : "-", 11) +
             padded(rtt, 15) + padded(std::to_string(c.framesFromClient + c.framesFromServer), 8) +
             padded(oneDecimal(c.resentPercent) + "%", 8) +
             padded(oneDecimal(c.longestSilenceClientS) + "/" + oneDecimal(c.longestSilenceServerS),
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
    results.push_back(analyseFile(p));
    if (!results.back().error.empty()) failed = true;
  }
  out = text ? healthText(results) : healthJson(results).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  return failed ? 1 : 0;
}

}  // namespace vopa::analysis
