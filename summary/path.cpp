#include <cmath>

#include "path/reading.h"
#include "platform/text.h"
#include "summary/sections.h"

namespace vopa::summary::detail {

namespace {

ordered_json rttJson(const path::RttFacts& r) {
  return {{"best_ms", orNull(r.bestMs)},
          {"mean_ms", orNull(r.meanMs)},
          {"worst_ms", orNull(r.worstMs)},
          {"stdev_ms", orNull(r.stdDevMs)},
          {"last_ms", orNull(r.lastMs)}};
}

ordered_json intOrNull(const std::optional<int>& v) { return v ? ordered_json(*v) : ordered_json(); }

std::string percent(double v) {
  std::string s = oneDecimal(v);
  if (endsWith(s, ".0")) s.resize(s.size() - 2);
  return s + "%";
}

// The hop's first address, or "*" for a hop that never answered.
std::string hopAddress(const path::PathFacts& p, int ttl) {
  for (const auto& h : p.hops) {
    if (h.ttl == ttl && !h.addresses.empty()) return h.addresses.front().address;
  }
  return "*";
}

}  // namespace

ordered_json pathJson(const facts::RunFacts& f) {
  const path::PathFacts& p = f.path;
  if (p.target.empty()) {
    return {{"target", nullptr},
            {"error", textOrNull(!f.pathTargetError.empty() ? f.pathTargetError : p.error)}};
  }
  ordered_json hops = ordered_json::array();
  for (const auto& h : p.hops) {
    ordered_json addresses = ordered_json::array();
    for (const auto& a : h.addresses) {
      addresses.push_back({{"address", a.address}, {"answers", a.answers}});
    }
    ordered_json hop = {{"hop", h.ttl},
                        {"addresses", addresses},
                        {"sent", h.sent},
                        {"received", h.received},
                        {"loss_percent", orNull(h.lossPct, 1)},
                        {"is_target", h.isTarget}};
    hop.update(rttJson(h.rtt));
    hops.push_back(hop);
  }
  path::PathReading r = path::readPath(p);
  ordered_json target = {{"answered", p.targetAnswered},
                         {"sent", p.targetSent},
                         {"received", p.targetReceived},
                         {"loss_percent", orNull(p.targetLossPct, 1)}};
  target.update(rttJson(p.targetRtt));
  return {
      {"target", p.target},
      {"error", textOrNull(p.error)},
      {"watched_seconds", orNull(p.watchedSeconds)},
      {"destination", target},
      {"hops", hops},
      {"reading",
       {{"loss_starts", path::toText(r.place)},
        {"loss_from_hop", intOrNull(r.lossFromTtl)},
        {"rate_limited_hops", r.rateLimitedTtls},
        {"silent_hops", r.silentTtls},
        {"latency_jump_hop", intOrNull(r.latencyJumpTtl)},
        {"latency_jump_ms", orNull(r.latencyJumpMs)}}},
      {"mtu",
       {{"outcome", path::toText(p.mtu.outcome)},
        {"largest_bytes", intOrNull(p.mtu.largestBytes)},
        {"smallest_lost_bytes", intOrNull(p.mtu.smallestLostBytes)},
        {"reported_by", textOrNull(p.mtu.reportedBy)},
        {"reported_mtu", intOrNull(p.mtu.reportedMtu)},
        {"probes", p.mtu.probes},
        {"error", textOrNull(p.mtu.error)}}},
  };
}

void pathLines(const facts::RunFacts& f, std::vector<std::string>& lines) {
  const path::PathFacts& p = f.path;
  if (p.target.empty() || !p.error.empty()) {
    std::string why = visibleText(!f.pathTargetError.empty() ? f.pathTargetError : p.error, 120);
    lines.push_back("路徑：未能監測（" + why + "）");
    lines.push_back("Path: not watched (" + why + ")");
    return;
  }
  path::PathReading r = path::readPath(p);
  size_t hops = p.hops.size();
  switch (r.place) {
    case path::LossPlace::NotWatched:
      lines.push_back("路徑：沒有量到任何結果");
      lines.push_back("Path: nothing was measured");
      break;
    case path::LossPlace::TargetSilent:
      lines.push_back(format("路徑：已見 %d 跳，伺服器不回應 ping，無法判斷遺失位置", hops));
      lines.push_back(format(
          "Path: %d hops seen; the server does not answer echo requests, so loss cannot be placed",
          hops));
      break;
    case path::LossPlace::Clean: {
      std::string rtt = p.targetRtt.meanMs ? oneDecimal(*p.targetRtt.meanMs) : "-";
      lines.push_back(format("路徑：%d 跳，無遺失，到伺服器 %s 毫秒", hops, rtt));
      lines.push_back(format("Path: %d %s, no loss, %s ms to the server", hops,
                             hops == 1 ? "hop" : "hops", rtt));
      break;
    }
    case path::LossPlace::OwnNetwork:
    case path::LossPlace::Provider:
    case path::LossPlace::NearServer: {
      int from = r.lossFromTtl.value_or(1);
      std::string loss = percent(r.targetLossPct.value_or(0));
      std::string address = hopAddress(p, from);
      const char* zh = r.place == path::LossPlace::OwnNetwork ? "你的網路"
                       : r.place == path::LossPlace::Provider ? "網路供應商"
                                                              : "遊戲伺服器附近";
      const char* en = r.place == path::LossPlace::OwnNetwork ? "your own network"
                       : r.place == path::LossPlace::Provider ? "your provider"
                                                              : "near the game server";
      lines.push_back(format("路徑：第 %d 跳 (%s) 起遺失 %s (%s)", from, address, loss, zh));
      lines.push_back(
          format("Path: %s loss from hop %d (%s) onward (%s)", loss, from, address, en));
      break;
    }
  }
  const path::MtuFacts& m = p.mtu;
  if (m.largestBytes && *m.largestBytes < 1500) {
    bool hole = m.outcome == path::MtuOutcome::BlackHole;
    lines.push_back(format("到伺服器的最大封包：%d 位元組%s", *m.largestBytes,
                           hole ? "（更大的封包無聲消失）" : "（更大的需要分段）"));
    lines.push_back(format("Largest packet to the server: %d bytes%s", *m.largestBytes,
                           hole ? " (black hole above)" : " (larger ones need fragmenting)"));
  }
}

}  // namespace vopa::summary::detail
