// What the path lab tests share on both systems: their pace and a readable dump of the facts.
#pragma once

#include <sstream>
#include <string>

#include "path/monitor.h"
#include "path/reading.h"

namespace vopa::path {

// The lab's pace: many probes in a short window, so loss shares can be told apart.
inline PathSchedule labSchedule(bool mtu = false) {
  PathSchedule s;
  s.interval = std::chrono::milliseconds(40);
  s.limit = std::chrono::milliseconds(400);
  s.probeMtu = mtu;
  s.mtuLimit = std::chrono::milliseconds(300);
  return s;
}

// The facts and their reading, one line per hop.
inline std::string describe(const PathFacts& f) {
  std::ostringstream out;
  out << "path to " << f.target << (f.error.empty() ? "" : " error: " + f.error) << "\n";
  for (const HopFacts& h : f.hops) {
    out << "  hop " << h.ttl << ":";
    for (const AddressCount& a : h.addresses) out << " " << a.address << " x" << a.answers;
    out << " sent " << h.sent << " received " << h.received << " late " << h.late;
    if (h.lossPct) out << " loss " << *h.lossPct << "%";
    if (h.rtt.meanMs)
      out << " rtt best/mean/worst/sd/last " << *h.rtt.bestMs << "/" << *h.rtt.meanMs << "/"
          << *h.rtt.worstMs << "/" << *h.rtt.stdDevMs << "/" << *h.rtt.lastMs << " ms";
    out << (h.isTarget ? " (target)" : "") << "\n";
  }
  out << "  mtu: " << toText(f.mtu.outcome);
  if (f.mtu.largestBytes) out << " largest " << *f.mtu.largestBytes;
  if (f.mtu.reportedMtu) out << " named " << *f.mtu.reportedMtu << " by " << f.mtu.reportedBy;
  out << " probes " << f.mtu.probes << "\n";
  if (f.unsentProbes > 0) out << "  not sent: " << f.unsentProbes << " (" << f.unsentReason << ")\n";
  if (f.noRouteProbes > 0) out << "  no route: " << f.noRouteProbes << "\n";
  PathReading r = readPath(f);
  out << "  reading: " << toText(r.place);
  if (r.lossFromTtl) out << " from hop " << *r.lossFromTtl << " by " << toText(r.by);
  if (r.lossGrowsAtTtl) out << ", grows at hop " << *r.lossGrowsAtTtl;
  for (int ttl : r.rateLimitedTtls) out << ", hop " << ttl << " limits its answers";
  for (const auto& d : r.dark)
    out << ", dark " << d.fromSecond << "-" << d.toSecond << " from hop " << d.fromTtl;
  if (r.jitter)
    out << ", jitter from hop " << r.jitter->fromTtl << " " << r.jitter->jitterMs << " ms";
  out << "\n";
  return out.str();
}

}  // namespace vopa::path
