#include "path/reading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "platform/text.h"

namespace vopa::path {

const char* toText(LossPlace place) {
  switch (place) {
    case LossPlace::NotWatched:
      return "not watched";
    case LossPlace::NothingAnswered:
      return "nothing answered";
    case LossPlace::TargetSilent:
      return "target silent";
    case LossPlace::Clean:
      return "clean";
    case LossPlace::OwnNetwork:
      return "own network";
    case LossPlace::Provider:
      return "provider";
    case LossPlace::NearServer:
      return "near server";
    case LossPlace::Unplaced:
      return "unplaced";
  }
  return "not watched";
}

const char* toText(OwnerEvidence by) {
  switch (by) {
    case OwnerEvidence::Address:
      return "address";
    case OwnerEvidence::Position:
      return "position";
    case OwnerEvidence::Gateway:
      return "gateway";
    case OwnerEvidence::PublicAddress:
      return "public address";
    case OwnerEvidence::Distance:
      return "distance";
    case OwnerEvidence::None:
      break;
  }
  return "none";
}

const char* toText(Confidence confidence) {
  switch (confidence) {
    case Confidence::Sure:
      return "sure";
    case Confidence::Likely:
      return "likely";
    case Confidence::CannotTell:
      break;
  }
  return "cannot tell";
}

const char* toText(ConfidenceReason reason) {
  switch (reason) {
    case ConfidenceReason::Plain:
      return "plain";
    case ConfidenceReason::CloseStart:
      return "close start";
    case ConfidenceReason::LossBeforeCleanTarget:
      return "loss before clean target";
    case ConfidenceReason::NothingToPlace:
      break;
  }
  return "nothing to place";
}

std::string hopAddress(const PathFacts& facts, int ttl) {
  for (const auto& h : facts.hops) {
    if (h.ttl == ttl && !h.addresses.empty()) return h.addresses.front().address;
  }
  return "*";
}

namespace {

bool silent(const HopFacts& h) { return h.received == 0; }

void findLatencyJump(const std::vector<HopFacts>& hops, PathReading& reading) {
  std::vector<const HopFacts*> timed;
  for (const HopFacts& h : hops)
    if (h.rtt.meanMs) timed.push_back(&h);
  for (size_t k = 1; k < timed.size(); ++k) {
    double base = *timed[k - 1]->rtt.meanMs;
    double rise = *timed[k]->rtt.meanMs - base;
    for (size_t j = k + 1; j < timed.size(); ++j) rise = std::min(rise, *timed[j]->rtt.meanMs - base);
    if (rise >= kLatencyJumpMs) {
      reading.latencyJumpTtl = timed[k]->ttl;
      reading.latencyJumpMs = rise;
      return;
    }
  }
}

}  // namespace

namespace {

using Ipv4 = std::array<uint8_t, 4>;

// 192.168.0.0/16: what home routers number their networks from, and providers' routers hardly
// ever.
bool homeRange(const Ipv4& a) { return a[0] == 192 && a[1] == 168; }
// 10.0.0.0/8 and 172.16.0.0/12: private too, but providers number the routers inside their own
// networks from them as often as a home router its network.
bool sharedPrivateRange(const Ipv4& a) {
  return a[0] == 10 || (a[0] == 172 && (a[1] & 0xf0) == 16);
}
// 100.64.0.0/10: a provider's carrier-grade NAT.
bool sharedRange(const Ipv4& a) { return a[0] == 100 && (a[1] & 0xc0) == 64; }
bool samePrefix(const Ipv4& a, const Ipv4& b, int bytes) {
  return std::equal(a.begin(), a.begin() + bytes, b.begin());
}
std::optional<Ipv4> addressOf(const HopFacts& h) {
  if (h.addresses.empty()) return std::nullopt;
  return parseIpv4(h.addresses.front().address);
}

// What shows that the hop at `index`, answering from 10/8 or 172.16/12 after the player's hops
// before it, is a second home router rather than the provider's first: its network is the one
// the route's gateway is in (the same /16); the first public hop after it faces the player's
// public address (in its /24: the provider's edge, so everything before it is the player's); or
// it is hardly further than hop 1 (the best round trips within kHomeHopMs). None: the address
// alone says nothing of whose it is.
OwnerEvidence homeEvidence(const PathFacts& facts, size_t index) {
  const Ipv4 a = *addressOf(facts.hops[index]);
  std::optional<Ipv4> gateway = parseIpv4(facts.gateway);
  if (gateway && (homeRange(*gateway) || sharedPrivateRange(*gateway)) &&
      samePrefix(a, *gateway, 2)) {
    return OwnerEvidence::Gateway;
  }
  if (std::optional<Ipv4> pub = parseIpv4(facts.publicAddress);
      pub && !homeRange(*pub) && !sharedPrivateRange(*pub) && !sharedRange(*pub)) {
    // The first public hop after it decides.
    for (size_t k = index + 1; k < facts.hops.size() && !facts.hops[k].isTarget; ++k) {
      std::optional<Ipv4> later = addressOf(facts.hops[k]);
      if (!later || homeRange(*later) || sharedPrivateRange(*later)) continue;
      if (samePrefix(*later, *pub, 3)) return OwnerEvidence::PublicAddress;
      break;
    }
  }
  const std::optional<double>& first = facts.hops.front().rtt.bestMs;
  const std::optional<double>& here = facts.hops[index].rtt.bestMs;
  if (first && here && *here - *first <= kHomeHopMs) return OwnerEvidence::Distance;
  return OwnerEvidence::None;
}

// Whose network each hop is in. The address decides where it can: hop 1 and the home routers
// right after it are the player's (two of them: double NAT), a carrier-grade NAT hop and any other
// public address on the way are the provider's, and the server's own /24 is the game's data
// centre. A hop right after the player's in 10/8 or 172.16/12 is a second home router only where
// something beside its address shows it (homeEvidence). Where the address says nothing (a hop
// that never answers, or those private ranges beyond hop 1), the position does: the last hop
// before the server is taken for the data centre's, the others for the provider's.
std::vector<HopOwner> ownersOf(const PathFacts& facts) {
  std::optional<Ipv4> server = parseIpv4(facts.target);
  std::vector<HopOwner> owners;
  bool stillHome = true;  // every hop so far was the player's
  const int lastTtl = facts.hops.empty() ? 0 : facts.hops.back().ttl;
  const bool targetKnown = facts.targetAnswered;
  for (size_t i = 0; i < facts.hops.size(); ++i) {
    const HopFacts& h = facts.hops[i];
    HopOwner o{h.ttl, LossPlace::NotWatched, OwnerEvidence::None};
    std::optional<Ipv4> a = addressOf(h);
    const bool isPrivate = a && (homeRange(*a) || sharedPrivateRange(*a));
    OwnerEvidence home = OwnerEvidence::None;
    if (a && stillHome && h.ttl > 1 && !h.isTarget && sharedPrivateRange(*a))
      home = homeEvidence(facts, i);
    if (h.isTarget) {
      o = {h.ttl, LossPlace::NearServer, OwnerEvidence::Address};
    } else if (h.ttl == 1) {
      o = {h.ttl, LossPlace::OwnNetwork,
           isPrivate ? OwnerEvidence::Address : OwnerEvidence::Position};
    } else if (a && stillHome && homeRange(*a)) {
      o = {h.ttl, LossPlace::OwnNetwork, OwnerEvidence::Address};
    } else if (home != OwnerEvidence::None) {
      o = {h.ttl, LossPlace::OwnNetwork, home};
    } else if (a && server && samePrefix(*a, *server, 3)) {
      o = {h.ttl, LossPlace::NearServer, OwnerEvidence::Address};
    } else if (a && !isPrivate) {
      o = {h.ttl, LossPlace::Provider, OwnerEvidence::Address};
    } else {
      bool lastBeforeServer = targetKnown && h.ttl == lastTtl - 1;
      o = {h.ttl, lastBeforeServer ? LossPlace::NearServer : LossPlace::Provider,
           OwnerEvidence::Position};
    }
    if (h.received == 0 && !h.isTarget) o.by = OwnerEvidence::Position;
    stillHome = stillHome && o.owner == LossPlace::OwnNetwork;
    owners.push_back(o);
  }
  return owners;
}

double lossOf(const HopFacts& h) { return h.lossPct.value_or(0); }

// Packets that circle between routers until their time-to-live runs out: the last answering hops,
// one after another, repeat the same few addresses in the same order (a cycle of two to
// kLoopMaxRouters routers, each address once in it), at least twice round and at least kLoopHops
// hops. The shortest cycle that fits is the loop: a cycle of two also repeats every four hops.
void findLoop(const std::vector<HopFacts>& hops, PathReading& reading) {
  std::vector<const HopFacts*> answered;
  for (const HopFacts& h : hops)
    if (!h.addresses.empty()) answered.push_back(&h);
  auto addressOf = [&](size_t i) -> const std::string& {
    return answered[i]->addresses.front().address;
  };
  const size_t n = answered.size();
  // The run of consecutive hops that reaches the last answering one.
  size_t run = n == 0 ? 0 : 1;
  while (run < n && answered[n - run - 1]->ttl + 1 == answered[n - run]->ttl) ++run;
  for (size_t period = 2; period <= kLoopMaxRouters; ++period) {
    if (run < std::max(kLoopHops, 2 * period)) break;
    bool distinct = true;
    for (size_t i = n - period; i < n && distinct; ++i)
      for (size_t j = i + 1; j < n; ++j) distinct = distinct && addressOf(i) != addressOf(j);
    if (!distinct) continue;
    // How far back from the last hop the cycle repeats.
    size_t from = n - period;
    while (from > n - run && addressOf(from - 1) == addressOf(from - 1 + period)) --from;
    if (n - from < std::max(kLoopHops, 2 * period)) continue;
    reading.loopFromTtl = answered[from]->ttl;
    reading.loopAddresses.clear();
    for (size_t i = from; i < from + period; ++i) reading.loopAddresses.push_back(addressOf(i));
    return;
  }
}

struct Counts {
  double sent = 0, lost = 0;
  void add(const HopFacts& h) {
    sent += static_cast<double>(h.sent);
    lost += static_cast<double>(h.sent - std::min(h.received, h.sent));
  }
};

// Whether `more` loses a larger share than `less` by more than chance explains: the difference of
// the two shares is kPlainErrors standard errors or more (pooled).
bool plainlyMore(const Counts& more, const Counts& less) {
  if (more.sent <= 0 || less.sent <= 0) return false;
  const double pooled = (more.lost + less.lost) / (more.sent + less.sent);
  const double error = std::sqrt(pooled * (1 - pooled) * (1 / more.sent + 1 / less.sent));
  return error > 0 && more.lost / more.sent - less.lost / less.sent >= kPlainErrors * error;
}

Counts countsOf(const HopFacts& h) {
  Counts c;
  c.add(h);
  return c;
}

// A router that drops far more of the echoes aimed through it than the target does limits its
// own answers: traffic passing through it cannot lose more than the target's share. Far more is
// both a large factor and a difference the counts of probes make plain, not chance.
bool limitsItself(const HopFacts& h, const HopFacts& target) {
  const double loss = lossOf(h), targetLoss = lossOf(target);
  if (loss < kLossPct || loss <= targetLoss * kOwnLimitFactor + kLossPct) return false;
  return plainlyMore(countsOf(h), countsOf(target));
}

// A second place losing packets: from some answering hop after the start on, every answering hop
// (the target too) loses clearly more than every one before it in the stretch did on average, and
// the hops from there on together lose plainly more than those before them: with thirty probes a
// hop, one place's hops differ by the points alone in about one run of ten.
void findLossGrowth(const std::vector<HopFacts>& hops, int lossFrom, const HopFacts& target,
                    PathReading& reading) {
  std::vector<const HopFacts*> stretch;
  for (const HopFacts& h : hops) {
    if (h.ttl >= lossFrom && !silent(h) && (h.isTarget || !limitsItself(h, target))) {
      stretch.push_back(&h);
    }
  }
  double sum = 0;
  Counts before;
  for (size_t k = 1; k < stretch.size(); ++k) {
    sum += lossOf(*stretch[k - 1]);
    before.add(*stretch[k - 1]);
    const double mean = sum / static_cast<double>(k);
    double least = lossOf(*stretch[k]);
    Counts after;
    for (size_t j = k; j < stretch.size(); ++j) {
      least = std::min(least, lossOf(*stretch[j]));
      after.add(*stretch[j]);
    }
    if (least >= mean + std::max(kLossGrowthPoints, mean * kLossGrowthShare) &&
        plainlyMore(after, before)) {
      reading.lossGrowsAtTtl = stretch[k]->ttl;
      reading.lossGrowsIn = reading.owners[stretch[k]->ttl - 1].owner;
      return;
    }
  }
}

// The log-likelihood of `c`'s count of lost probes at a share of `share`.
double logLikelihood(const Counts& c, double share) {
  double ll = 0;
  if (c.lost > 0) ll += c.lost * std::log(std::max(share, 1e-9));
  if (c.sent > c.lost) ll += (c.sent - c.lost) * std::log(std::max(1 - share, 1e-9));
  return ll;
}

// The log-likelihood of the hops from `from` on losing shares that never fall from hop to hop
// and are at least `floor`, at the likeliest such shares: the pooled shares of adjacent hops that
// would fall (pooling adjacent violators), each raised to the floor.
double stretchLikelihood(const std::vector<Counts>& counts, size_t from, double floor) {
  std::vector<Counts> blocks;
  std::vector<size_t> members;
  for (size_t i = from; i < counts.size(); ++i) {
    blocks.push_back(counts[i]);
    members.push_back(1);
    while (blocks.size() > 1) {
      const Counts& b = blocks.back();
      const Counts& a = blocks[blocks.size() - 2];
      if (a.lost * b.sent <= b.lost * a.sent) break;  // a's share is at most b's
      Counts merged = a;
      merged.sent += b.sent;
      merged.lost += b.lost;
      size_t n = members.back() + members[members.size() - 2];
      blocks.pop_back();
      members.pop_back();
      blocks.back() = merged;
      members.back() = n;
    }
  }
  double ll = 0;
  size_t i = from;
  for (size_t b = 0; b < blocks.size(); ++b) {
    const double share = std::max(floor, blocks[b].sent > 0 ? blocks[b].lost / blocks[b].sent : 0);
    for (size_t k = 0; k < members[b]; ++k, ++i) ll += logLikelihood(counts[i], share);
  }
  return ll;
}

struct Start {
  size_t index = 0;  // the first hop (of those read) of the lossy stretch; their count: clean
  std::optional<size_t> runnerUp;   // the next likeliest start
  double margin = 0;                // how much likelier the best is: the log of the ratio
};

// The start of the lossy stretch among the hops read (the target last) under which their counts
// are likeliest: the hops before it at their own shares up to kLossPct, those from it on never
// falling and at least kStretchPct (and kStretchShareOfTarget of the target's). With `clean`
// (the target lost less than kLossPct) the path is read clean, every hop before no start; either
// way the runner-up is the likeliest other reading, clean included.
Start likeliestStart(const std::vector<Counts>& counts, bool clean) {
  const Counts& target = counts.back();
  const double floor = std::max(kStretchPct / 100, kStretchShareOfTarget * target.lost /
                                                       std::max(target.sent, 1.0));
  // [s]: the stretch starting at hop s; [size]: no stretch at all, the path clean.
  std::vector<double> ll(counts.size() + 1, 0);
  double before = 0;
  for (size_t s = 0; s <= counts.size(); ++s) {
    ll[s] = before;
    if (s == counts.size()) break;
    ll[s] += stretchLikelihood(counts, s, floor);
    const Counts& c = counts[s];
    const double own = c.sent > 0 ? c.lost / c.sent : 0;
    before += logLikelihood(c, std::min(own, kLossPct / 100));
  }
  Start best;
  if (clean) {
    best.index = counts.size();
  } else {
    for (size_t s = 1; s < counts.size(); ++s)
      if (ll[s] > ll[best.index]) best.index = s;
  }
  for (size_t s = 0; s < ll.size(); ++s) {
    if (s == best.index) continue;
    if (!best.runnerUp || ll[s] > ll[*best.runnerUp]) best.runnerUp = s;
  }
  if (best.runnerUp) best.margin = ll[best.index] - ll[*best.runnerUp];
  return best;
}

Confidence confidenceOf(double margin) {
  if (margin >= std::log(kSureRatio)) return Confidence::Sure;
  if (margin >= std::log(kLikelyRatio)) return Confidence::Likely;
  return Confidence::CannotTell;
}

}  // namespace

static PathReading readCounts(const PathFacts& facts) {
  PathReading reading;
  // Until the counts show a start or a clean path, there is nothing to be sure of.
  reading.confidence = Confidence::CannotTell;
  reading.confidenceReason = ConfidenceReason::NothingToPlace;
  if (!facts.error.empty() || facts.hops.empty()) return reading;
  const std::vector<HopFacts>& hops = facts.hops;
  for (const HopFacts& h : hops)
    if (silent(h) && !h.isTarget) reading.silentTtls.push_back(h.ttl);
  findLatencyJump(hops, reading);
  reading.owners = ownersOf(facts);
  if (std::all_of(hops.begin(), hops.end(), silent)) {
    // The watch ran and heard nothing: neither a router nor the server said a word.
    reading.place = LossPlace::NothingAnswered;
    return reading;
  }
  if (!facts.targetAnswered || !facts.targetLossPct) {
    reading.place = LossPlace::TargetSilent;
    findLoop(hops, reading);
    return reading;
  }
  const double targetLoss = *facts.targetLossPct;
  reading.targetLossPct = targetLoss;
  reading.confidence = Confidence::Sure;
  reading.confidenceReason = ConfidenceReason::Plain;
  // Loss that traffic really suffers shows at every hop from where it starts to the target, and
  // grows (or stays) from hop to hop: each hop's share is its traffic's loss so far. Every
  // answering hop that does not limit its own answers is read so: the hops before the start as
  // without loss (a share of at most kLossPct), those from it on as losing at least kStretchPct
  // and kStretchShareOfTarget of the target's share, never less than the hop before them. The
  // start is the one under which the counts are most likely, and how much likelier than under
  // the next best says how sure it is. Simulated over
  // the labs' cases (5-20% on one link or two, a router limiting its answers, a silent one; see
  // docs/findings.md), a start said sure or likely is wrong in 0.25% of runs at 72 probes a hop
  // and 0.04% at 120 (most runs at 30 say it cannot tell); ending the stretch at the first hop
  // that lost under a third of the hops after it, as this did before, was wrong in 11.3% and
  // 5.3%, always as sure: one hop losing little by chance moved the start.
  int lossFrom = 0;
  std::vector<const HopFacts*> read;
  for (const HopFacts& h : hops)
    if (!silent(h) && (h.isTarget || !limitsItself(h, hops.back()))) read.push_back(&h);
  std::vector<Counts> counts;
  for (const HopFacts* h : read) counts.push_back(countsOf(*h));
  const Start best = likeliestStart(counts, targetLoss < kLossPct);
  auto fromOf = [&](size_t index) -> std::optional<int> {
    if (index == read.size()) return std::nullopt;
    return index == 0 ? 1 : read[index - 1]->ttl + 1;
  };
  lossFrom = fromOf(best.index).value_or(0);
  if (best.runnerUp) {
    reading.confidence = confidenceOf(best.margin);
    if (reading.confidence != Confidence::Sure) {
      reading.confidenceReason = ConfidenceReason::CloseStart;
      reading.otherFromTtl = fromOf(*best.runnerUp);
    }
  }
  // A clean target with hops that lose, and not their own answers: loss that the target's few
  // lost probes may hide, or chance; the counts do not say which.
  if (lossFrom == 0 && reading.confidence != Confidence::Sure &&
      std::any_of(read.begin(), read.end(), [](const HopFacts* h) {
        return !h->isTarget && lossOf(*h) >= kStretchPct;
      })) {
    reading.confidenceReason = ConfidenceReason::LossBeforeCleanTarget;
  }
  for (const HopFacts& h : hops) {
    if (h.isTarget || silent(h)) continue;
    bool inStretch = lossFrom > 0 && h.ttl >= lossFrom;
    // Before the stretch, a hop losing what the later hops do not is limiting itself; on a clean
    // path only where the counts make its loss plain.
    const bool limiting = (inStretch || lossFrom == 0) ? limitsItself(h, hops.back())
                                                     : lossOf(h) >= kLossPct;
    if (limiting) {
      reading.rateLimitedTtls.push_back(h.ttl);
    }
  }
  if (lossFrom == 0) {
    reading.place = LossPlace::Clean;
    return reading;
  }
  reading.lossFromTtl = lossFrom;
  auto ownerAt = [&](int ttl) -> const HopOwner& { return reading.owners[ttl - 1]; };
  auto answers = [&](const HopFacts& h) {
    return !silent(h) && (h.isTarget || !limitsItself(h, hops.back()));
  };
  // The answering hops on either side of where the loss starts: only between them can it be.
  for (const HopFacts& h : hops) {
    if (h.ttl < lossFrom && answers(h)) reading.lossAfterTtl = h.ttl;
    if (h.ttl >= lossFrom && answers(h) && !reading.lossShownAtTtl) reading.lossShownAtTtl = h.ttl;
  }
  const HopOwner& shown = ownerAt(*reading.lossShownAtTtl);
  if (*reading.lossShownAtTtl == lossFrom) {
    reading.place = shown.owner;
    reading.by = shown.by;
  } else if (!reading.lossAfterTtl) {
    // Nothing before it answered: the player's own network is the first stretch of every path.
    reading.place = shown.owner == LossPlace::OwnNetwork ? shown.owner : LossPlace::Unplaced;
    reading.by = reading.place == LossPlace::Unplaced ? OwnerEvidence::None : shown.by;
  } else {
    // Routers that never answer stand between: the stretch is whose both ends are, if they agree.
    const HopOwner& before = ownerAt(*reading.lossAfterTtl);
    bool agree = before.owner == shown.owner;
    reading.place = agree ? shown.owner : LossPlace::Unplaced;
    reading.by = agree ? shown.by : OwnerEvidence::None;
  }
  findLossGrowth(hops, lossFrom, hops.back(), reading);
  return reading;
}

namespace {

// One hop's per-second figures by second.
using SecondsOf = std::map<int64_t, const HopSecond*>;
SecondsOf secondsOf(const HopFacts& h) {
  SecondsOf by;
  for (const HopSecond& s : h.seconds)
    if (s.sent > 0) by[s.second] = &s;
  return by;
}
uint64_t lostIn(const HopSecond& s) { return s.sent - std::min(s.sent, s.received); }

// The stretches in which the path went dark from some hop on (see PathReading::dark). For each
// answering hop in turn, the runs of seconds in which it and every answering hop after it that
// was probed lost everything (most of them probed), while a hop before it answered in at least
// half of them (the hops before may lose a probe or two of their own meanwhile). Only the runs
// that heavy loss makes unlikely by chance count, and of runs that overlap the heaviest.
std::vector<PathReading::Dark> darkStretches(const std::vector<HopFacts>& hops) {
  std::vector<const HopFacts*> answering;
  for (const HopFacts& h : hops)
    if (!silent(h)) answering.push_back(&h);
  std::vector<PathReading::Dark> found;
  const size_t n = answering.size();
  if (n < 2) return found;
  std::vector<SecondsOf> by;
  std::map<int64_t, int> seconds;  // every second in which an answering hop was probed
  for (const HopFacts* h : answering) {
    by.push_back(secondsOf(*h));
    for (const auto& entry : by.back()) seconds[entry.first] = 0;
  }
  struct Candidate {
    size_t from;  // the index in `answering` of the first dark hop
    PathReading::Dark dark;
  };
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < n; ++i) {
    PathReading::Dark run;
    bool running = false;
    int64_t lit = 0;  // the run's seconds in which a hop before it answered
    auto close = [&] {
      const int64_t length = running ? run.toSecond - run.fromSecond + 1 : 0;
      if (running && length >= kDarkSeconds && run.probes >= kDarkProbes &&
          (i == 0 || 2 * lit >= length))
        candidates.push_back({i, run});
      running = false;
      lit = 0;
    };
    for (const auto& entry : seconds) {
      const int64_t second = entry.first;
      size_t probed = 0;
      bool answered = false;
      uint64_t lost = 0;
      for (size_t j = i; j < n; ++j) {
        auto it = by[j].find(second);
        if (it == by[j].end()) continue;
        ++probed;
        answered = answered || it->second->received > 0;
        lost += lostIn(*it->second);
      }
      bool before = false;
      for (size_t j = 0; j < i && !before; ++j) {
        auto it = by[j].find(second);
        before = it != by[j].end() && it->second->received > 0;
      }
      if (answered || probed == 0 || 2 * probed < n - i) {
        close();
        continue;
      }
      if (running && run.toSecond + 1 != second) close();
      if (!running) {
        run = PathReading::Dark{second, second, 0, i == 0 ? 1 : answering[i - 1]->ttl + 1};
        running = true;
      }
      run.toSecond = second;
      run.probes += lost;
      lit += before ? 1 : 0;
    }
    close();
  }
  // Heavy loss alone darkens a second now and then: a stretch counts only where the share each of
  // its hops lost in the other seconds makes it that unlikely by chance, over every second it
  // could have started in and every hop it could have started from. The shares are taken a probe
  // lost and a probe answered more than counted, so a hop that lost nothing else says "unlikely",
  // not "impossible"; and only the stretch's own seconds are left out of them (leaving out every
  // run of lost seconds would leave mostly answered ones under heavy loss).
  std::vector<double> sentBy(n, 0), lostBy(n, 0);
  for (size_t j = 0; j < n; ++j) {
    for (const auto& entry : by[j]) {
      sentBy[j] += static_cast<double>(entry.second->sent);
      lostBy[j] += static_cast<double>(lostIn(*entry.second));
    }
  }
  const double tries = std::log(static_cast<double>(seconds.size()) * static_cast<double>(n));
  std::vector<Candidate> likely;
  for (const Candidate& c : candidates) {
    double chance = tries;
    for (size_t j = c.from; j < n; ++j) {
      double sent = sentBy[j], lost = lostBy[j], here = 0;
      for (auto it = by[j].lower_bound(c.dark.fromSecond);
           it != by[j].end() && it->first <= c.dark.toSecond; ++it) {
        sent -= static_cast<double>(it->second->sent);
        lost -= static_cast<double>(lostIn(*it->second));
        here += static_cast<double>(lostIn(*it->second));
      }
      chance += here * std::log((lost + 1) / (sent + 2));
    }
    if (chance < std::log(kDarkChance)) likely.push_back(c);
  }
  // Of overlapping runs, the one that lost the most probes is the outage: a hop before it that
  // lost a probe or two of its own meanwhile makes a shorter run from that hop, and the hops
  // further on, probed later in each second, a run from them a second longer; of runs as heavy
  // the one from the earliest hop.
  std::stable_sort(likely.begin(), likely.end(), [](const Candidate& a, const Candidate& b) {
    return a.dark.probes != b.dark.probes ? a.dark.probes > b.dark.probes : a.from < b.from;
  });
  for (const Candidate& c : likely) {
    const bool overlaps = std::any_of(found.begin(), found.end(), [&](const PathReading::Dark& d) {
      return c.dark.fromSecond <= d.toSecond && d.fromSecond <= c.dark.toSecond;
    });
    if (!overlaps) found.push_back(c.dark);
  }
  std::sort(found.begin(), found.end(), [](const PathReading::Dark& a, const PathReading::Dark& b) {
    return a.fromSecond < b.fromSecond;
  });
  return found;
}

// A hop's quiet round trip: the lower quartile of its per-second means (see kRiseQuietQuantile).
std::optional<double> quietOf(const HopFacts& h) {
  std::vector<double> means;
  for (const HopSecond& s : h.seconds)
    if (s.meanMs) means.push_back(*s.meanMs);
  if (means.size() < kRiseQuietSeconds) return std::nullopt;
  const size_t k = static_cast<size_t>(kRiseQuietQuantile * static_cast<double>(means.size() - 1));
  std::nth_element(means.begin(), means.begin() + static_cast<std::ptrdiff_t>(k), means.end());
  return means[k];
}

bool risen(const HopSecond& s, double quiet) {
  return s.meanMs && *s.meanMs >= quiet + kRiseMs && *s.meanMs >= quiet * kRiseFactor;
}

// The stretches of a hop's seconds risen above its quiet round trip: kRiseSeconds risen seconds
// or more, with at most kRiseLostSeconds without an answer between two of them (a full queue
// drops packets too); a second answered near the quiet round trip ends it.
std::vector<PathReading::Rise> risesOf(const HopFacts& h, double quiet) {
  std::vector<PathReading::Rise> out;
  std::optional<PathReading::Rise> run;
  int count = 0;
  double sum = 0;
  auto close = [&] {
    if (run && count >= kRiseSeconds) {
      run->meanMs = sum / count;
      out.push_back(*run);
    }
    run.reset();
    count = 0;
    sum = 0;
  };
  for (const HopSecond& s : h.seconds) {
    if (s.sent == 0) continue;
    if (run && s.second > run->toSecond + 1 + kRiseLostSeconds) close();
    if (!s.meanMs) continue;
    if (!risen(s, quiet)) {
      close();
      continue;
    }
    if (!run) run = PathReading::Rise{h.ttl, s.second, s.second, quiet, 0, 0};
    run->toSecond = s.second;
    run->peakMs = std::max(run->peakMs, s.maxMs.value_or(*s.meanMs));
    ++count;
    sum += *s.meanMs;
  }
  close();
  return out;
}

// The round trip's rises (see PathReading::rises). A hop's stretch is a rise of the traffic's
// round trip where the last answering hop (the target, when it answers) rose too in at least half
// of those seconds, as a queue's delay carries on to everything behind it, and not where a
// router is only slow to answer itself; and it is placed at the first hop that rose so, a later
// hop's stretch overlapping it being the same rise seen further on. A hop before it that rose in
// half of those seconds too, without a stretch of its own, leaves the place unclear: no rise is
// read there.
std::vector<PathReading::Rise> findRises(const std::vector<HopFacts>& hops) {
  std::vector<const HopFacts*> timed;
  std::vector<double> quiet;
  for (const HopFacts& h : hops) {
    if (std::optional<double> q = quietOf(h)) {
      timed.push_back(&h);
      quiet.push_back(*q);
    }
  }
  std::vector<PathReading::Rise> found;
  if (timed.empty()) return found;
  std::vector<SecondsOf> by;
  for (const HopFacts* h : timed) by.push_back(secondsOf(*h));
  // Whether hop `j` rose in at least half of the seconds that `r`, of hop `at`, rose in.
  auto risenIn = [&](const PathReading::Rise& r, size_t at, size_t j) {
    int own = 0, also = 0;
    for (auto it = by[at].lower_bound(r.fromSecond); it != by[at].end() && it->first <= r.toSecond;
         ++it) {
      if (!risen(*it->second, quiet[at])) continue;
      ++own;
      auto there = by[j].find(it->first);
      if (there != by[j].end() && risen(*there->second, quiet[j])) ++also;
    }
    return 2 * also >= own;
  };
  for (size_t k = 0; k < timed.size(); ++k) {
    for (const PathReading::Rise& r : risesOf(*timed[k], quiet[k])) {
      const bool seen = std::any_of(found.begin(), found.end(), [&](const PathReading::Rise& f) {
        return r.fromSecond <= f.toSecond && f.fromSecond <= r.toSecond;
      });
      if (seen || !risenIn(r, k, timed.size() - 1)) continue;
      bool earlier = false;
      for (size_t j = 0; j < k && !earlier; ++j) earlier = risenIn(r, k, j);
      if (!earlier) found.push_back(r);
    }
  }
  std::sort(found.begin(), found.end(), [](const PathReading::Rise& a, const PathReading::Rise& b) {
    return a.fromSecond < b.fromSecond;
  });
  return found;
}

// Whether a hop's round trip varies from second to second, not in a lone spike: in at least
// kJitterSteadyShare of its answered seconds it changed by kJitterMs or more from the answered
// second before, or its answers within the second spread that much (several probes a second).
// The seconds that varied, in order.
std::vector<int64_t> variedSeconds(const HopFacts& h) {
  std::vector<int64_t> out;
  std::optional<double> before;
  for (const HopSecond& s : h.seconds) {
    if (!s.meanMs) continue;
    const bool changed = before && std::abs(*s.meanMs - *before) >= kJitterMs;
    const bool spread = s.maxMs && *s.maxMs - *s.meanMs >= kJitterMs;
    if (changed || spread) out.push_back(s.second);
    before = s.meanMs;
  }
  return out;
}
double answeredSeconds(const HopFacts& h) {
  return static_cast<double>(std::count_if(h.seconds.begin(), h.seconds.end(),
                                           [](const HopSecond& s) { return s.meanMs; }));
}
bool variesSteadily(const HopFacts& h, double share) {
  const double answered = answeredSeconds(h);
  return answered > 0 && static_cast<double>(variedSeconds(h).size()) >= share * answered;
}

// The median change of a hop's round trip from one answered second to the next: a lone spike
// does not move it.
std::optional<double> typicalChange(const HopFacts& h) {
  std::vector<double> changes;
  std::optional<double> before;
  for (const HopSecond& s : h.seconds) {
    if (!s.meanMs) continue;
    if (before) changes.push_back(std::abs(*s.meanMs - *before));
    before = s.meanMs;
  }
  if (changes.empty()) return std::nullopt;
  const auto middle = changes.begin() + static_cast<std::ptrdiff_t>(changes.size() / 2);
  std::nth_element(changes.begin(), middle, changes.end());
  return *middle;
}

// Where the round trip starts to vary (see PathReading::jitter): the first answering hop from
// which every answering hop's jitter is kJitterMs or more and steady, the answering hop before it
// clearly below: its jitter under half of kJitterMs, or its typical change from second to second
// so (spikes alone there, which make its jitter high). Where the hop before is neither, the
// jitter cannot be placed and none is read.
std::optional<PathReading::Jitter> findJitter(const std::vector<HopFacts>& hops) {
  std::vector<const HopFacts*> answering;
  for (const HopFacts& h : hops)
    if (!silent(h)) answering.push_back(&h);
  auto varies = [](const HopFacts* h) {
    return h->rtt.jitterMs && *h->rtt.jitterMs >= kJitterMs &&
           variesSteadily(*h, kJitterSteadyShare);
  };
  size_t from = answering.size();
  while (from > 0 && varies(answering[from - 1])) --from;
  if (from == answering.size()) return std::nullopt;
  PathReading::Jitter j;
  const HopFacts& at = *answering[from];
  j.fromTtl = at.ttl;
  j.jitterMs = *at.rtt.jitterMs;
  if (from > 0) {
    const HopFacts& before = *answering[from - 1];
    j.beforeMs = before.rtt.jitterMs.value_or(0);
    const std::optional<double> typical = typicalChange(before);
    const bool clearlyBelow = j.beforeMs < kJitterMs / 2 || (typical && *typical < kJitterMs / 2);
    if (!clearlyBelow) return std::nullopt;
  }
  // The seconds it varied most: its varied seconds, a second or two apart at most, kept where
  // they make a stretch of kJitterStretchSeconds or more.
  const std::vector<int64_t> varied = variedSeconds(at);
  for (size_t i = 0; i < varied.size();) {
    size_t k = i;
    while (k + 1 < varied.size() && varied[k + 1] - varied[k] <= 2) ++k;
    if (varied[k] - varied[i] + 1 >= kJitterStretchSeconds)
      j.stretches.emplace_back(varied[i], varied[k]);
    i = k + 1;
  }
  return j;
}

}  // namespace

