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

// This computer's own traffic slowing the game: `seconds` busy seconds at `bps`, in which the
// round trip to `where` was `busy` against `quiet` when the line was quiet.
void addOtherTraffic(Findings& out, size_t seconds, double bps,
                     const std::pair<std::string, std::string>& where, double busy, double quiet,
                     std::vector<Figure> quietSeconds, const std::string& measuredTo,
                     std::vector<Span> when) {
  const double rise = busy - quiet;
  const std::string n = std::to_string(seconds);
  const std::string mbit = oneDecimal(bps / 1e6);
  const std::string rate = words::bitRate(static_cast<uint64_t>(std::llround(bps)));
  std::vector<Figure> figures = {{F::BusySeconds, n}};
  figures.insert(figures.end(), quietSeconds.begin(), quietSeconds.end());
  figures.insert(figures.end(), {{F::BusyMbitPerS, mbit},
                                 {F::MeasuredTo, measuredTo},
                                 {F::BusyRttMs, words::figure(busy)},
                                 {F::QuietRttMs, words::figure(quiet)},
                                 {F::RiseMs, words::figure(rise)}});
  add(out, FindingId::OtherTrafficSlowsGame, Severity::Problem,
      "這台電腦上的其他網路流量拖慢了遊戲：在網路忙碌的 " + n + " 秒內（約 " + rate + "），到" +
          where.first + "的來回時間比空閒時多了約 " + words::figure(rise) +
          " 毫秒（" + words::figure(busy) + " 毫秒，空閒時 " + words::figure(quiet) +
          " 毫秒）。同一網路上其他裝置的流量，本次測試看不到",
      "Other traffic on this computer slows the game: in the " + n + " busy seconds (about " +
          rate + ") the round trip to " + where.second + " was about " +
          words::figure(rise) + " ms longer than when the link was quiet (" +
          words::figure(busy) + " ms against " + words::figure(quiet) +
          " ms). Traffic of other devices on the same network is not visible to this run",
      std::move(figures), std::move(when));
}

}  // namespace

std::vector<Span> spansOf(const std::vector<int64_t>& seconds) {
  std::vector<Span> out;
  for (int64_t s : seconds) {
    if (!out.empty() && out.back().toSecond + 1 >= s) {
      out.back().toSecond = std::max(out.back().toSecond, s);
    } else {
      out.push_back({s, s});
    }
  }
  return out;
}

std::vector<Span> freezeSpans(const facts::RunFacts& f) {
  std::vector<int64_t> seconds;
  for (const auto& t : f.timeline)
    if (t.gameFreeze) seconds.push_back(t.second);
  return spansOf(seconds);
}

Finding* raised(Findings& out, FindingId id) {
  for (Finding& x : out)
    if (x.id == id) return &x;
  return nullptr;
}

double busyBitsPerSecond(const facts::RunFacts& f) {
  double busyBps = kBusyBitsPerSecond;
  if (f.load.speedBps) busyBps = std::min(busyBps, kBusyShareOfSpeed * static_cast<double>(*f.load.speedBps));
  return busyBps;
}

std::optional<double> loadBitsPerSecond(const facts::TimelineSecond& t) {
  if (!t.load) return std::nullopt;
  return 8.0 * static_cast<double>(t.load->bytesIn + t.load->bytesOut);
}

void busyLinkRule(const Context& c, Findings& out) {
  const facts::RunFacts& f = c.f;
  // The round trip to the server when it answered, else to hop 1, the home router.
  const bool toServer = f.path.targetAnswered;
  const double busyBps = busyBitsPerSecond(f);
  std::vector<double> busyRtt, quietRtt, busyRate;
  std::vector<int64_t> busySeconds;
  for (const auto& t : f.timeline) {
    const auto& probe = toServer ? t.server : t.firstHop;
    const std::optional<double> bps = loadBitsPerSecond(t);
    if (!bps || !probe || !probe->meanMs) continue;
    if (*bps >= busyBps) {
      busyRtt.push_back(*probe->meanMs);
      busyRate.push_back(*bps);
      busySeconds.push_back(t.second);
    } else {
      quietRtt.push_back(*probe->meanMs);
    }
  }
  if (busyRtt.size() < static_cast<size_t>(kBusyMinSeconds) ||
      quietRtt.size() < static_cast<size_t>(kQuietMinSeconds))
    return;
  const double busy = medianOf(busyRtt), quiet = medianOf(quietRtt);
  if (busy - quiet < kBusyRiseMs) return;
  addOtherTraffic(out, busyRtt.size(), medianOf(busyRate),
                  toServer ? std::pair<std::string, std::string>{"遊戲伺服器", "the game server"}
                           : std::pair<std::string, std::string>{"您的路由器（" + words::hop(1).zh + "）",
                                                                 "your router (" + words::hop(1).en + ")"},
                  busy, quiet,
                  {{F::QuietSeconds, std::to_string(quietRtt.size())}},
                  toServer ? "server" : "hop 1", spansOf(busySeconds));
}

