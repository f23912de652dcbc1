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
// The path is dark from a hop on for a stretch of at least kDarkSeconds seconds in a row in which
// that hop and every answering hop after it lost every probe while a hop before it answered (from
// hop 1: every hop), at least kDarkProbes probes in all, and only where the shares those hops lost
// in the other seconds make such a stretch less likely than kDarkChance over the window (every
// second it could start in, every hop it could start from). Simulated over 120 seconds at one
// probe a hop a second, with 2 to 6 answering hops and independent loss of 10% to 70% on the
// player's own link, a stretch is found by chance in at most two runs of a thousand (none at
// 10%). Over the seeded runs of tests/support/episode_sim (six hops, a few ms of noise, a spike in
// a hundred answers, 5-20% loss on one link; 2,000 runs a case at 30, 72 and 120 probes a hop) an
// outage is found on a clean path in none, and one of 5 s from hop 1 or from hop 3 is missed or
// misplaced in at most 0.05%.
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

// A hop's round trip has risen in a second whose mean stands at least kRiseMs above the hop's quiet
// round trip and at least kRiseFactor times it, for kRiseSeconds such seconds or more (up to
// kRiseLostSeconds in a row without an answer among them do not end the stretch: a queue that
// overflows drops packets, and at 20% loss two lost seconds in a row come every minute). 50 ms more
// is what a player of a fast game feels as late hits; twice the quiet figure keeps a far server's
// own swings (a 200 ms path wandering by 60 ms) from reading as a queue, while a home line's queue
// filling (a few ms rising to 150-400) is far beyond both. Three seconds: a lone spike, or two, is
// no queue. The quiet round trip is the lower quartile (kRiseQuietQuantile) of the hop's per-second
// means, from at least kRiseQuietSeconds of them: it stays in the quiet seconds while a rise covers
// under three quarters of the window, and it is above the few seconds that were quicker by chance;
// a round trip high all window long is its own quiet figure, so a long path is no rise. Over the
// seeded runs (see above) a rise is read on a clean path in at most 0.05%, and one of 150-400 ms
// for 40 s (15 s at 30 probes) from hop 2 or hop 4 is missed or misplaced in at most 0.2%.
inline constexpr double kRiseMs = 50.0;
inline constexpr double kRiseFactor = 2.0;
inline constexpr int kRiseSeconds = 3;
inline constexpr int64_t kRiseLostSeconds = 5;
inline constexpr double kRiseQuietQuantile = 0.25;
inline constexpr size_t kRiseQuietSeconds = 10;
// A hop's round trip varies (jitter) where its packet-to-packet variation (RttFacts::jitterMs) is
// at least kJitterMs and steady: in at least kJitterSteadyShare of its answered seconds it changed
// by kJitterMs or more from the second before. A game smooths over a frame or so of variation
// (its buffer of 16-33 ms); packets 10 ms apart on average means many 20-30 ms apart, which a
// player feels as rubber-banding. A few ms of noise changes by 10 ms in about one second of fifty,
// and a lone spike makes two changes: neither is steady. The stretches of the seconds it varied
// most are the varied seconds at most two seconds apart, kJitterStretchSeconds long or more. Over
// the seeded runs (see above) jitter is read where none was planted in at most 0.05%, and a link
// adding 40 +- 30 ms into hop 3 or hop 5 is missed or misplaced in none.
inline constexpr double kJitterMs = 10.0;
inline constexpr double kJitterSteadyShare = 0.25;
inline constexpr int64_t kJitterStretchSeconds = 3;

// Reads the facts of a watched path; pure.
PathReading readPath(const PathFacts& facts);

}  // namespace vopa::path
