// What both systems' echo probers do alike with the probes they keep in flight.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/icmp.h"

namespace vopa::platform::detail {

// How long to wait for the first outcome: `wait`, cut at the earliest limit of a probe in flight,
// in whole milliseconds rounded up.
template <typename Probe>
std::chrono::milliseconds firstWait(const std::vector<Probe>& pending,
                                    std::chrono::milliseconds wait) {
  auto now = std::chrono::steady_clock::now();
  auto until = now + wait;
  for (const Probe& p : pending) until = std::min(until, p.deadline);
  return std::chrono::ceil<std::chrono::milliseconds>(
      std::max(until - now, std::chrono::steady_clock::duration(0)));
}

// Ends as TimedOut every probe whose limit has passed (after handing it to `expired`, which keeps
// or frees what it holds), then hands over every outcome gathered.
template <typename Probe, typename Expired>
std::vector<EchoResult> takeOutcomes(std::vector<Probe>& pending, std::vector<EchoResult>& ready,
                                     Expired expired) {
  auto now = std::chrono::steady_clock::now();
  for (auto it = pending.begin(); it != pending.end();) {
    if (it->deadline > now) {
      ++it;
      continue;
    }
    EchoResult r;
    r.tag = it->tag;
    r.outcome = EchoOutcome::TimedOut;
    r.rtt = now - it->sent;
    ready.push_back(r);
    expired(*it);
    it = pending.erase(it);
  }
  std::vector<EchoResult> out;
  out.swap(ready);
  return out;
}

}  // namespace vopa::platform::detail
