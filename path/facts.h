// What watching the path to the game server found, as plain facts for the run's summary: every
// hop's answers over the window, the target's own figures and the path MTU.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vopa::path {

// Round-trip times in milliseconds over the answers counted; all empty without any answer,
// the standard deviation (population) too.
struct RttFacts {
  std::optional<double> bestMs, meanMs, worstMs, stdDevMs, lastMs;
  // The mean absolute difference between the round trips of answers in a row: how much the
  // round trip varies from one packet to the next (a game feels it as lag); empty with fewer
  // than two answers.
  std::optional<double> jitterMs{};
};

struct AddressCount {
  std::string address;  // dotted decimal
  uint64_t answers = 0;
};

// One hop's probes sent in one second of the window (PathSchedule::bucket), counted from the
// window's start, and the round trips of those answered (every answer is timed, so `received`
// counts them): enough that any stretch of seconds gives the same figures as RttFacts gives the
// whole window. The mean, smallest, largest, last (in the order the answers came) and standard
// deviation (population) of the second's answers are empty without one. The jitter's parts: the
// sum and the count of the differences between answers in a row whose later answer is one of
// this second's, so a stretch's jitter is its seconds' sums over their counts.
struct HopSecond {
  int64_t second = 0;
  uint64_t sent = 0, received = 0;
  std::optional<double> meanMs, maxMs;
  std::optional<double> minMs{}, lastMs{}, stdDevMs{};
  double jitterSumMs = 0;
  uint64_t jitterCount = 0;
};

// One hop: the probes sent with one time-to-live.
struct HopFacts {
  int ttl = 0;
  // Every address that answered for this hop, in order of first answer (a hop with several
  // routers behind one another's load balancing has several).
  std::vector<AddressCount> addresses;
  uint64_t sent = 0;      // probes whose outcome is known (cut-off ones are not counted)
  uint64_t received = 0;  // of those, the answered ones (time exceeded, reply, unreachable)
  uint64_t unreachable = 0;  // answers saying the target cannot be reached
  // Of the answered, those that came after the probe's limit but within its late limit (2 and
  // 10 seconds): an answer all the same, its round trip counted in rtt.
  uint64_t late = 0;
  std::optional<double> lossPct;  // 100 * (sent - received) / sent; empty when nothing was sent
  RttFacts rtt;
  bool isTarget = false;  // the target itself answered at this hop
  // Second by second, in order: the seconds in which a probe of this hop was sent.
  std::vector<HopSecond> seconds;
};

// How the path MTU probe ended.
enum class MtuOutcome {
  NotProbed,        // the window ended or was stopped first, or no prober could be opened
  NoAnswer,         // not even the smallest size reached the target (it may ignore echoes)
  Full,             // the largest size tried (1500 bytes) reached the target
  FragNeeded,       // larger packets were answered with "fragmentation needed"
  BlackHole,        // larger packets vanished without an answer
};
// "not probed", "no answer", "full", "fragmentation needed", "black hole".
const char* toText(MtuOutcome outcome);

struct MtuFacts {
  MtuOutcome outcome = MtuOutcome::NotProbed;
  // The largest IP packet (bytes, headers included) with don't-fragment that reached the target;
  // empty unless one did.
  std::optional<int> largestBytes;
  std::optional<int> smallestLostBytes;  // the smallest size that did not reach it, if any
  std::string reportedBy;                // the router that said "fragmentation needed", if any
  std::optional<int> reportedMtu;        // the MTU it named, if it named one
  int probes = 0;                        // echoes sent for this
  std::string error;                     // why it was not probed, if it was not
};

// Below this share of lost probes a hop (or the target) counts as without loss: a probe or two in
// a hundred goes astray on any path.
inline constexpr double kLossPct = 2.0;

