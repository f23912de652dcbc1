#include "path/reading.h"

#include <algorithm>

namespace vopa::path {

const char* toText(LossPlace place) {
  switch (place) {
    case LossPlace::NotWatched:
      return "not watched";
    case LossPlace::TargetSilent:
      return "target silent";
    case LossPlace::Clean:
      return "clean";
    case LossPlace::OwnNetwork:
      return "own network";
    case LossPlace::Provider:
      return "provider";
    case LossPlace::NearServer:
      return "near server";
  }
  return "not watched";
}

std::string hopAddress(const PathFacts& facts, int ttl) {
  for (const auto& h : facts.hops) {
    if (h.ttl == ttl && !h.addresses.empty()) return h.addresses.front().address;
  }
  return "*";
}

namespace {

bool silent(const HopFacts& h) { return h.received == 0; }

void findLatencyJump(const std::vector<HopFacts>& hops, PathReading& reading) {
  std::vector<const HopFacts*> timed;
  for (const HopFacts& h : hops)
    if (h.rtt.meanMs) timed.push_back(&h);
  for (size_t k = 1; k < timed.size(); ++k) {
    double base = *timed[k - 1]->rtt.meanMs;
    double rise = *timed[k]->rtt.meanMs - base;
    for (size_t j = k + 1; j < timed.size(); ++j) rise = std::min(rise, *timed[j]->rtt.meanMs - base);
    if (rise >= kLatencyJumpMs) {
      reading.latencyJumpTtl = timed[k]->ttl;
      reading.latencyJumpMs = rise;
      return;
    }
  }
}

}  // namespace

PathReading readPath(const PathFacts& facts) {
  PathReading reading;
  if (!facts.error.empty() || facts.hops.empty()) return reading;
  const std::vector<HopFacts>& hops = facts.hops;
  for (const HopFacts& h : hops)
    if (silent(h) && !h.isTarget) reading.silentTtls.push_back(h.ttl);
  findLatencyJump(hops, reading);
  if (!facts.targetAnswered || !facts.targetLossPct) {
    reading.place = LossPlace::TargetSilent;
    return reading;
  }
  const double targetLoss = *facts.targetLossPct;
  reading.targetLossPct = targetLoss;
  const int targetTtl = hops.back().ttl;
  // Loss that traffic really suffers shows at every hop from where it starts to the target. A
  // hop sees about one probe a second, so the hops of one lossy stretch differ by several points
  // by chance alone: a hop shares the loss unless it lost (almost) nothing, or less than a third
  // of the share of the hops after it taken together. (In simulated runs at 10% loss over 120
  // probes, half the target's share alone as the line misplaced 7 to 9 in a hundred; this rule,
  // 1 to 3.)
  int lossFrom = 0;
  if (targetLoss >= kLossPct) {
    lossFrom = 1;
    uint64_t laterSent = hops.back().sent;
    uint64_t laterLost = laterSent - std::min(laterSent, hops.back().received);
    for (size_t i = hops.size() - 1; i-- > 0;) {
      const HopFacts& h = hops[i];
      if (silent(h)) continue;
      const double later = 100.0 * static_cast<double>(laterLost) / static_cast<double>(laterSent);
      const double loss = h.lossPct.value_or(0);
      if (loss < kLossPct || loss < later / kLossShareCarried) {
        lossFrom = h.ttl + 1;
        break;
      }
      laterSent += h.sent;
      laterLost += h.sent - std::min(h.sent, h.received);
    }
  }
  for (const HopFacts& h : hops) {
    if (h.isTarget || silent(h) || (lossFrom > 0 && h.ttl >= lossFrom)) continue;
    if (h.lossPct.value_or(0) >= kLossPct) reading.rateLimitedTtls.push_back(h.ttl);
  }
  if (lossFrom == 0) {
    reading.place = LossPlace::Clean;
  } else {
    reading.lossFromTtl = lossFrom;
    if (lossFrom == 1) {
      reading.place = LossPlace::OwnNetwork;
    } else if (lossFrom >= targetTtl - 2) {
      reading.place = LossPlace::NearServer;
    } else {
      reading.place = LossPlace::Provider;
    }
  }
  return reading;
}

}  // namespace vopa::path
