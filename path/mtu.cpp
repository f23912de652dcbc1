#include "path/mtu.h"

#include <algorithm>

namespace vopa::path {

using platform::EchoOutcome;
using Clock = std::chrono::steady_clock;

const char* toText(MtuOutcome outcome) {
  switch (outcome) {
    case MtuOutcome::NotProbed:
      return "not probed";
    case MtuOutcome::NoAnswer:
      return "no answer";
    case MtuOutcome::Full:
      return "full";
    case MtuOutcome::FragNeeded:
      return "fragmentation needed";
    case MtuOutcome::BlackHole:
      return "black hole";
  }
  return "not probed";
}

MtuFacts findPathMtu(const SizedEcho& echo, std::chrono::milliseconds limit,
                     std::chrono::milliseconds budget) {
  MtuFacts f;
  const Clock::time_point end = Clock::now() + budget;
  // lo passes (assumed for the lowest size), hi does not (one above the highest size tried).
  int lo = kMtuLowest, hi = kMtuHighest + 1;
  bool anyPassed = false, anyTooBig = false, anyLost = false;
  int hint = 0;  // a size a router named, to be tried next
  int fullSizeLost = 0;
  while (hi - lo > 1 && f.probes < kMtuProbes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left <= std::chrono::milliseconds(0)) break;
    // The full size until it passes, is refused, or is lost kFullSizeTries times.
    bool full = hi == kMtuHighest + 1;
    int size = full ? kMtuHighest : hint > lo && hint < hi ? hint : lo + (hi - lo) / 2;
    bool named = !full && size == hint;
    hint = 0;
    platform::EchoResult r = echo(size, std::min(limit, left));
    ++f.probes;
    if (r.outcome == EchoOutcome::Reply) {
      lo = size;
      anyPassed = true;
      // The router's word that nothing larger passes is believed once its size got through.
      if (named) hi = size + 1;
      continue;
    }
    if ((r.outcome == EchoOutcome::Error || r.outcome == EchoOutcome::NoRoute) && !r.error.empty() &&
        f.error.empty())
      f.error = r.error;
    if (r.outcome == EchoOutcome::TimedOut && full && ++fullSizeLost < kFullSizeTries) continue;
    hi = size;
    if (r.outcome == EchoOutcome::TooBig) {
      anyTooBig = true;
      if (f.reportedBy.empty()) f.reportedBy = r.from;
      if (r.nextHopMtu > 0) {
        f.reportedMtu = static_cast<int>(r.nextHopMtu);
        hint = static_cast<int>(r.nextHopMtu);
      }
    } else {
      anyLost = true;
    }
  }
  if (!anyPassed) {
    f.outcome = f.probes > 0 ? MtuOutcome::NoAnswer : MtuOutcome::NotProbed;
    return f;
  }
  f.largestBytes = lo;
  if (hi <= kMtuHighest) f.smallestLostBytes = hi;
  if (lo == kMtuHighest) {
    f.outcome = MtuOutcome::Full;
  } else if (anyTooBig) {
    f.outcome = MtuOutcome::FragNeeded;
  } else {
    f.outcome = anyLost ? MtuOutcome::BlackHole : MtuOutcome::NotProbed;
  }
  return f;
}

}  // namespace vopa::path
