// What the hop-by-hop figures say: where loss on the way to the server starts, which routers only
// limit their own answers, which never answer, and where the round trip rises for good.
#pragma once

#include <optional>
#include <vector>

#include "path/facts.h"

namespace vopa::path {

// Below this share of lost probes a hop (or the target) counts as without loss: a probe or two in
// a hundred goes astray on any path.
inline constexpr double kLossPct = 2.0;
// A hop whose share of loss is below the share of the hops after it divided by this does not share
// their loss.
inline constexpr double kLossShareCarried = 3.0;
// A rise of the mean round trip by at least this much that every later hop keeps is a jump.
inline constexpr double kLatencyJumpMs = 30.0;

enum class LossPlace {
  NotWatched,   // the path could not be watched, or nothing was measured
  TargetSilent, // the target never answered an echo: loss cannot be placed
  Clean,        // the target answered and lost (almost) nothing
  OwnNetwork,   // the loss starts at hop 1, this computer's gateway
  Provider,     // it starts between hop 2 and the last two hops before the target
  NearServer,   // it starts within the last two hops before the target, or at the target
};
// "not watched", "target silent", "clean", "own network", "provider", "near server".
const char* toText(LossPlace place);

struct PathReading {
  LossPlace place = LossPlace::NotWatched;
  // With loss: the first hop of the stretch whose loss carries on to the target (just after the
  // last hop that lost nothing, so it may be a hop that never answers).
  std::optional<int> lossFromTtl;
  std::optional<double> targetLossPct;
  // Hops that lose answers while the hops after them do not: the router limits the rate of its
  // own answers, which is no loss of traffic passing through it.
  std::vector<int> rateLimitedTtls;
  std::vector<int> silentTtls;  // hops that never answered (the target's excluded)
  // The first hop from which the mean round trip stays at least kLatencyJumpMs above that of the
  // answering hop before it, and the smallest such rise.
  std::optional<int> latencyJumpTtl;
  std::optional<double> latencyJumpMs;
};

// Reads the facts of a watched path; pure.
PathReading readPath(const PathFacts& facts);

}  // namespace vopa::path
