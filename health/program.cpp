#include "health/program.h"

#include <algorithm>
#include <optional>

#include "analysis/read_file.h"
#include "facts/game.h"
#include "health/run_summary.h"
#include "platform/files.h"
#include "platform/text.h"
#include "summary/connection_json.h"

namespace vopa::health {

namespace {

using analysis::AnalyserOptions;
using analysis::ConnectionFacts;
using analysis::FlagCounts;
using analysis::ServerEndpoint;
using Json = nlohmann::ordered_json;

// The run's own connection object, with the frame it starts at in the file first.
Json connectionEntry(const ConnectionFacts& c) {
  Json j = {{"first_frame", c.firstFrame}};
  j.update(summary::connectionJson(c));
  return j;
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
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

std::string padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

constexpr const char* kUsage =
    "usage: vopa-pcap-health [--text] [--html OUT.html] [--server ADDRESS:PORT]...\n"
    "                        [--summary FILE] [--local-ports PORT,PORT,...] FILE...\n"
    "Reads capture files (pcap or pcapng) and prints the health of their TCP connections as one\n"
    "JSON document (--text: as a table). --server names an endpoint of the game server (IPv6 as\n"
    "[ADDRESS]:PORT; may be given more than once): a connection to it has its client and server\n"
    "sides told by it, even when its handshake is not in the file. --summary reads the\n"
    "summary.json of the run that made the captures, --local-ports takes local ports: the run's\n"
    "own handshakes (from those ports) are then counted apart (own_probes) and the connections\n"
    "listed are the game's; the summary names the game server's endpoints too. --html also\n"
    "writes a page for a person: each file's game connections and a chart of their seconds from\n"
    "its first frame; standard output is the same either way. OUT is never written over a\n"
    "capture or another file: a capture's name (QV_GAME-*_NET.db, *.pcap, *.pcapng, a FILE\n"
    "given) or a file there that is not an earlier page is a usage error. Exit status: 0 every\n"
    "file was read, 1 a file could not be read (its entry says why), 2 usage error, a summary\n"
    "that could not be read or a page that could not be written (the first line says why).\n";

std::string lowerCase(std::string text) {
  for (char& ch : text)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return text;
}

// A name captures are kept under: the run's own QV_GAME-<interface>_NET.db, a .pcap or .pcapng
// file, or one of the files given to read (letters compared in either case, as Windows names
// are).
bool captureName(const std::string& path, const std::vector<std::string>& inputs) {
  const std::string name = lowerCase(platform::baseName(path));
  auto endsWith = [&](std::string_view end) {
    return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
  };
  if (name.rfind("qv_game-", 0) == 0 && endsWith("_net.db")) return true;
  if (endsWith(".pcap") || endsWith(".pcapng")) return true;
  return std::find(inputs.begin(), inputs.end(), path) != inputs.end();
}

// Why the page is not written at `page`, which holds or names a capture or another file of the
// user's: --html takes the word after it, and a capture's name there is most likely a slip.
std::string pageRefused(const std::string& page, bool capture) {
  const std::string shown = controlsVisible(page);
  const std::string zh =
      capture ? "「" + shown + "」是擷取檔的名稱" : "「" + shown + "」已經存在，而且不是 vopa-pcap-health 寫的頁面";
  const std::string en = capture ? "\"" + shown + "\" is a capture's name"
                                 : "\"" + shown + "\" exists and is not a page vopa-pcap-health wrote";
  return "--html 後面接的是要寫入的頁面，" + zh +
         "：為了不覆寫它，沒有讀取也沒有寫入任何檔案。請在 --html 後面接一個新的檔名，例如 health.html。\n"
         "--html takes the page to write, and " + en +
         ": nothing was read or written, so it stays as it was. Put a new name after --html, "
         "such as health.html.\n";
}

// "192.0.2.1:80" or "[2001:db8::1]:80".
std::optional<ServerEndpoint> endpointArgument(const std::string& text) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size() || text.size() - colon > 6)
    return std::nullopt;
  std::string address = text.substr(0, colon);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  else if (address.find(':') != std::string::npos)
    return std::nullopt;  // IPv6 without brackets: where its port begins is not certain
  int64_t port = 0;
  for (char ch : text.substr(colon + 1)) {
    if (ch < '0' || ch > '9') return std::nullopt;
    port = port * 10 + (ch - '0');
  }
  return analysis::serverEndpoint(address, port);
}

}  // namespace

Json healthJson(const std::vector<CaptureHealth>& files, bool ownApart) {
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
    f["connections_not_tracked_capped"] = h.connectionsNotTrackedCapped;
    f["flags"] = summary::flagsJson(h.flags);
    Json connections = Json::array();
    // A connection is the run's own only when the run's ports were given (ownApart): without
    // them the view's `all` is every connection.
    const facts::GameView game = facts::gameView(h);
    for (size_t i : game.all) connections.push_back(connectionEntry(h.connections[i]));
    f["own_probes"] = ownApart ? summary::ownProbesJson(game.own) : Json(nullptr);
    f["connections"] = std::move(connections);
    list.push_back(std::move(f));
  }
  return Json{{"files", std::move(list)}};
}

