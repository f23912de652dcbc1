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
};

struct AddressCount {
  std::string address;  // dotted decimal
  uint64_t answers = 0;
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
  std::optional<double> lossPct;  // 100 * (sent - received) / sent; empty when nothing was sent
  RttFacts rtt;
  bool isTarget = false;  // the target itself answered at this hop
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

struct PathFacts {
  std::string target;  // dotted decimal
  std::string error;   // why the path could not be watched; empty when it was
  double watchedSeconds = 0;  // from start to the end of watching
  bool targetAnswered = false;  // at least one echo reply came from the target
  // The hops in order of time-to-live up to the target (or up to the last hop that ever
  // answered when the target never did). A hop that never answered has sent > 0, received 0.
  std::vector<HopFacts> hops;
  // The target's own figures: those of its hop, when it answered.
  uint64_t targetSent = 0, targetReceived = 0;
  std::optional<double> targetLossPct;
  RttFacts targetRtt;
  MtuFacts mtu;
};

}  // namespace vopa::path
