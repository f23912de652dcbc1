// Reading the hop-by-hop figures: where loss on the way to the server starts, which routers only
// limit their own answers, which never answer, and where the round trip rises for good.
#pragma once

#include "path/facts.h"

namespace vopa::path {

// A hop whose share of loss is below the share of the hops after it divided by this does not share
// their loss.
inline constexpr double kLossShareCarried = 3.0;
// A rise of the mean round trip by at least this much that every later hop keeps is a jump.
inline constexpr double kLatencyJumpMs = 30.0;

// Reads the facts of a watched path; pure.
PathReading readPath(const PathFacts& facts);

}  // namespace vopa::path
