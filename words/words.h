// The glossary: the one pair of words (Traditional Chinese, English) for each value a player
// reads, and the one way each kind of figure is written. The closing lines, the findings'
// sentences, summary.json's texts and both pages take their words from here, so one thing is
// called one thing wherever it is shown; docs/glossary.md lists the same choices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "facts/run.h"

namespace vopa::words {

// A value's words: Traditional Chinese first, then English.
struct Word {
  std::string_view zh, en;
};

// A figure or a word built around one: Traditional Chinese first, then English.
struct Text {
  std::string zh, en;
};

// --- Figures --------------------------------------------------------------------------------

// A figure as every sentence and table shows it: at most one decimal, no trailing ".0".
std::string figure(double v);
// "12.5%", the same in both languages.
std::string percent(double v);
// "12.5 毫秒", "12.5 ms".
Text milliseconds(double v);
// "3 秒", "3 s".
Text seconds(double v);
// A bit rate in megabits a second: "100 Mbit/s", the same in both languages.
std::string bitRate(uint64_t bitsPerSecond);

// --- Time -------------------------------------------------------------------------------------

// A second of the window as the local clock showed it at that second's start, "20:03:15"; empty
// when the window's start on the wall clock is not known.
std::string clockTime(const facts::WindowFacts& window, int64_t second);
// A stretch of the window's seconds, first to last, on the local clock: "20:03:15–20:03:55"
// ("20:03:15" for one second); empty when the clock is not known.
std::string clockSpan(const facts::WindowFacts& window, int64_t fromSecond, int64_t toSecond);
// The same stretch as seconds of the window, said beside the clock or alone where it is not
// known: "第 12–52 秒", "seconds 12–52" ("第 12 秒", "second 12").
Text windowSeconds(int64_t fromSecond, int64_t toSecond);
// The run's start and end as local times of the kind WindowFacts::start holds
// ("2026-12-14T09:00:00+08:00"), with the date and the offset said once:
// "2026-12-14 09:00:00–09:02:05 (UTC+08:00)", the end's date too when it differs. A text of
// another shape is shown as it is.
std::string dateTimeSpan(std::string_view start, std::string_view end);

// --- The diagnosis ----------------------------------------------------------------------------

// Whose side a cause is on, by whether it is the player's: "您這邊", "your side"; "不是您這邊",
// "not your side"; "不明", "not known" without a side.
Word playerSide(std::optional<bool> player);
// How sure a conclusion is: "確定", "certain"; "可能", "likely"; "不確定", "not certain".
Word sureness(path::Confidence confidence);

// --- The path to the game server --------------------------------------------------------------

// Whose network a hop is in, and where loss starts, as a name: "your own network", "your
// internet provider", "near the game server"; "not known" for anything else.
Word place(path::LossPlace place);
// The same place after "the trouble is": "in your own network", "at your internet provider",
// "near the game server".
Word placeWhere(path::LossPlace place);
// What decided whose a hop is: "by address", "by the gateway", ...; empty for None.
Word evidence(path::OwnerEvidence by);
// "第 3 個躍點", "hop 3".
Text hop(int ttl);
// "5 個躍點", "5 hops" ("1 hop").
Text hopCount(size_t hops);
// The server answered no echo request: "遊戲伺服器不回應 Ping", "the game server does not answer
// ping".
Word serverSilentToPing();

// --- Connections ------------------------------------------------------------------------------

// How a game connection ended: "still open", "closed by the server", "cut off by the server",
// "refused the connection", ...
Word endedBy(analysis::EndedBy ended);
// Which side fell silent in a freeze, by the analysis's "server" or "client": "the game server
// sent nothing", "this computer sent nothing".
Word silentSide(std::string_view side);
// How a port probe ended: "connected", "refused the connection", "did not answer (timed out)",
// "could not be reached", "failed", "not probed".
Word probeOutcome(server::ConnectClass outcome);

// --- The computer ----------------------------------------------------------------------------

// The kind of link: "Ethernet", "Wi-Fi", "mobile", "VPN tunnel", "virtual", "other".
Word linkKind(link::LinkKind kind);
// How a diagnostic tool ended: "finished", "not found", "killed after the time limit", ...
Word toolOutcome(netenv::ToolOutcome outcome);

}  // namespace vopa::words
