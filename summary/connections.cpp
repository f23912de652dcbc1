#include "platform/files.h"
#include "platform/text.h"
#include "summary/sections.h"

namespace vopa::summary::detail {

namespace {

const analysis::CaptureHealth* healthOf(const facts::RunFacts& f, const std::string& fileName) {
  if (fileName.empty()) return nullptr;
  for (const auto& h : f.health) {
    if (platform::baseName(h.file) == platform::baseName(fileName)) return &h;
  }
  return nullptr;
}

ordered_json flagsJson(const analysis::FlagCounts& c) {
  return {{"retransmission", c.retransmission},
          {"fast_retransmission", c.fastRetransmission},
          {"spurious_retransmission", c.spuriousRetransmission},
          {"out_of_order", c.outOfOrder},
          {"lost_segment", c.lostSegment},
          {"duplicate_ack", c.duplicateAck},
          {"zero_window", c.zeroWindow},
          {"keep_alive", c.keepAlive},
          {"reset", c.reset}};
}

ordered_json connectionJson(const std::string& interfaceName, const analysis::ConnectionFacts& c) {
  ordered_json rtt;
  if (c.ackRtt.samples > 0) {
    rtt = {{"min", orNull(c.ackRtt.minMs)},
           {"median", orNull(c.ackRtt.medianMs)},
           {"p95", orNull(c.ackRtt.p95Ms)},
           {"samples", c.ackRtt.samples}};
  }
  return {{"interface", interfaceName},
          {"client", c.client},
          {"server", c.server},
          {"handshake_ms", orNull(c.handshakeMs)},
          {"ack_rtt_ms", rtt},
          {"frames", {{"client", c.framesFromClient}, {"server", c.framesFromServer}}},
          {"bytes", {{"client", c.bytesFromClient}, {"server", c.bytesFromServer}}},
          {"resent_percent", orNull(c.resentPercent, 2)},
          {"longest_silence_s",
           {{"client", orNull(c.longestSilenceClientS)},
            {"server", orNull(c.longestSilenceServerS)}}},
          {"stalls", c.stalls},
          {"ended_by", c.endedBy},
          {"flags", flagsJson(c.flags)}};
}

// The connection most worth a player's attention: a reset first, then the most re-sent, then
// the longest silence.
const analysis::ConnectionFacts* worst(const facts::RunFacts& f) {
  const analysis::ConnectionFacts* pick = nullptr;
  auto score = [](const analysis::ConnectionFacts& c) {
    bool reset = c.endedBy == "client_rst" || c.endedBy == "server_rst";
    return std::tuple(reset, c.resentPercent,
                      std::max(c.longestSilenceClientS, c.longestSilenceServerS));
  };
  for (const auto& h : f.health) {
    for (const auto& c : h.connections) {
      if (!c.probe && (!pick || score(c) > score(*pick))) pick = &c;
    }
  }
  return pick;
}

}  // namespace

std::optional<FrameSplit> frameSplit(const facts::RunFacts& f, const std::string& fileName) {
  const analysis::CaptureHealth* h = healthOf(f, fileName);
  if (!h || !h->error.empty()) return std::nullopt;
  FrameSplit split;
  for (const auto& c : h->connections) {
    (c.probe ? split.own : split.game) += c.framesFromClient + c.framesFromServer;
  }
  return split;
}

ordered_json connectionsJson(const facts::RunFacts& f) {
  ordered_json game = ordered_json::array(), files = ordered_json::array();
  uint64_t ownConnections = 0, ownFrames = 0, ownResets = 0;
  for (const auto& capture : f.captures) {
    const analysis::CaptureHealth* h = healthOf(f, capture.fileName);
    if (!h) continue;
    files.push_back({{"interface", capture.interfaceName},
                     {"file", platform::baseName(h->file)},
                     {"error", textOrNull(h->error)},
                     {"link_type", h->linkType},
                     {"frames", h->frames},
                     {"tcp_frames", h->tcpFrames},
                     {"undecoded_frames", h->undecodedFrames},
                     {"connections_not_tracked", h->connectionsNotTracked},
                     {"flags", flagsJson(h->flags)}});
    for (const auto& c : h->connections) {
      if (c.probe) {
        ++ownConnections;
        ownFrames += c.framesFromClient + c.framesFromServer;
        ownResets += c.flags.reset > 0;
        continue;
      }
      game.push_back(connectionJson(capture.interfaceName, c));
    }
  }
  return {{"game", game},
          {"own_probes",
           {{"connections", ownConnections}, {"frames", ownFrames}, {"reset", ownResets}}},
          {"files", files}};
}

void connectionLines(const facts::RunFacts& f, std::vector<std::string>& lines) {
  // A capture that ran and recorded nothing (its file removed as empty) saw no game either; one
  // that could not run or be read back is told by the capture lines.
  bool anyRecorded = false;
  for (const auto& c : f.captures) {
    if (!c.error.empty()) continue;
    if (c.removedAsEmpty || c.frames == 0) {
      anyRecorded = true;
      continue;
    }
    for (const auto& h : f.health) {
      if (h.error.empty() && platform::baseName(h.file) == platform::baseName(c.fileName)) {
        anyRecorded = true;
      }
    }
  }
  if (!anyRecorded) return;
  const analysis::ConnectionFacts* c = worst(f);
  if (!c) {
    lines.push_back("未見遊戲的連線：測試期間請讓遊戲保持執行，並在問題發生時進行測試");
    lines.push_back(
        "No game traffic seen: keep the game running, with the problem happening, during the test");
    return;
  }
  double silence = std::max(c->longestSilenceClientS, c->longestSilenceServerS);
  std::string zh = format("遊戲連線 %s: 重送 %s%%, 最長停頓 %s 秒", visibleText(c->server, 60),
                          oneDecimal(c->resentPercent), oneDecimal(silence));
  std::string en = format("Game connection %s: %s%% re-sent, longest stall %s s",
                          visibleText(c->server, 60), oneDecimal(c->resentPercent),
                          oneDecimal(silence));
  if (c->endedBy == "server_rst") {
    zh += ", 由伺服器重設";
    en += ", reset by the server";
  } else if (c->endedBy == "client_rst") {
    zh += ", 由本機重設";
    en += ", reset by this computer";
  }
  lines.push_back(zh);
  lines.push_back(en);
}

}  // namespace vopa::summary::detail
