/*
 * Measures the path reading against cases whose answer is known. tally walks the cases from
 * labCases, has simulate turn each one into the facts of a probed path, passes those to readPath
 * and compares the result with expectedFrom. simulate and expectedFrom interpret the same Case
 * separately, so a new kind of router behaviour has to be added to both. Apart from the generator
 * inside each run there is no state.
 */
#include "tests/support/placement_sim.h"

#include <algorithm>
#include <random>

#include "path/reading.h"

namespace vopa::path::sim {

namespace {

// tally compares its share with these values by ==, so a caller has to pass the same literal, such
// as 0.15, and not a computed one.
const double kShares[] = {0.05, 0.10, 0.15, 0.20};

// Uses up one output of the generator per call. The value lies in [0, 1) and the comparison is
// strict, so p = 0 never hits and p = 1 always does.
bool draw(std::mt19937_64& g, double p) {
  // 53 bits of the generator's own output: the same on every standard library.
  return static_cast<double>(g() >> 11) * 0x1.0p-53 < p;
}

}  // namespace

std::vector<Case> labCases() {
  std::vector<Case> cases;
  for (double p : kShares) {
    for (int k = 0; k < kHops; ++k) {
      Case c{"one link"};
      c.linkLoss[k] = p;
      cases.push_back(c);
    }
    // Indices into linkLoss, counted from 0: {0, 2} loses on the links into hops 1 and 3.
    for (auto [a, b] : {std::pair{0, 2}, {1, 3}, {2, 4}, {0, 5}, {1, 2}}) {
      Case c{"two links"};
      c.linkLoss[a] = p;
      c.linkLoss[b] = p;
      cases.push_back(c);
    }
    for (int r : {2, 3, 4}) {
      for (int k = 0; k < kHops; ++k) {
        Case limited{"rate-limited router"};
        limited.linkLoss[k] = p;
        limited.limitedTtl = r;
        cases.push_back(limited);
        Case silent{"silent router"};
        silent.linkLoss[k] = p;
        silent.silentTtl = r;
        cases.push_back(silent);
      }
    }
  }
  cases.push_back(Case{"clean"});
  for (int r : {2, 3, 4}) {
    Case limited{"clean"};
    limited.limitedTtl = r;
    cases.push_back(limited);
    Case silent{"clean"};
    silent.silentTtl = r;
    cases.push_back(silent);
  }
  return cases;
}

PathFacts simulate(const Case& c, int probes, uint64_t seed) {
  std::mt19937_64 g(seed);
  PathFacts f;
  f.target = kAddresses[kHops - 1];
  f.gateway = kAddresses[0];
  for (int ttl = 1; ttl <= kHops; ++ttl) {
    HopFacts h;
    h.ttl = ttl;
    h.sent = static_cast<uint64_t>(probes);
    for (int n = 0; n < probes; ++n) {
      bool through = true;
      // The draw stands left of && so that each link uses one even after the probe is lost. Losses
      // compound: two links at 10% let 0.9 * 0.9 = 81% through.
      for (int k = 0; k < ttl; ++k) through = !draw(g, c.linkLoss[k]) && through;
      // Only answers to this hop's own TTL are dropped; probes for later hops pass the router
      // untouched.
      if (ttl == c.limitedTtl && draw(g, kLimitedDrop)) through = false;
      if (ttl == c.silentTtl) through = false;
      if (through) ++h.received;
    }
    // probes must be above 0, or this divides zero by zero.
    h.lossPct = 100.0 * static_cast<double>(h.sent - h.received) / static_cast<double>(h.sent);
    if (h.received > 0) {
      h.addresses.push_back({kAddresses[ttl - 1], h.received});
      h.rtt.bestMs = h.rtt.meanMs = 2.0 + 5.0 * ttl;
    }
    h.isTarget = ttl == kHops && h.received > 0;
    f.hops.push_back(h);
  }
  const HopFacts& t = f.hops.back();
  f.targetAnswered = t.isTarget;
  f.targetSent = t.sent;
  f.targetReceived = t.received;
  if (t.isTarget) f.targetLossPct = t.lossPct;
  f.probesSent = static_cast<uint64_t>(probes) * kHops;
  return f;
}

// Loss on the link into hop 4 gives first = 4. With hops 1 to 3 answering normally the result is
// 4; with hop 3 silent the last good hop is 2 and the result is 3.
std::optional<int> expectedFrom(const Case& c) {
  int first = 0;
  for (int k = 0; k < kHops && !first; ++k)
    if (c.linkLoss[k] > 0) first = k + 1;
  if (!first) return std::nullopt;
  int after = 0;
  for (int ttl = 1; ttl < first; ++ttl)
    if (ttl != c.silentTtl && ttl != c.limitedTtl) after = ttl;
  return after + 1;
}

Tally tally(const std::string& kind, double share, int probes, int seeds, uint64_t firstSeed) {
  Tally t;
  uint64_t seed = firstSeed;
  for (const Case& c : labCases()) {
    if (!kind.empty() && c.kind != kind) continue;
    // Both links of a pair lose the same share, so the maximum identifies it. Clean cases have a
    // maximum of 0 and drop out whenever a share is asked for.
    if (share > 0 && *std::max_element(c.linkLoss.begin(), c.linkLoss.end()) != share) continue;
    const std::optional<int> expected = expectedFrom(c);
    for (int s = 0; s < seeds; ++s) {
      // The seed advances with each run across the selected cases, so a different filter gives the
      // same case other seeds.
      PathReading r = readPath(simulate(c, probes, seed++));
      ++t.runs;
      // When loss is expected, a reading without a start counts as wrong; a clean case needs both
      // the Clean place and no start.
      const bool right =
          expected ? r.lossFromTtl == expected : r.place == LossPlace::Clean && !r.lossFromTtl;
      const Confidence said = r.confidence;
      if (said == Confidence::CannotTell) ++t.cannotTell;
      if (right) continue;
      ++t.wrong;
      if (said == Confidence::Sure) ++t.wrongSure;
      if (said == Confidence::Likely) ++t.wrongLikely;
    }
  }
  return t;
}

}  // namespace vopa::path::sim
