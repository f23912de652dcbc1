// The timeline's rules: what happened at the same time.
#include "findings/rules_internal.h"

#include <algorithm>
#include <cmath>

#include "findings/thresholds.h"

namespace vopa::findings::detail {

// --- The timeline: what happened at the same time ---------------------------------------------

namespace {

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

void busyLinkRule(const Context& c, Findings& out) {
  const facts::RunFacts& f = c.f;
  // The round trip to the server when it answered, else to hop 1, the home router.
  const bool toServer = f.path.targetAnswered;
  double busyBps = kBusyBitsPerSecond;
  if (f.load.speedBps) busyBps = std::min(busyBps, kBusyShareOfSpeed * static_cast<double>(*f.load.speedBps));
  std::vector<double> busyRtt, quietRtt, busyRate;
  for (const auto& t : f.timeline) {
    const auto& probe = toServer ? t.server : t.firstHop;
    if (!t.load || !probe || !probe->meanMs) continue;
    const double bps = 8.0 * static_cast<double>(t.load->bytesIn + t.load->bytesOut);
    if (bps >= busyBps) {
      busyRtt.push_back(*probe->meanMs);
      busyRate.push_back(bps);
    } else {
      quietRtt.push_back(*probe->meanMs);
    }
  }
  if (busyRtt.size() < static_cast<size_t>(kBusyMinSeconds) ||
      quietRtt.size() < static_cast<size_t>(kQuietMinSeconds))
    return;
  const double busy = medianOf(busyRtt), quiet = medianOf(quietRtt), rise = busy - quiet;
  if (rise < kBusyRiseMs) return;
  const std::string n = std::to_string(busyRtt.size());
  const std::string mbit = oneDecimal(medianOf(busyRate) / 1e6);
  const std::string rate = words::bitRate(static_cast<uint64_t>(std::llround(medianOf(busyRate))));
  const std::pair<std::string, std::string> where =
      toServer ? std::pair<std::string, std::string>{"遊戲伺服器", "the game server"}
               : std::pair<std::string, std::string>{"您的路由器（" + words::hop(1).zh + "）",
                                                     "your router (" + words::hop(1).en + ")"};
  add(out, FindingId::OtherTrafficSlowsGame,
      "這台電腦上的其他網路流量拖慢了遊戲：在網路忙碌的 " + n + " 秒內（約 " + rate + "），到" +
          where.first + "的來回時間比空閒時多了約 " + words::figure(rise) +
          " 毫秒（" + words::figure(busy) + " 毫秒，空閒時 " + words::figure(quiet) +
          " 毫秒）。同一網路上其他裝置的流量，本次測試看不到",
      "Other traffic on this computer slows the game: in the " + n + " busy seconds (about " +
          rate + ") the round trip to " + where.second + " was about " +
          words::figure(rise) + " ms longer than when the link was quiet (" +
          words::figure(busy) + " ms against " + words::figure(quiet) +
          " ms). Traffic of other devices on the same network is not visible to this run",
      {{F::BusySeconds, n},
       {F::QuietSeconds, std::to_string(quietRtt.size())},
       {F::BusyMbitPerS, mbit},
       {F::MeasuredTo, toServer ? "server" : "hop 1"},
       {F::BusyRttMs, words::figure(busy)},
       {F::QuietRttMs, words::figure(quiet)},
       {F::RiseMs, words::figure(rise)}});
}

namespace {

// The game's troubles: runs of seconds in which its connection froze, or re-sent or missed data.
std::vector<std::pair<int64_t, int64_t>> troubles(const std::vector<facts::TimelineSecond>& t) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const auto& s : t) {
    if (!s.gameFreeze && s.gameResent == 0 && s.gameMissing == 0) continue;
    if (!out.empty() && out.back().second + 1 == s.second) {
      out.back().second = s.second;
    } else {
      out.emplace_back(s.second, s.second);
    }
  }
  return out;
}

}  // namespace

void togetherRule(const Context& c, Findings& out) {
  const facts::RunFacts& f = c.f;
  const auto episodes = troubles(f.timeline);
  if (episodes.size() < static_cast<size_t>(kTogetherMinEpisodes)) return;
  // Probes of a hop near a trouble: sent, and lost.
  auto near = [&](std::pair<int64_t, int64_t> e,
                  std::optional<facts::ProbeSecond> facts::TimelineSecond::*hop) {
    std::pair<uint64_t, uint64_t> sentLost{0, 0};
    for (const auto& s : f.timeline) {
      if (s.second < e.first - kTogetherSlackSeconds || s.second > e.second + kTogetherSlackSeconds)
        continue;
      if (!(s.*hop)) continue;
      sentLost.first += (s.*hop)->sent;
      sentLost.second += (s.*hop)->sent - (s.*hop)->received;
    }
    return sentLost;
  };
  const size_t all = episodes.size();
  const std::string n = std::to_string(all);
  if (f.timelineLossTtl) {
    // The loss carries on from its hop to the server, so the server's probes witness it too.
    size_t together = 0;
    for (const auto& e : episodes) {
      together += near(e, &facts::TimelineSecond::lossHop).second +
                      near(e, &facts::TimelineSecond::server).second >
                  0;
    }
    if (static_cast<double>(together) < kTogetherShare * static_cast<double>(all)) return;
    const auto [zhHop, enHop] = hopWords(f.path, *f.timelineLossTtl);
    const std::string k = std::to_string(together);
    add(out, FindingId::GameTroubleWithPathLoss,
        together == all ? "遊戲連線卡住或重送資料 " + n + " 次，每次都發生在" + zhHop + "遺失封包的時候"
                        : "遊戲連線卡住或重送資料 " + n + " 次，其中 " + k + " 次發生在" + zhHop +
                              "遺失封包的時候",
        together == all ? "The game's connection froze or re-sent data " + n +
                              " times, each time while " + enHop + " was losing packets"
                        : "The game's connection froze or re-sent data " + n + " times, " + k +
                              " of them while " + enHop + " was losing packets",
        {{F::Troubles, n}, {F::WithPathLoss, k}, {F::Hop, std::to_string(*f.timelineLossTtl)}});
    return;
  }
  if (!f.path.targetAnswered) return;
  // Routers before the server losing what its few lost probes may hide: the path is not known
  // clean, so the trouble is not put on the server or this computer.
  if (f.path.reading.confidenceReason == path::ConfidenceReason::LossBeforeCleanTarget) return;
  // The path lost nothing around a trouble: the server's probes went out then and all came back.
  size_t clean = 0;
  for (const auto& e : episodes) {
    auto [sent, lost] = near(e, &facts::TimelineSecond::server);
    clean += sent > 0 && lost == 0;
  }
  if (static_cast<double>(clean) < kTogetherShare * static_cast<double>(all)) return;
  const std::string k = std::to_string(clean);
  add(out, FindingId::GameTroublePathClean,
      "遊戲連線卡住或重送資料 " + n + " 次，其中 " + k +
          " 次發生時到遊戲伺服器的路徑沒有遺失封包：問題較可能在遊戲伺服器或這台電腦上",
      "The game's connection froze or re-sent data " + n + " times, " + k +
          " of them while the path to the game server lost nothing: the trouble is more likely at "
          "the server or in this computer",
      {{F::Troubles, n}, {F::WithCleanPath, k}});
}

}  // namespace vopa::findings::detail
