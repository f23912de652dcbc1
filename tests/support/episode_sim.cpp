/*
 * Builds the facts of a simulated network path second by second and measures how well readPath
 * finds an episode planted in them. One seeded generator drives a whole run: simulateEpisode draws
 * the run's settings from it, then hands timedPath a callback that draws each probe's fate from
 * the same generator. Because that state is shared, adding, removing or reordering a draw changes
 * the run every seed gives. tallyEpisodes repeats this over consecutive seeds and compares each
 * reading with the planted hop and seconds.
 */
#include "tests/support/episode_sim.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "path/reading.h"
#include "tests/support/placement_sim.h"

namespace vopa::path::sim {

namespace {

// The placement simulation's path, with its addresses.
constexpr int kEpisodeHops = kHops;
// Each hop's round trip without noise: the home router, then the access line's few ms and on.
const double kBaseMs[kEpisodeHops] = {0.5, 8, 10, 12, 20, 22};
// Picked with equal chance, so about one run in five has no random loss at all.
const double kShares[] = {0, 0.05, 0.10, 0.15, 0.20};
constexpr double kSpikeChance = 0.01;  // of an answer, 20-300 ms late

// 53 bits of the generator's own output: the same on every standard library.
double uniform(std::mt19937_64& g) { return static_cast<double>(g() >> 11) * 0x1.0p-53; }
double between(std::mt19937_64& g, double low, double high) {
  return low + (high - low) * uniform(g);
}

}  // namespace

// Needs at least one hop and one second: the loss divides by the probes sent, and the target's
// figures come from the last hop. The callback is asked for all seconds of hop 1, then all of hop
// 2, and so on, which fixes the order of a stateful callback's draws.
PathFacts timedPath(int hops, int64_t seconds, const RoundTrip& rtt) {
  PathFacts f;
  f.target = kAddresses[kEpisodeHops - 1];
  f.gateway = kAddresses[0];
  for (int t = 1; t <= hops; ++t) {
    HopFacts h;
    h.ttl = t;
    std::vector<double> answers;
    for (int64_t s = 0; s < seconds; ++s) {
      std::optional<double> ms = rtt(t, s);
      // With one probe a second, both round-trip values of the second are that probe's, and both
      // are empty when it was lost.
      h.seconds.push_back({s, 1, ms ? 1u : 0u, ms, ms});
      ++h.sent;
      if (ms) answers.push_back(*ms);
    }
    h.received = answers.size();
    h.lossPct = 100.0 * static_cast<double>(h.sent - h.received) / static_cast<double>(h.sent);
    if (!answers.empty()) {
      // Hops before the last cycle through the addresses ahead of the final one, so none of them
      // takes the target's. On a path of eight hops, hop 6 gets kAddresses[0] again.
      const std::string address = t == hops ? f.target : kAddresses[(t - 1) % (kEpisodeHops - 1)];
      h.addresses = {{address, h.received}};
      double sum = 0, changes = 0;
      for (size_t i = 0; i < answers.size(); ++i) {
        sum += answers[i];
        // Lost probes are skipped, so the change is taken between neighbouring answers even across
        // a gap. Answers of 10, 14 and 12 ms change by 4 and 2, a jitter of 3 ms.
        if (i > 0) changes += std::abs(answers[i] - answers[i - 1]);
      }
      const double mean = sum / static_cast<double>(answers.size());
      double squares = 0;
      for (double a : answers) squares += (a - mean) * (a - mean);
      h.rtt.bestMs = *std::min_element(answers.begin(), answers.end());
      h.rtt.worstMs = *std::max_element(answers.begin(), answers.end());
      h.rtt.meanMs = mean;
      h.rtt.stdDevMs = std::sqrt(squares / static_cast<double>(answers.size()));
      h.rtt.lastMs = answers.back();
      if (answers.size() > 1) h.rtt.jitterMs = changes / static_cast<double>(answers.size() - 1);
    }
    // A silent last hop is not marked as the target, and the path then keeps its sent and received
    // counts but gets no target loss or round trip below.
    h.isTarget = t == hops && h.received > 0;
    f.probesSent += h.sent;
    f.hops.push_back(h);
  }
  const HopFacts& last = f.hops.back();
  f.targetAnswered = last.isTarget;
  f.targetSent = last.sent;
  f.targetReceived = last.received;
  if (last.isTarget) {
    f.targetLossPct = last.lossPct;
    f.targetRtt = last.rtt;
  }
  return f;
}

EpisodeRun simulateEpisode(const EpisodeCase& c, int probes, uint64_t seed) {
  std::mt19937_64 g(seed);
  const int lossyLink = static_cast<int>(g() % kEpisodeHops);  // the link into hop lossyLink + 1
  const double share = kShares[g() % std::size(kShares)];
  const double noiseMs = between(g, 1, 4);
  EpisodeRun run;
  double outageFrom = 0;
  int64_t length = 0;
  if (c.planted == Planted::Outage) {
    // The outage starts at a fraction of a second, so it touches six whole seconds though each hop
    // loses five probes. From 100.4 the planted seconds are 100 to 105: hop 1 loses seconds 101 to
    // 105, while hop 6, probed later in each second, loses 100 to 104.
    outageFrom = between(g, 0.3, 0.6) * probes;
    run.fromSecond = static_cast<int64_t>(outageFrom);
    run.toSecond = static_cast<int64_t>(outageFrom + 5);
  } else if (c.planted == Planted::Rise) {
    length = std::min<int64_t>(40, probes / 2);
    // Centres the rise, then shifts it by -5 to +5 s. With 300 probes the length is 40 and the
    // start falls between 125 and 135; with 20 probes the length is 10 and the start between 0 and
    // 10, which still fits the window.
    run.fromSecond = (probes - length) / 2 - 5 + static_cast<int64_t>(g() % 11);
    run.toSecond = run.fromSecond + length - 1;
  }
  const bool planted = c.planted != Planted::None;
  run.facts = timedPath(kEpisodeHops, probes, [&](int ttl, int64_t s) -> std::optional<double> {
    // The hops' probes are spread evenly over the second, hop 1 at its start.
    const double sent = static_cast<double>(s) + (ttl - 1) / static_cast<double>(kEpisodeHops);
    const bool behind = planted && ttl >= c.fromTtl;
    // Loss on a link hits every hop beyond it: a lossyLink of 2 affects hops 3 to 6. Nearer hops
    // make no draw here, because the test stops at the first condition.
    if (ttl > lossyLink && uniform(g) < share) return std::nullopt;
    if (c.planted == Planted::Outage && behind && sent >= outageFrom && sent < outageFrom + 5)
      return std::nullopt;
    // Two draws added together make the noise cluster around noiseMs and stay between 0 and twice
    // that.
    double ms = kBaseMs[ttl - 1] + noiseMs * (uniform(g) + uniform(g));
    if (uniform(g) < kSpikeChance) ms += between(g, 20, 300);
    if (c.planted == Planted::Rise && behind && s >= run.fromSecond && s <= run.toSecond)
      ms += between(g, 150, 400);
    if (c.planted == Planted::Jitter && behind) ms += between(g, 10, 70);
    return ms;
  });
  return run;
}

EpisodeTally tallyEpisodes(const EpisodeCase& c, int probes, int runs, uint64_t firstSeed) {
  EpisodeTally t;
  for (int n = 0; n < runs; ++n) {
    const EpisodeRun run = simulateEpisode(c, probes, firstSeed + static_cast<uint64_t>(n));
    const PathReading r = readPath(run.facts);
    ++t.runs;
    // Stays true when nothing was planted, so such runs can only add to the false counts.
    bool right = true;
    switch (c.planted) {
      case Planted::Outage:
        // The dark stretch read must lie inside the planted seconds but may be shorter. A second
        // stretch makes the run wrong and is not counted as a false outage.
        right = r.dark.size() == 1 && r.dark[0].fromTtl == c.fromTtl &&
                r.dark[0].fromSecond >= run.fromSecond && r.dark[0].toSecond <= run.toSecond;
        break;
      case Planted::Rise:
        // all_of holds for an empty list, so a missed rise has to be ruled out first.
        right = !r.rises.empty() &&
                std::all_of(r.rises.begin(), r.rises.end(), [&](const PathReading::Rise& x) {
                  return x.fromTtl == c.fromTtl && x.fromSecond >= run.fromSecond - 2 &&
                         x.toSecond <= run.toSecond + 2;
                });
        break;
      case Planted::Jitter:
        right = r.jitter && r.jitter->fromTtl == c.fromTtl;
        break;
      case Planted::None:
        break;
    }
    if (!right) ++t.wrong;
    if (c.planted != Planted::Outage && !r.dark.empty()) ++t.falseOutage;
    if (c.planted != Planted::Rise && !r.rises.empty()) ++t.falseRise;
    // A queue's delay of 150-400 ms varies from packet to packet as much: jitter, rightly read.
    if (c.planted != Planted::Jitter && c.planted != Planted::Rise && r.jitter) ++t.falseJitter;
  }
  return t;
}

}  // namespace vopa::path::sim