enum class LossPlace {
  NotWatched,   // the path could not be watched, or nothing was measured
  NothingAnswered,  // the watch sent its probes, and no hop nor the target answered any of them
  TargetSilent, // the target never answered an echo: loss cannot be placed
  Clean,        // the target answered and lost (almost) nothing
  OwnNetwork,   // the loss starts in the player's own network (hop 1 and home routers after it)
  Provider,     // it starts in the internet provider's network
  NearServer,   // it starts in the game's data centre, or at the server
  Unplaced,     // it starts somewhere between two answering hops of different owners, with only
                // routers that never answer between them: the figures cannot say whose it is
};
// "not watched", "nothing answered", "target silent", "clean", "own network", "provider",
// "near server", "unplaced".
const char* toText(LossPlace place);

// What decided whose a hop is: its address (a home range, carrier-grade NAT, the server's /24, a
// public address on the way), or only its position on the path (hop 1, the last hop before the
// server, the hops between) where the address says nothing. A private hop in a range providers
// use too (10/8, 172.16/12) right after the player's is a second home router by what shows it:
// the route's gateway in its network, a later hop facing the player's public address, or a
// round trip hardly longer than hop 1's.
enum class OwnerEvidence { None, Address, Position, Gateway, PublicAddress, Distance };
// "none", "address", "position", "gateway", "public address", "distance".
const char* toText(OwnerEvidence by);

// Whose network a hop is in, as read, and what decided it.
struct HopOwner {
  int ttl = 0;
  LossPlace owner = LossPlace::NotWatched;  // OwnNetwork, Provider or NearServer; NotWatched for
                                            // a hop that never answered
  OwnerEvidence by = OwnerEvidence::None;
};

// How firmly the probe counts put the loss's start (or the path's being clean) where the reading
// says: sure, likely, or cannot tell, when another start fits the counts nearly as well.
enum class Confidence { Sure, Likely, CannotTell };
// "sure", "likely", "cannot tell".
const char* toText(Confidence confidence);
// Why the reading is no surer: the counts leave no doubt; another start (otherFromTtl; empty: a
// clean path, where loss was read) fits nearly as well; hops lose probes on a path whose target
// loses (almost) none; nothing to place.
enum class ConfidenceReason { Plain, CloseStart, LossBeforeCleanTarget, NothingToPlace };
// "plain", "close start", "loss before clean target", "nothing to place".
const char* toText(ConfidenceReason reason);