PathReading readPath(const PathFacts& facts) {
  std::vector<PathReading::Dark> dark = darkStretches(facts.hops);
  PathReading reading;
  if (dark.empty()) {
    reading = readCounts(facts);
  } else {
    // The shares of loss without the dark seconds' probes of the hops that went dark. An outage
    // starts and ends between the probes of one second, so the seconds either side of it, half
    // dark, are left out too.
    auto inDark = [&](int ttl, int64_t second) {
      return std::any_of(dark.begin(), dark.end(), [&](const PathReading::Dark& d) {
        return ttl >= d.fromTtl && second >= d.fromSecond - 1 && second <= d.toSecond + 1;
      });
    };
    PathFacts lit = facts;
    for (HopFacts& h : lit.hops) {
      for (const HopSecond& s : h.seconds) {
        if (!inDark(h.ttl, s.second)) continue;
        h.sent -= std::min(h.sent, s.sent);
        h.received -= std::min(h.received, s.received);
      }
      h.lossPct = h.sent > 0
                      ? std::optional<double>(100.0 * static_cast<double>(h.sent - h.received) /
                                              static_cast<double>(h.sent))
                      : std::nullopt;
      if (h.isTarget) {
        lit.targetSent = h.sent;
        lit.targetReceived = h.received;
        lit.targetLossPct = h.lossPct;
      }
    }
    reading = readCounts(lit);
    reading.dark = std::move(dark);
  }
  if (facts.error.empty()) {
    reading.rises = findRises(facts.hops);
    reading.jitter = findJitter(facts.hops);
  }
  return reading;
}

}  // namespace vopa::path