// Rises of the round trip over a hop's quiet seconds, each put where its queue most likely is:
// filled by this computer's own traffic, by another device on the home line, or further on, in
// the provider's network or the game's data centre.
void riseRule(const Context& c, Findings& out) {
  const facts::RunFacts& f = c.f;
  const path::PathReading& r = c.reading;
  if (r.rises.empty() || !f.path.error.empty()) return;
  const double busyBps = busyBitsPerSecond(f);
  // The home line ends at the first provider hop: the access link between the home router and
  // the provider is the slowest of the path, where a queue fills first.
  std::optional<int> firstProvider;
  for (const path::HopOwner& o : r.owners) {
    if (o.owner == path::LossPlace::Provider) {
      firstProvider = o.ttl;
      break;
    }
  }
  struct Class {
    FindingId id;
    std::vector<const path::PathReading::Rise*> rises;
    std::vector<double> rates;  // this computer's traffic in their seconds, where read
  };
  std::vector<Class> classes;
  auto into = [&](FindingId id) -> Class& {
    for (Class& k : classes)
      if (k.id == id) return k;
    return classes.emplace_back(Class{id, {}, {}});
  };
  for (const auto& rise : r.rises) {
    size_t read = 0, busy = 0;
    std::vector<double> rates;
    for (const auto& t : f.timeline) {
      if (t.second < rise.fromSecond || t.second > rise.toSecond) continue;
      if (const auto bps = loadBitsPerSecond(t)) {
        ++read;
        busy += *bps >= busyBps;
        rates.push_back(*bps);
      }
    }
    const path::LossPlace owner = ownerOf(r, rise.fromTtl);
    const bool homeLine = owner == path::LossPlace::OwnNetwork ||
                          (owner == path::LossPlace::Provider && rise.fromTtl == firstProvider);
    std::optional<FindingId> id;
    if (homeLine && read > 0 && 2 * busy > read) {
      // Most of its seconds this computer itself filled the line.
      id = FindingId::OtherTrafficSlowsGame;
    } else if (homeLine && rise.fromTtl >= 2 && read > 0 && static_cast<double>(busy) <= kRiseQuietBusyShare * static_cast<double>(read)) {
      id = FindingId::LineBusyOtherDevice;
    } else if (owner == path::LossPlace::Provider && !homeLine) {
      id = FindingId::ProviderCongestion;
    } else if (owner == path::LossPlace::NearServer) {
      id = FindingId::DataCentreCongestion;
    }
    if (!id) continue;
    Class& k = into(*id);
    k.rises.push_back(&rise);
    k.rates.insert(k.rates.end(), rates.begin(), rates.end());
  }
  for (const Class& k : classes) {
    // The rise worded is the highest; the figures count them all.
    const path::PathReading::Rise* top = k.rises.front();
    int64_t seconds = 0;
    bool problem = false;
    std::vector<Span> when;
    for (const auto* x : k.rises) {
      if (x->meanMs - x->quietMs > top->meanMs - top->quietMs) top = x;
      const int64_t length = x->toSecond - x->fromSecond + 1;
      seconds += length;
      problem = problem || (x->meanMs - x->quietMs >= kRiseProblemMs && length >= kRiseProblemSeconds);
      when.push_back({x->fromSecond, x->toSecond});
    }
    std::sort(when.begin(), when.end(),
              [](const Span& a, const Span& b) { return a.fromSecond < b.fromSecond; });
    const auto [hopZh, hopEn] = hopWords(f.path, top->fromTtl);
    if (k.id == FindingId::OtherTrafficSlowsGame) {
      if (Finding* x = raised(out, k.id)) {
        // The busy line already said so over the whole window: these are its times too.
        std::vector<int64_t> all;
        for (const Span& s : x->when)
          for (int64_t i = s.fromSecond; i <= s.toSecond; ++i) all.push_back(i);
        for (const Span& s : when)
          for (int64_t i = s.fromSecond; i <= s.toSecond; ++i) all.push_back(i);
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        x->when = spansOf(all);
        continue;
      }
      addOtherTraffic(out, static_cast<size_t>(seconds), k.rates.empty() ? 0 : medianOf(k.rates),
                      {hopZh, hopEn}, top->meanMs, top->quietMs, {},
                      "hop " + std::to_string(top->fromTtl), when);
      continue;
    }
    const std::string quiet = words::figure(top->quietMs), mean = words::figure(top->meanMs),
                      peak = words::figure(top->peakMs);
    const std::string length = std::to_string(top->toSecond - top->fromSecond + 1);
    const std::string n = std::to_string(seconds), stretches = std::to_string(k.rises.size());
    const auto [fromZh, fromEn] = fromHopWords(f.path, top->fromTtl);
    std::string rose = fromZh + "，來回時間由平常的 " + quiet + " 毫秒升到平均 " + mean +
                       " 毫秒（最高 " + peak + " 毫秒），持續 " + length + " 秒";
    std::string roseEn = fromEn + " the round trip rose from its quiet " + quiet +
                         " ms to " + mean + " ms on average (at most " + peak + " ms) for " +
                         length + " s";
    if (k.rises.size() > 1) {
      rose += "（共 " + stretches + " 次，" + n + " 秒）";
      roseEn += " (" + stretches + " times, " + n + " s in all)";
    }
    std::string zh, en;
    if (k.id == FindingId::LineBusyOtherDevice) {
      zh = "家中對外的線路被佔滿，最可能是家裡的其他裝置在大量下載或上傳：這台電腦自己的流量不大，" +
           words::hop(1).zh + "也沒有變化，但" + rose;
      en = "The home line is full, most likely another device at home downloading or uploading: "
           "this computer's own traffic was low and " + words::hop(1).en +
           " stayed as it was, but " + roseEn;
    } else if (k.id == FindingId::ProviderCongestion) {
      zh = "網路業者的網路壅塞：" + rose + "，之前的躍點沒有變化";
      en = "Your internet provider's network is congested: " + roseEn +
           ", while the hops before it stayed as they were";
    } else {
      zh = "遊戲伺服器附近的網路壅塞：" + rose + "，之前的躍點沒有變化";
      en = "The network near the game server is congested: " + roseEn +
           ", while the hops before it stayed as they were";
    }
    add(out, k.id, problem ? Severity::Problem : Severity::Notice, zh, en,
        {{F::Hop, toText(top->fromTtl)},
         {F::Address, path::hopAddress(f.path, top->fromTtl)},
         {F::QuietMs, quiet},
         {F::MeanMs, mean},
         {F::PeakMs, peak},
         {F::Seconds, n},
         {F::Stretches, stretches}},
        when);
  }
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
  // One trouble says nothing about where troubles fall, except a freeze on a clean path (below).
  const bool one = episodes.size() == 1;
  if (episodes.empty()) return;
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
    if (all < static_cast<size_t>(kTogetherMinEpisodes)) return;
    // The loss carries on from its hop to the server, so the server's probes witness it too.
    std::vector<Span> when;
    for (const auto& e : episodes) {
      if (near(e, &facts::TimelineSecond::lossHop).second +
              near(e, &facts::TimelineSecond::server).second >
          0)
        when.push_back({e.first, e.second});
    }
    const size_t together = when.size();
    if (static_cast<double>(together) < kTogetherShare * static_cast<double>(all)) return;
    const auto [zhHop, enHop] = hopWords(f.path, *f.timelineLossTtl);
    const std::string k = std::to_string(together);
    add(out, FindingId::GameTroubleWithPathLoss, Severity::Notice,
        together == all ? "遊戲連線卡住或重送資料 " + n + " 次，每次都發生在" + zhHop + "遺失封包的時候"
                        : "遊戲連線卡住或重送資料 " + n + " 次，其中 " + k + " 次發生在" + zhHop +
                              "遺失封包的時候",
        together == all ? "The game's connection froze or re-sent data " + n +
                              " times, each time while " + enHop + " was losing packets"
                        : "The game's connection froze or re-sent data " + n + " times, " + k +
                              " of them while " + enHop + " was losing packets",
        {{F::Troubles, n}, {F::WithPathLoss, k}, {F::Hop, std::to_string(*f.timelineLossTtl)}},
        when);
    return;
  }
  if (!f.path.targetAnswered || c.reading.place != path::LossPlace::Clean) return;
  // Routers before the server losing what its few lost probes may hide: the path is not known
  // clean, so the trouble is not put on the server or this computer.
  if (c.reading.confidenceReason == path::ConfidenceReason::LossBeforeCleanTarget) return;
  // A single trouble counts when it is a freeze: the game stopped, and the path carried on.
  if (one) {
    const auto& e = episodes.front();
    const bool froze = std::any_of(f.timeline.begin(), f.timeline.end(), [&](const auto& s) {
      return s.gameFreeze && s.second >= e.first && s.second <= e.second;
    });
    if (!froze) return;
  } else if (all < static_cast<size_t>(kTogetherMinEpisodes)) {
    return;
  }
  // The path lost nothing around a trouble: the server's probes went out then and all came back.
  std::vector<Span> when;
  for (const auto& e : episodes) {
    auto [sent, lost] = near(e, &facts::TimelineSecond::server);
    if (sent > 0 && lost == 0) when.push_back({e.first, e.second});
  }
  const size_t clean = when.size();
  if (clean == 0 || static_cast<double>(clean) < kTogetherShare * static_cast<double>(all)) return;
  const std::string k = std::to_string(clean);
  add(out, FindingId::GameTroublePathClean, Severity::Notice,
      one ? "遊戲連線卡住了 1 次，當時到遊戲伺服器的路徑沒有遺失封包：問題較可能在遊戲伺服器或這台電腦上"
          : "遊戲連線卡住或重送資料 " + n + " 次，其中 " + k +
                " 次發生時到遊戲伺服器的路徑沒有遺失封包：問題較可能在遊戲伺服器或這台電腦上",
      one ? "The game's connection froze once, while the path to the game server lost nothing: the "
            "trouble is more likely at the server or in this computer"
          : "The game's connection froze or re-sent data " + n + " times, " + k +
                " of them while the path to the game server lost nothing: the trouble is more "
                "likely at the server or in this computer",
      {{F::Troubles, n}, {F::WithCleanPath, k}}, when);
}

}  // namespace vopa::findings::detail