// What the hop-by-hop figures say: where loss on the way to the server starts, which routers only
// limit their own answers, which never answer, and where the round trip rises for good.
struct PathReading {
  LossPlace place = LossPlace::NotWatched;
  // With loss: the first hop of the stretch whose loss carries on to the target (just after the
  // last hop that lost nothing, so it may be a hop that never answers).
  std::optional<int> lossFromTtl;
  // With loss: the last answering hop without it and the first answering hop with it (the target
  // when none before it answers); the loss starts on the way between them.
  std::optional<int> lossAfterTtl, lossShownAtTtl;
  OwnerEvidence by = OwnerEvidence::None;  // what placed the loss
  // How firmly the counts place the start (or show the path clean), why, and the start that fits
  // them next best where that is what leaves the doubt.
  Confidence confidence = Confidence::Sure;
  ConfidenceReason confidenceReason = ConfidenceReason::Plain;
  std::optional<int> otherFromTtl;
  // Where the loss clearly grows again further on (a second place losing packets), if it does,
  // and whose that hop is.
  std::optional<int> lossGrowsAtTtl;
  LossPlace lossGrowsIn = LossPlace::NotWatched;
  std::optional<double> targetLossPct;
  // Hops that lose answers while the hops after them do not: the router limits the rate of its
  // own answers, which is no loss of traffic passing through it.
  std::vector<int> rateLimitedTtls;
  std::vector<int> silentTtls;  // hops that never answered (the target's excluded)
  std::vector<HopOwner> owners;  // every hop's owner as read, in hop order
  // A routing loop: from this hop on the answers repeat the same cycle of routers, so the packets
  // circle and never reach the target; the cycle's addresses in the order they answered.
  std::optional<int> loopFromTtl;
  std::vector<std::string> loopAddresses;
  // The first hop from which the mean round trip stays well above that of the answering hop
  // before it, and the smallest such rise.
  std::optional<int> latencyJumpTtl;
  std::optional<double> latencyJumpMs;
  // Stretches of seconds (first and last, of the hops' per-second figures) in which every hop
  // that answers at all from some hop on lost every probe while a hop before it answered: the
  // path went dark from there on, which independent loss on one link does not do. The probes of
  // those hops in those seconds (and the half-dark second either side) are left out of every
  // share of loss above, so a cut reads as a cut and not as steady loss from its hop.
  struct Dark {
    int64_t fromSecond = 0, toSecond = 0;
    uint64_t probes = 0;  // the probes lost in it, every hop together
    // The first hop from which every answering hop lost everything in those seconds, while the
    // hops before it answered (1: the whole path went dark); as with lossFromTtl, the hop just
    // after the last answering hop before them, so it may be one that never answers.
    int fromTtl = 1;
    bool operator==(const Dark&) const = default;
  };
  std::vector<Dark> dark;
  // Stretches of seconds in which the round trip from one hop on rose well above that hop's own
  // quiet seconds, while the hops before it stayed as they were: placed at the first hop that
  // rose. A queue filling somewhere does this; a long path does not.
  struct Rise {
    int fromTtl = 0;
    int64_t fromSecond = 0, toSecond = 0;
    double quietMs = 0;             // the hop's round trip in its quiet seconds (the baseline)
    double meanMs = 0, peakMs = 0;  // the hop's round trip in the stretch: on average, at most
    bool operator==(const Rise&) const = default;
  };
  std::vector<Rise> rises;
  // Where the round trip starts to vary from packet to packet more than a game hides, if it does:
  // the first hop from which every answering hop varies so (RttFacts::jitterMs, and steadily, not
  // by a lone spike), with the seconds in which it varied most, and the jitter of the hop before
  // it for contrast. Empty too where the hop before varies nearly as much: no place can be told
  // (the target's own jitter is in PathFacts::targetRtt all the same).
  struct Jitter {
    int fromTtl = 0;
    double jitterMs = 0;       // that hop's
    double beforeMs = 0;       // the answering hop before it (0 for hop 1, before which is none)
    std::vector<std::pair<int64_t, int64_t>> stretches;  // first and last second of each
    bool operator==(const Jitter&) const = default;
  };
  std::optional<Jitter> jitter;
};

struct PathFacts {
  std::string target;  // dotted decimal
  std::string error;   // why the path could not be watched; empty when it was
  double watchedSeconds = 0;  // from start to the end of watching
  bool targetAnswered = false;  // at least one echo reply came from the target
  // The hops in order of time-to-live up to the target (or up to the last hop that ever
  // answered when the target never did; hop 1 alone when nothing ever answered its probes). A hop
  // that never answered has sent > 0, received 0.
  std::vector<HopFacts> hops;
  // The probes whose outcome is known, of every time-to-live: also those of the hops beyond the
  // last that answered, which `hops` leaves out.
  uint64_t probesSent = 0;
  // The target's own figures: those of its hop, when it answered.
  uint64_t targetSent = 0, targetReceived = 0;
  std::optional<double> targetLossPct;
  RttFacts targetRtt;
  MtuFacts mtu;
  // Probes this computer could not send for want of a route to the target (its interface gone or
  // down), and the seconds of the window the first and the last of them were due. They are
  // neither sent nor lost in the hops' figures: nothing left the computer.
  uint64_t noRouteProbes = 0;
  std::optional<int64_t> noRouteFromSecond, noRouteToSecond;
  // Probes the system would not send or whose answer it could not wait for (its own limits),
  // with the first reason; neither sent nor lost either.
  uint64_t unsentProbes = 0;
  std::string unsentReason;
  // What the run knows of this computer's side, for whose the hops are: the route's gateway and
  // the public address the public-address service saw; empty when not known.
  std::string gateway, publicAddress;
  PathReading reading;  // read off the figures above when the watch ends
};

// The first address that answered for the hop, or "*" for a hop that never answered.
std::string hopAddress(const PathFacts& facts, int ttl);

}  // namespace vopa::path