std::string healthText(const std::vector<CaptureHealth>& files, bool ownApart) {
  std::string out;
  for (const auto& h : files) {
    // Names and errors (which name the file) shown as the run shows any text from outside: an
    // escape sequence in a file name must not reach the terminal.
    out += visibleText(h.file, h.file.size()) + "\n";
    if (!h.error.empty()) out += "  error: " + visibleText(h.error, h.error.size()) + "\n";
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
             std::to_string(h.connectionsNotTracked) +
             (h.connectionsNotTrackedCapped ? " or more" : "") + "\n";
    const facts::GameView game = facts::gameView(h);
    const facts::OwnHandshakes& own = game.own;
    if (ownApart)
      out += "  the run's own handshakes, left out: " + std::to_string(own.connections) +
             (own.connections == 1 ? " connection, " : " connections, ") +
             std::to_string(own.frames) + (own.frames == 1 ? " frame, " : " frames, ") +
             std::to_string(own.reset) + " with a reset\n";
    if (game.all.empty()) continue;
    out += "  " + padded("client", 28) + padded("server", 28) +
           "handshake  rtt med/p95 ms  frames  resent  silence c/s s  stalls  ended\n";
    for (size_t i : game.all) {
      const ConnectionFacts& c = h.connections[i];
      std::string rtt = c.ackRtt.samples
                            ? oneDecimal(c.ackRtt.medianMs) + "/" + oneDecimal(c.ackRtt.p95Ms)
                            : "-";
      out += "  " + padded(c.client, 28) + padded(c.server, 28) +
             padded(c.handshakeMs ? oneDecimal(*c.handshakeMs) + " ms" : "-", 11) +
             padded(rtt, 15) + padded(std::to_string(c.framesFromClient + c.framesFromServer), 8) +
             padded(oneDecimal(c.resentPercent) + "%", 8) +
             padded(oneDecimal(c.longestSilenceClientS) + "/" + oneDecimal(c.longestSilenceServerS),
                    15) +
             padded(std::to_string(c.stalls), 8) + analysis::toText(c.endedBy) + "\n";
    }
  }
  return out;
}

int runPcapHealth(const std::vector<std::string>& arguments, std::string& out,
                  const PageWriter& writePage) {
  bool text = false;
  std::optional<std::string> page;  // --html OUT
  bool ownApart = false;  // a summary or a port list was given, even one naming no port
  AnalyserOptions options;
  std::vector<std::string> paths;
  bool optionsDone = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (!optionsDone && a == "--") {
      optionsDone = true;
    } else if (!optionsDone && a == "--text") {
      text = true;
    } else if (!optionsDone && a == "--html" && writePage.write) {
      if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
        out = "--html needs OUT, the page to write, such as health.html\n" + std::string(kUsage);
        return 2;
      }
      page = arguments[++i];
      // The page charts every connection of a capture alone, whose server it may not know.
      options.timeEveryConnection = true;
    } else if (!optionsDone && a == "--server") {
      auto endpoint = i + 1 < arguments.size() ? endpointArgument(arguments[i + 1]) : std::nullopt;
      if (!endpoint) {
        out = "--server needs ADDRESS:PORT, such as 192.0.2.1:443 or [2001:db8::1]:443\n" +
              std::string(kUsage);
        return 2;
      }
      options.servers.push_back(*endpoint);
      ++i;
    } else if (!optionsDone && a == "--summary") {
      if (i + 1 == arguments.size()) {
        out = "--summary needs FILE, the summary.json of the run\n" + std::string(kUsage);
        return 2;
      }
      RunSummary run = readRunSummary(arguments[++i]);
      if (!run.error.empty()) {
        // The error holds the path as typed (a Windows one keeps its backslashes) and the
        // system's words; only controls are made visible, so the terminal shows no escape.
        out = "--summary: " + controlsVisible(run.error) + "\n";
        return 2;
      }
      analysis::readAsTheRun(run.traffic, options);
      ownApart = true;
    } else if (!optionsDone && a == "--local-ports") {
      PortList list = i + 1 < arguments.size() ? parsePortList(arguments[i + 1])
                                               : PortList{{}, "no list given"};
      if (!list.error.empty()) {
        out = "--local-ports needs PORT,PORT,..., such as 40001,40002: " + list.error + "\n" +
              std::string(kUsage);
        return 2;
      }
      options.probePorts.insert(list.ports.begin(), list.ports.end());
      ownApart = true;
      ++i;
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
  if (page) {
    // Checked before anything is read: a capture given as OUT must not be lost to the page,
    // and a large capture need not be read for a page that will not be written. What stands at
    // OUT is replaced only when it is an earlier page.
    const bool capture = captureName(*page, paths);
    if (capture || (platform::fileSize(*page).second.empty() && !writePage.wrote(*page))) {
      out = pageRefused(*page, capture) + kUsage;
      return 2;
    }
  }
  std::vector<CaptureHealth> results;
  bool failed = false;
  for (const auto& p : paths) {
    results.push_back(analysis::analyseFile(p, options));
    if (!results.back().error.empty()) failed = true;
  }
  if (page) {
    if (Error e = writePage.write(*page, results); !e.empty()) {
      // As a summary that cannot be used: one line, nothing else, so no output passes for whole.
      out = "--html: " + controlsVisible(e) + "\n";
      return 2;
    }
  }
  out = text ? healthText(results, ownApart) : healthJson(results, ownApart).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  return failed ? 1 : 0;
}

}  // namespace vopa::health
