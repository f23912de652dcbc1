// Seeded runs of the path watch's seconds, to measure how often the reading finds an outage, a
// rise of the round trip or jitter where there is none, and misses or misplaces one that is there:
// six hops (a home router, a carrier-grade NAT hop, two provider routers, the data centre's router
// and the game server) probed once a second, with a few ms of noise on every answer, a spike now
// and then and independent loss on one link. Deterministic: the same seed gives the same run on
// every build (the draws are the generator's own bits, no library distribution).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "path/facts.h"

namespace vopa::path::sim {

// A watched path of `hops` hops (the last the target) over `seconds` seconds, one probe a hop a
// second, from `rtt(hop, second)`: the probe's round trip, empty when it was lost. Every figure
// the watch keeps is filled: the hop's counts, its round trips (jitter too) and its seconds.
using RoundTrip = std::function<std::optional<double>(int ttl, int64_t second)>;
PathFacts timedPath(int hops, int64_t seconds, const RoundTrip& rtt);

enum class Planted { None, Outage, Rise, Jitter };

struct EpisodeCase {
  Planted planted = Planted::None;
  int fromTtl = 0;  // where the planted episode starts (1: the whole path)
};

// One run of `probes` seconds: loss of 5-20% on one link (either may be none), noise and spikes,
// and the planted episode: an outage of 5 s, a rise of 150-400 ms for 40 s (half the window when
// that is shorter) or a link adding 40 +- 30 ms to every packet, somewhere in the window's middle.
struct EpisodeRun {
  PathFacts facts;
  int64_t fromSecond = 0, toSecond = 0;  // the planted episode's seconds
};
EpisodeRun simulateEpisode(const EpisodeCase& c, int probes, uint64_t seed);

struct EpisodeTally {
  int runs = 0;
  int falseOutage = 0, falseRise = 0, falseJitter = 0;  // read where none was planted
  int wrong = 0;  // the planted one missed, misplaced, or read at other seconds
  double pct(int n) const { return runs ? 100.0 * n / runs : 0; }
};
// `runs` runs of the case from seed `firstSeed` on. A planted episode is read right when it is
// read from its hop at its seconds (an outage within a second of them, a rise within two; a rise
// split by lost seconds may be read as two, each from its hop), and no other episode of its kind
// is read; episodes of the other kinds, where none was planted, are counted false.
EpisodeTally tallyEpisodes(const EpisodeCase& c, int probes, int runs, uint64_t firstSeed = 1);

}  // namespace vopa::path::sim
