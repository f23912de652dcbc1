// Reading the hop-by-hop figures: where loss on the way to the server starts, which routers only
// limit their own answers, which never answer, and where the round trip rises for good.
#pragma once

#include "path/facts.h"

namespace vopa::path {

// Where loss starts: the hops from the start on lose at least this share (percent) and this part
// of the target's share (heavy loss at the server is not read as starting with a trickle earlier
// that few probes cannot rule out), the hops before it at most kLossPct. The start is the
// likeliest under those, and it is sure when it makes the counts at least kSureRatio times as
// likely as the next likeliest start does, likely from kLikelyRatio, and otherwise the reading
// cannot tell.
inline constexpr double kStretchPct = 5.0;
inline constexpr double kStretchShareOfTarget = 0.25;
inline constexpr double kSureRatio = 300.0;
inline constexpr double kLikelyRatio = 40.0;
// A hop losing more than the target's share times this, plus kLossPct, limits its own answers:
// traffic through it cannot lose more than the target's. (With 10% at the target, from 17%.)
inline constexpr double kOwnLimitFactor = 1.5;
// ... and only when the difference from the target's share is this many standard errors (of two
// shares, pooled); so too for loss that grows again further on. At thirty probes a hop, two hops
// of one 50% stretch differ by the factor alone in one run of twenty, and a hop of the stretch
// taken for a limiting one moves where the loss is shown. At 3, one run in about seven hundred
// (simulated); a router answering ten probes a minute of sixty stands some six errors clear.
inline constexpr double kPlainErrors = 3.0;
// Loss grows again where the hops from there on lose at least this many points more than the
// stretch before them did on average, and at least this share more: at about 120 probes a hop one
// hop's share wanders by 3 points around 10%, so a rise of 5 is rarely chance.
inline constexpr double kLossGrowthPoints = 5.0;
inline constexpr double kLossGrowthShare = 0.4;
// Hops in a row that repeat a cycle of routers are a routing loop, not chance, when they go at
// least twice round the cycle and number at least this many: two routers alternating four times,
// three routers repeating six hops. A packet on a 30-hop path can circle through at most this
// many routers and still show the cycle twice.
inline constexpr size_t kLoopHops = 4;
// The path is dark for a stretch of at least kDarkSeconds seconds in a row in which every
// answering hop lost every probe, at least kDarkProbes probes in all, and only where the share
// those hops lost in the other seconds makes such a stretch less likely than kDarkChance over
// the window. Simulated over 120 seconds at one probe a hop a second, with 2 to 6 answering hops
// and independent loss of 10% to 70% on the player's own link, a stretch is found by chance in at
// most three runs of a thousand (none at 10%).
inline constexpr int64_t kDarkSeconds = 2;
inline constexpr uint64_t kDarkProbes = 8;
inline constexpr double kDarkChance = 1e-3;
inline constexpr size_t kLoopMaxRouters = 8;
// A private hop (10/8, 172.16/12) right after the player's whose best round trip is at most this
// much above hop 1's is hardly further away than the home router: a second router at home adds a
// fraction of a millisecond, where the provider's first router is behind the access line (DSL,
// cable and mobile add several milliseconds, fibre one or more).
inline constexpr double kHomeHopMs = 1.0;
// A rise of the mean round trip by at least this much that every later hop keeps is a jump.
inline constexpr double kLatencyJumpMs = 30.0;

// Reads the facts of a watched path; pure.
PathReading readPath(const PathFacts& facts);

}  // namespace vopa::path
