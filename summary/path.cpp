/*
 * Presents the hop-by-hop watch of the route to the server. pathJson writes the counts per hop and
 * per second together with what the reading concluded from them, and pathLines says the result in
 * a single pair of closing lines or leaves it to a finding. Those findings go through
 * Closing::explain, which skips what has been shown, so the diagnosis lines must be added before
 * pathLines runs.
 */
#include <cmath>

#include "platform/text.h"
#include "summary/sections.h"
#include "words/words.h"

namespace vopa::summary::detail {

namespace {

ordered_json rttJson(const path::RttFacts& r) {
  return {{"best_ms", orNull(r.bestMs)},   {"mean_ms", orNull(r.meanMs)},
          {"worst_ms", orNull(r.worstMs)}, {"stdev_ms", orNull(r.stdDevMs)},
          {"last_ms", orNull(r.lastMs)},   {"jitter_ms", orNull(r.jitterMs)}};
}

// Wraps a plain number so that orNull rounds it to one decimal: 12.34 becomes 12.3.
ordered_json tenths(double v) { return orNull(std::optional<double>(v), 1); }

ordered_json intOrNull(const std::optional<int>& v) { return v ? ordered_json(*v) : ordered_json(); }

}  // namespace

ordered_json pathJson(const facts::RunFacts& f) {
  const path::PathFacts& p = f.path;
  // Without a target nothing was watched, and the object shrinks to these two keys. The error from
  // choosing the target goes first, since it explains why the watch had none.
  if (p.target.empty()) {
    return {{"target", nullptr},
            {"error", textOrNull(!f.pathTargetError.empty() ? f.pathTargetError : p.error)}};
  }
  const path::PathReading& r = p.reading;
  ordered_json hops = ordered_json::array();
  // Counted by index because the owners are a parallel list matched by position; it may be shorter
  // than the hops.
  for (size_t i = 0; i < p.hops.size(); ++i) {
    const path::HopFacts& h = p.hops[i];
    ordered_json addresses = ordered_json::array();
    for (const auto& a : h.addresses) {
      addresses.push_back({{"address", a.address}, {"answers", a.answers}});
    }
    ordered_json hop = {{"hop", h.ttl},
                        {"addresses", addresses},
                        {"sent", h.sent},
                        {"received", h.received},
                        {"late", h.late},
                        {"loss_percent", orNull(h.lossPct, 1)},
                        {"is_target", h.isTarget}};
    // Merges the round-trip figures flat into the hop, not as a nested object; the destination
    // below gets the same keys in the same way.
    hop.update(rttJson(h.rtt));
    // Second by second, so any stretch's figures follow from these as the whole window's do.
    ordered_json seconds = ordered_json::array();
    for (const path::HopSecond& s : h.seconds) {
      // Jitter is kept as a sum with its count so that seconds can be joined correctly: 6.0 over 3
      // and 4.0 over 1 give 10.0 over 4, or 2.5, where averaging the two seconds' means would give
      // 3.0.
      seconds.push_back({{"second", s.second},
                         {"sent", s.sent},
                         {"received", s.received},
                         {"mean_ms", orNull(s.meanMs, 1)},
                         {"min_ms", orNull(s.minMs, 1)},
                         {"max_ms", orNull(s.maxMs, 1)},
                         {"last_ms", orNull(s.lastMs, 1)},
                         {"stdev_ms", orNull(s.stdDevMs, 1)},
                         {"jitter_sum_ms", tenths(s.jitterSumMs)},
                         {"jitter_count", s.jitterCount}});
    }
    // Whose network the hop is in, as read, and what decided it.
    if (i < r.owners.size() && r.owners[i].owner != path::LossPlace::NotWatched) {
      hop["owner"] = path::toText(r.owners[i].owner);
      hop["owner_by"] = path::toText(r.owners[i].by);
    } else {
      // Both keys are kept as null so that the hops have the same shape whether or not an owner is
      // known.
      hop["owner"] = nullptr;
      hop["owner_by"] = nullptr;
    }
    hop["seconds"] = seconds;
    hops.push_back(hop);
  }
  // Seconds in which the path stopped answering from a hop on, left out of every share of loss.
  ordered_json dark = ordered_json::array();
  for (const auto& d : r.dark) {
    dark.push_back({{"from_second", d.fromSecond},
                    {"to_second", d.toSecond},
                    {"probes", d.probes},
                    {"from_hop", d.fromTtl}});
  }
  // Seconds in which the round trip from a hop on rose well above that hop's quiet seconds.
  ordered_json rises = ordered_json::array();
  for (const auto& x : r.rises) {
    rises.push_back({{"from_hop", x.fromTtl},
                     {"from_second", x.fromSecond},
                     {"to_second", x.toSecond},
                     {"quiet_ms", tenths(x.quietMs)},
                     {"mean_ms", tenths(x.meanMs)},
                     {"peak_ms", tenths(x.peakMs)}});
  }
  // Where the round trip starts to vary from packet to packet, and when it varied most.
  ordered_json jitter;
  // Remains null when the reading found no hop at which the variation starts; otherwise before_ms
  // gives the figure to compare jitter_ms with.
  if (r.jitter) {
    ordered_json stretches = ordered_json::array();
    for (const auto& [from, to] : r.jitter->stretches)
      stretches.push_back({{"from_second", from}, {"to_second", to}});
    jitter = {{"from_hop", r.jitter->fromTtl},
              {"jitter_ms", tenths(r.jitter->jitterMs)},
              {"before_ms", tenths(r.jitter->beforeMs)},
              {"stretches", stretches}};
  }
  // The destination has counts of its own, separate from the hop list, so it can be reported even
  // when no hop is marked as the target.
  ordered_json target = {{"answered", p.targetAnswered},
                         {"sent", p.targetSent},
                         {"received", p.targetReceived},
                         {"loss_percent", orNull(p.targetLossPct, 1)}};
  target.update(rttJson(p.targetRtt));
  // In the reading, "by" and "loss_grows_in" are written only together with the hop they describe,
  // because their enums hold some value even when no such hop was found. The hop numbers are plain
  // integers or null and are not rounded.
  return {
      {"target", p.target},
      {"error", textOrNull(p.error)},
      {"watched_seconds", orNull(p.watchedSeconds)},
      {"probes_sent", p.probesSent},
      {"destination", target},
      // Probes that never left this computer: for want of a route (with the seconds they were
      // due), or refused or given up by the system itself. Neither sent nor lost in the hops.
      {"no_route_probes", p.noRouteProbes},
      {"no_route_from_second", orNull(p.noRouteFromSecond)},
      {"no_route_to_second", orNull(p.noRouteToSecond)},
      {"unsent_probes", p.unsentProbes},
      {"unsent_reason", textOrNull(p.unsentReason)},
      {"hops", hops},
      {"reading",
       {{"loss_starts", path::toText(r.place)},
        {"loss_from_hop", intOrNull(r.lossFromTtl)},
        {"rate_limited_hops", r.rateLimitedTtls},
        {"silent_hops", r.silentTtls},
        {"latency_jump_hop", intOrNull(r.latencyJumpTtl)},
        {"latency_jump_ms", orNull(r.latencyJumpMs)},
        {"by", r.lossFromTtl ? ordered_json(path::toText(r.by)) : ordered_json()},
        {"loss_after_hop", intOrNull(r.lossAfterTtl)},
        {"loss_shown_at_hop", intOrNull(r.lossShownAtTtl)},
        {"loss_grows_at_hop", intOrNull(r.lossGrowsAtTtl)},
        {"loss_grows_in",
         r.lossGrowsAtTtl ? ordered_json(path::toText(r.lossGrowsIn)) : ordered_json()},
        {"loop_from_hop", intOrNull(r.loopFromTtl)},
        {"loop_addresses", r.loopAddresses},
        {"dark", dark},
        {"rises", rises},
        {"jitter", jitter},
        // How firmly the counts place the start: a weak reading is said so, not guessed.
        {"confidence", path::toText(r.confidence)},
        {"confidence_reason", path::toText(r.confidenceReason)},
        {"other_loss_from_hop", intOrNull(r.otherFromTtl)}}},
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

void pathLines(const facts::RunFacts& f, Closing& out) {
  const path::PathFacts& p = f.path;
  // Stricter than pathJson: an error alone is enough to call the path not watched here, while the
  // document still writes the hops next to that error. Returning early also skips the MTU findings
  // at the end.
  if (p.target.empty() || !p.error.empty()) {
    std::string why = visibleWords(!f.pathTargetError.empty() ? f.pathTargetError : p.error, 120);
    out.add("路徑：未能監測（" + why + "）", "Path: not watched (" + why + ")");
    return;
  }
  size_t hops = p.hops.size();
  // Each outcome either adds its own pair or hands over to a finding that says it better, so the
  // player does not read the same fact twice.
  switch (p.reading.place) {
    case path::LossPlace::NotWatched:
      out.add("路徑：沒有量到任何結果", "Path: nothing was measured");
      break;
    case path::LossPlace::NothingAnswered:
      // The watch's finding says it.
      out.explain({FindingId::PathNoAnswer});
      break;
    case path::LossPlace::TargetSilent: {
      // The hops that did answer are still counted for the player, though without answers from the
      // server the loss cannot be placed.
      words::Text seen = words::hopCount(hops);
      words::Word silent = words::serverSilentToPing();
      out.add(format("路徑：已見 %s，%s，無法判斷遺失位置", seen.zh, silent.zh),
              format("Path: %s seen; %s, so loss cannot be placed", seen.en, silent.en));
      break;
    }
    case path::LossPlace::Clean: {
      // A missing mean shows as a dash in both languages, so the line keeps its form.
      words::Text seen = words::hopCount(hops);
      words::Text rtt =
          p.targetRtt.meanMs ? words::milliseconds(*p.targetRtt.meanMs) : words::Text{"-", "-"};
      out.add(format("路徑：%s，無遺失，到伺服器 %s", seen.zh, rtt.zh),
              format("Path: %s, no loss, %s to the server", seen.en, rtt.en));
      break;
    }
    // The four places share one list, and explain takes the first match in the order of the run's
    // findings, not in the order given here. If that finding has been shown already, nothing is
    // added and no later match is tried.
    case path::LossPlace::OwnNetwork:
    case path::LossPlace::Provider:
    case path::LossPlace::NearServer:
    case path::LossPlace::Unplaced:
      // Where the loss starts is the path finding's to say.
      out.explain({FindingId::PathLossOwnNetwork, FindingId::PathLossProvider,
                   FindingId::PathLossNearServer, FindingId::PathLossUnplaced});
      break;
  }
  // Follows the switch because a packet size problem is independent of where loss starts, so it
  // can accompany a path without loss. At most one of the two is added.
  out.explain({FindingId::MtuBlackHole, FindingId::MtuSmall});
}

}  // namespace vopa::summary::detail
