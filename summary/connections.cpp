/*
 * Reports the captured game connections in two forms: connectionsJson builds the full object for
 * the summary document, and connectionLines adds one pair of closing lines about the connection
 * that worst picks. Both walk the captures in RunFacts, where the game record holds indices into
 * the connections of the same capture's health record, so the two must stay in step. frameSplit
 * serves the document and the closing lines alike, which keeps their frame counts equal.
 */
#include "platform/files.h"
#include "platform/text.h"
#include "summary/connection_json.h"
#include "summary/sections.h"
#include "words/words.h"

namespace vopa::summary::detail {

namespace {

// Puts the interface first, then merges in the shared object, whose keys follow in their own
// order. The inner call must be qualified, because this function hides the one in the outer
// namespace.
ordered_json connectionJson(const std::string& interfaceName, const analysis::ConnectionFacts& c) {
  ordered_json j = {{"interface", interfaceName}};
  j.update(summary::connectionJson(c));
  return j;
}

// The connection most worth a player's attention: a reset first, then the most lost either
// way, then the longest freeze.
const analysis::ConnectionFacts* worst(const facts::RunFacts& f) {
  const analysis::ConnectionFacts* pick = nullptr;
  // Tuples compare from left to right, so a later figure counts only when the earlier ones are
  // equal. A reset connection with no loss outranks one without a reset that lost 20 percent; of
  // two without a reset, 5 percent beats 3 whatever their freezes.
  auto score = [](const analysis::ConnectionFacts& c) {
    bool reset = c.endedBy == analysis::EndedBy::ClientRst || c.endedBy == analysis::EndedBy::ServerRst;
    return std::tuple(reset, std::max(c.lostToServerPercent, c.lostToClientPercent),
                      c.longestFreezeS);
  };
  for (const auto& capture : f.captures) {
    // The indices lead into this capture's own health record, so a capture without one must have
    // an empty list here.
    for (size_t i : capture.game.connections) {
      const analysis::ConnectionFacts& c = capture.health->connections[i];
      // The strict comparison keeps the earlier connection on a tie. The pointer leads into the
      // facts passed in and is valid only as long as they are.
      if (!pick || score(c) > score(*pick)) pick = &c;
    }
  }
  // Null when no capture lists a game connection.
  return pick;
}

}  // namespace

// Empty when the capture was not analysed or its analysis ended in an error, so callers can show
// the split as unknown instead of as zero frames.
std::optional<FrameSplit> frameSplit(const facts::CaptureRecord& capture) {
  const std::optional<analysis::CaptureHealth>& h = capture.health;
  if (!h || !h->error.empty()) return std::nullopt;
  return FrameSplit{capture.game.gameFrames, capture.game.own.frames};
}

ordered_json connectionsJson(const facts::RunFacts& f) {
  ordered_json game = ordered_json::array(), files = ordered_json::array();
  for (const auto& capture : f.captures) {
    const std::optional<analysis::CaptureHealth>& h = capture.health;
    // A capture without a health record appears in neither list; one whose analysis failed still
    // gets its file entry, with the error.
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
    // The refused attempts stay in the list, ended_by "refused"; their count says how often the
    // port refused.
    for (size_t i : capture.game.all) game.push_back(connectionJson(capture.interfaceName, h->connections[i]));
  }
  // The refused count and the run's own handshakes come from the totals over the run and are not
  // added up from the list above.
  return {{"game", game},
          {"game_refused_attempts", f.gameTotals.refused},
          {"own_probes", ownProbesJson(f.gameTotals.own)},
          {"files", files}};
}

void connectionLines(const facts::RunFacts& f, Closing& out) {
  const analysis::ConnectionFacts* c = worst(f);
  if (!c) {
    // That none was seen, where a capture could have seen one, is the findings' to say.
    out.explain(
        {FindingId::GamePortNotCaptured, FindingId::CaptureSawNothing, FindingId::NoGameTraffic});
    return;
  }
  std::string server = visibleText(c->server, 60);
  words::Text freeze = words::seconds(c->longestFreezeS);
  std::string zh = format("遊戲連線 %s：送往伺服器遺失 %s，伺服器送來遺失 %s，最長卡住 %s", server,
                          words::percent(c->lostToServerPercent),
                          words::percent(c->lostToClientPercent), freeze.zh);
  std::string en = format(
      "Game connection %s: %s lost to the server, %s lost from it, longest freeze %s", server,
      words::percent(c->lostToServerPercent), words::percent(c->lostToClientPercent), freeze.en);
  // The silent side is named only when it is known and the pause is long enough to count as a
  // freeze; a shorter one shows just its length.
  if (c->longestFreezeS >= analysis::kFreezeSeconds && !c->freezeSilentSide.empty()) {
    words::Word silent = words::silentSide(c->freezeSilentSide);
    zh += format("（%s）", silent.zh);
    en += format(" (%s)", silent.en);
  }
  // Only a reset is worth words here; how another connection ended is left to ended_by in the
  // document.
  if (c->endedBy == analysis::EndedBy::ServerRst || c->endedBy == analysis::EndedBy::ClientRst) {
    words::Word ended = words::endedBy(c->endedBy);
    zh += format("，%s", ended.zh);
    en += format(", %s", ended.en);
  }
  out.add(zh, en);
}

}  // namespace vopa::summary::detail
