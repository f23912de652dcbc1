// Seeded runs of the labs' lossy paths, to measure how often the path reading places the start of
// loss wrongly: a home router, a carrier-grade NAT hop, two provider routers, the data centre's
// router and the game server, with loss on one link or two, a router that drops most of its own
// answers and one that never answers. Deterministic: the same seed gives the same run on every
// build (the draws are the generator's own bits, no library distribution).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "path/facts.h"

namespace vopa::path::sim {

inline constexpr int kHops = 6;  // the server is hop 6
// The labs' addressing along that path: the home router, the carrier-grade NAT, two provider
// routers, the data centre's router and the server.
inline constexpr const char* kAddresses[kHops] = {"192.168.1.1",  "100.64.0.1",  "198.51.100.1",
                                                  "198.51.100.2", "203.0.113.1", "203.0.113.10"};

struct Case {
  std::string kind;  // "one link", "two links", "rate-limited router", "silent router", "clean"
  std::vector<double> linkLoss = std::vector<double>(kHops, 0.0);  // [i]: the link into hop i+1
  int limitedTtl = 0;  // a router dropping kLimitedDrop of its own answers (forwarding all)
  int silentTtl = 0;   // a router that never answers
};
inline constexpr double kLimitedDrop = 0.7;

// Every case of the labs' kinds, loss of 5, 10, 15 and 20% on every link in turn.
std::vector<Case> labCases();
// One run of `probes` probes a hop.
PathFacts simulate(const Case& c, int probes, uint64_t seed);
// Where a right reading puts the loss's start: the hop after the last answering hop without it
// (neither silent nor limiting); empty for a clean path.
std::optional<int> expectedFrom(const Case& c);

struct Tally {
  int runs = 0;
  int wrong = 0;        // start (or clean) read wrongly, whatever the confidence
  int wrongSure = 0;    // ... and said sure
  int wrongLikely = 0;  // ... and said likely
  int cannotTell = 0;   // said cannot tell (right or wrong)
  double misplacedPct() const { return runs ? 100.0 * (wrongSure + wrongLikely) / runs : 0; }
  double wrongPct() const { return runs ? 100.0 * wrong / runs : 0; }
  double cannotTellPct() const { return runs ? 100.0 * cannotTell / runs : 0; }
};
// Runs every case of `kind` (empty: every kind) whose links lose `share` (0: any) `seeds` times
// from seed `firstSeed` on.
Tally tally(const std::string& kind, double share, int probes, int seeds, uint64_t firstSeed = 1);

}  // namespace vopa::path::sim
