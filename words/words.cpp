/*
 * Turns figures, times and findings into what a reader sees, as pairs with Traditional Chinese
 * first and English second, or as one string where both languages share it. Wording that holds a
 * number is built as Text, fixed phrases are Word. The functions keep no state; several build on
 * one another, so a change to figure or clockTime shows in all that use them.
 */
#include "words/words.h"

#include "platform/text.h"

namespace vopa::words {

// Percentages, durations and bit rates all take their number from here, which keeps their decimals
// alike.
std::string figure(double v) { return compactDecimal(v); }

// Expects a value already in percent: 12.5 means 12.5%, not 0.125.
std::string percent(double v) { return figure(v) + "%"; }

Text milliseconds(double v) { return {figure(v) + " 毫秒", figure(v) + " ms"}; }

Text seconds(double v) { return {figure(v) + " 秒", figure(v) + " s"}; }

// Uses decimal millions: 25,000,000 bits per second gives the figure 25.
std::string bitRate(uint64_t bitsPerSecond) {
  return figure(static_cast<double>(bitsPerSecond) / 1e6) + " Mbit/s";
}

// Clean has no case of its own and would read as "not known", so a caller has to deal with a clean
// path first.
Word place(path::LossPlace place) {
  switch (place) {
    case path::LossPlace::OwnNetwork:
      return {"您自己的網路", "your own network"};
    case path::LossPlace::Provider:
      return {"網路業者", "your internet provider"};
    case path::LossPlace::NearServer:
      return {"遊戲伺服器附近", "near the game server"};
    default:
      return {"不明", "not known"};
  }
}

// The places of place() worded to follow a statement that something happened there; keep the two
// lists in step.
Word placeWhere(path::LossPlace place) {
  switch (place) {
    case path::LossPlace::OwnNetwork:
      return {"在您自己的網路", "in your own network"};
    case path::LossPlace::Provider:
      return {"在網路業者的線路上", "at your internet provider"};
    case path::LossPlace::NearServer:
      return {"在遊戲伺服器附近", "near the game server"};
    default:
      return {"不明", "not known"};
  }
}

// None gives an empty pair. With no default in the switch, a compiler can warn when a new
// enumerator has no wording; the other switches without a default work the same way.
Word evidence(path::OwnerEvidence by) {
  switch (by) {
    case path::OwnerEvidence::Address:
      return {"依位址", "by address"};
    case path::OwnerEvidence::Position:
      return {"依位置", "by position"};
    case path::OwnerEvidence::Gateway:
      return {"依預設閘道", "by the gateway"};
    case path::OwnerEvidence::PublicAddress:
      return {"依對外 IP 位址", "by the public IP address"};
    case path::OwnerEvidence::Distance:
      return {"依距離", "by distance"};
    case path::OwnerEvidence::None:
      break;
  }
  return {"", ""};
}

// second counts from the window's start. Without a known start the result is empty, which
// clockSpan relies on.
std::string clockTime(const facts::WindowFacts& window, int64_t second) {
  if (window.startedUnixMs <= 0) return "";
  // Local clock time is UTC moved by the offset; the date does not matter for hours of a day.
  constexpr int64_t kDayMs = 24 * 3600 * 1000;
  // A start at 09:00:00 local plus second 125 comes out as 09:02:05. The offset is widened before
  // multiplying so the product is computed in 64 bits.
  int64_t ms = window.startedUnixMs + second * 1000 +
               static_cast<int64_t>(window.utcOffsetMinutes) * 60 * 1000;
  // % keeps the sign of a negative sum, so a day is added and the remainder taken again: -1000 ms
  // becomes 86,399,000, or 23:59:59.
  ms = ((ms % kDayMs) + kDayMs) % kDayMs;
  const int64_t s = ms / 1000;
  // Right for 0 to 99 only, which holds because s is below 86,400.
  auto two = [](int64_t v) { return std::string(1, char('0' + v / 10)) + char('0' + v % 10); };
  return two(s / 3600) + ":" + two(s / 60 % 60) + ":" + two(s % 60);
}

// A span that is empty or runs backwards shrinks to its first time. No date is shown, so past
// midnight the second time reads as the smaller one.
std::string clockSpan(const facts::WindowFacts& window, int64_t fromSecond, int64_t toSecond) {
  std::string from = clockTime(window, fromSecond);
  if (from.empty() || toSecond <= fromSecond) return from;
  return from + "–" + clockTime(window, toSecond);
}

Text windowSeconds(int64_t fromSecond, int64_t toSecond) {
  if (toSecond <= fromSecond) return {format("第 %d 秒", fromSecond), format("second %d", fromSecond)};
  return {format("第 %d–%d 秒", fromSecond, toSecond), format("seconds %d–%d", fromSecond, toSecond)};
}

// Two stamps of one day become "2026-12-14 09:00:00–09:02:05 (UTC+08:00)".
std::string dateTimeSpan(std::string_view start, std::string_view end) {
  // "YYYY-MM-DDTHH:MM:SS+HH:MM", as the run stamps its start and end.
  auto stamped = [](std::string_view t) {
    // The length is tested first, which keeps the indexing in bounds. Only separators are checked,
    // not digits.
    return t.size() == 25 && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' &&
           (t[19] == '+' || t[19] == '-');
  };
  // Text in another form is passed on unchanged rather than cut at the wrong places.
  if (!stamped(start) || !stamped(end)) {
    return std::string(start) + (end.empty() ? "" : "–" + std::string(end));
  }
  std::string out = std::string(start.substr(0, 10)) + " " + std::string(start.substr(11, 8)) + "–";
  // The end's date appears only when it differs from the start's, as in a run across midnight.
  if (end.substr(0, 10) != start.substr(0, 10)) out += std::string(end.substr(0, 10)) + " ";
  out += std::string(end.substr(11, 8)) + " (UTC" + std::string(start.substr(19)) + ")";
  return out;
}

// An empty optional means unknown and must be ruled out before the value is read.
Word playerSide(std::optional<bool> player) {
  if (!player) return {"不明", "not known"};
  return *player ? Word{"您這邊", "your side"} : Word{"不是您這邊", "not your side"};
}

Word sureness(path::Confidence confidence) {
  switch (confidence) {
    case path::Confidence::Sure:
      return {"確定", "certain"};
    case path::Confidence::Likely:
      return {"可能", "likely"};
    case path::Confidence::CannotTell:
      break;
  }
  return {"不確定", "not certain"};
}

Text hop(int ttl) { return {format("第 %d 個躍點", ttl), format("hop %d", ttl)}; }

Text hopCount(size_t hops) {
  // Only the English needs a plural: 1 gives "1 hop", while 0 and 2 take "hops".
  return {format("%d 個躍點", hops), format("%d %s", hops, hops == 1 ? "hop" : "hops")};
}

Word serverSilentToPing() {
  return {"遊戲伺服器不回應 Ping", "the game server does not answer ping"};
}

Word endedBy(analysis::EndedBy ended) {
  switch (ended) {
    case analysis::EndedBy::Open:
      return {"仍在連線", "still open"};
    case analysis::EndedBy::ClientFin:
      return {"由這台電腦結束", "closed by this computer"};
    case analysis::EndedBy::ServerFin:
      return {"由伺服器結束", "closed by the server"};
    case analysis::EndedBy::ClientRst:
      return {"連線被這台電腦強制中斷", "cut off by this computer"};
    case analysis::EndedBy::ServerRst:
      return {"連線被伺服器強制中斷", "cut off by the server"};
    case analysis::EndedBy::Refused:
      // Borrowed from the probe's wording, so a refusal reads the same in both places.
      return probeOutcome(server::ConnectClass::Refused);
  }
  return {"", ""};
}

// Anything other than exactly "server", even an empty string, is taken as this computer.
Word silentSide(std::string_view side) {
  if (side == "server") return {"遊戲伺服器沒有送來任何資料", "the game server sent nothing"};
  return {"這台電腦沒有送出任何資料", "this computer sent nothing"};
}

Word probeOutcome(server::ConnectClass outcome) {
  switch (outcome) {
    case server::ConnectClass::Connected:
      return {"已連上", "connected"};
    case server::ConnectClass::Refused:
      return {"拒絕連線", "refused the connection"};
    case server::ConnectClass::TimedOut:
      return {"沒有回應（逾時）", "did not answer (timed out)"};
    case server::ConnectClass::Unreachable:
      return {"無法到達", "could not be reached"};
    case server::ConnectClass::Other:
      return {"連線失敗", "failed"};
    case server::ConnectClass::NotProbed:
      return {"未測試", "not probed"};
  }
  return {"", ""};
}

Word linkKind(link::LinkKind kind) {
  switch (kind) {
    case link::LinkKind::Ethernet:
      return {"有線網路", "Ethernet"};
    case link::LinkKind::Wifi:
      return {"Wi-Fi", "Wi-Fi"};
    case link::LinkKind::Mobile:
      return {"行動網路", "mobile"};
    case link::LinkKind::Tunnel:
      return {"VPN 通道", "VPN tunnel"};
    case link::LinkKind::Virtual:
      return {"虛擬介面", "virtual"};
    case link::LinkKind::Other:
      return {"其他", "other"};
  }
  return {"", ""};
}

// Killed is the end at the time limit, Signaled an end by a signal; the wording keeps them apart.
Word toolOutcome(netenv::ToolOutcome outcome) {
  switch (outcome) {
    case netenv::ToolOutcome::Finished:
      return {"已完成", "finished"};
    case netenv::ToolOutcome::NotFound:
      return {"找不到", "not found"};
    case netenv::ToolOutcome::Refused:
      return {"拒絕執行", "refused"};
    case netenv::ToolOutcome::Killed:
      return {"逾時後終止", "killed after the limit"};
    case netenv::ToolOutcome::FailedToStart:
      return {"無法啟動", "failed to start"};
    case netenv::ToolOutcome::Signaled:
      return {"被訊號終止", "ended by a signal"};
    case netenv::ToolOutcome::Failed:
      return {"失敗", "failed"};
  }
  // Reached only by a value outside the enumerators; the empty pair gives the function a defined
  // result.
  return {"", ""};
}

}  // namespace vopa::words
