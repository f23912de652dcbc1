/*
 * Fills in the facts of a run by hand, with fixed figures repeated to the size the shape asks for;
 * nothing is measured or drawn at random. An early shape returns right after the descriptor's
 * checks. Otherwise addresses, latency, capture, path and load are written first, and the game's
 * connections and the timeline are worked out from them at the end.
 */
#include "tests/support/run_shape.h"

#include <algorithm>
#include <string>


namespace vopa::testsupport {

facts::RunFacts runOfShape(const RunShape& s) {
  facts::RunFacts f;
  f.program = {"1.1.0+abc", "Linux", "Debian GNU/Linux 12", "libpcap version 1.10.3"};
  f.window = {"2026-12-14T09:00:00+08:00", "2026-12-14T09:02:05+08:00", 120, double(s.seconds), false, "", ""};
  // The host is HTML markup, as is the error of an early run, so a page has to escape both to show
  // them as text. The port is the one in game.server below; keep the two in step.
  f.descriptor = {"http://cdn.example/argument.ini", "", facts::DescriptorOutcome::Fetched,
                  "<script>alert(1)</script>.example", 64717, ""};
  // Hops, connections and addresses of the shape have no effect on an early run, and no timeline
  // is built.
  if (s.early) {
    f.descriptor.outcome = facts::DescriptorOutcome::Failed;
    f.descriptor.host = "";
    f.descriptor.error = "connect: <img src=x onerror=alert(1)> refused";
    server::DescriptorChecks k;
    k.fetchErrorKind = server::FetchErrorKind::Refused;
    k.gateway = "192.168.1.1";
    k.gatewayAnswered = true;
    k.host = "cdn.example";
    k.hostResolved = true;
    f.descriptor.checks = k;
    return f;
  }
  // 09:00:00 at UTC+8.
  f.window.startedUnixMs = 1797210000000;
  // 480 minutes are the +08:00 of the stamps above. The start is 3600 s past a whole UTC day, so
  // 01:00 UTC and 09:00 local; changing one of the three means changing all.
  f.window.utcOffsetMinutes = 480;
  f.resolution = {{"203.0.113.5"}, ""};
  f.probes = {{"203.0.113.5", server::ConnectClass::Connected, 21.5, "", 40000, "192.168.1.20"}};
  // Starts at 1 because the first address is already in both lists. 250 to a block keeps the last
  // part in range: i = 1999 gives 198.51.7.249.
  for (int i = 1; i < s.addresses; ++i) {
    const std::string address = "198.51." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    f.resolution.addresses.push_back(address);
    f.probes.push_back({address, server::ConnectClass::Connected, 21.5, "", 40000, "192.168.1.20"});
  }
  f.verdict = server::Verdict{server::VerdictOutcome::Open, {}, server::NotTestedReason::None};
  server::LatencyFacts l;
  l.address = "203.0.113.5";
  l.attempts = l.successes = s.seconds;
  l.minMs = 20, l.medianMs = 21, l.meanMs = 21, l.p95Ms = 23, l.maxMs = 25, l.jitterMs = 1;
  for (int i = 0; i < s.seconds; ++i) l.attemptSeconds.push_back(i);
  f.latency = {l};
  f.report.commands = {{"nslookup game.example", netenv::ToolOutcome::Finished, 0, 0.2, 300, ""}};
  f.report.pingLossPercent = 0;
  f.link.target = "203.0.113.5";
  f.link.interfaceName = "eth0";
  f.link.kind = link::LinkKind::Ethernet;
  f.link.gateway = "192.168.1.1";

  capture::CaptureFacts c;
  c.interfaceName = "eth0";
  c.description = "Intel \xff Ethernet";  // the system's code page, not UTF-8
  c.fileName = "QV_GAME-eth0_NET.db";
  c.frames = 1000;
  facts::CaptureRecord record(c);
  record.health = analysis::CaptureHealth{};
  for (int k = 0; k < s.connections; ++k) {
    analysis::ConnectionFacts game;
    // A client port of its own keeps each connection distinct; 50000 + k stays a valid port up to
    // k = 15535.
    game.client = "192.168.1.20:" + std::to_string(50000 + k);
    game.server = "203.0.113.5:64717";
    game.bytesFromClient = 1000, game.bytesFromServer = 9000;
    for (int i = 0; i < s.seconds; ++i)
      game.seconds.push_back({i, 100, 900, 0, 0, 30.0, i % 40 == 39});
    record.health->connections.push_back(game);
  }
  // Copies the record, so its connections have to be complete by now.
  f.captures = {record};

  if (s.hops > 0) {
    path::PathFacts& p = f.path;
    p.target = "203.0.113.5";
    p.targetAnswered = true;
    for (int ttl = 1; ttl <= s.hops; ++ttl) {
      path::HopFacts h;
      h.ttl = ttl;
      h.isTarget = ttl == s.hops;
      h.addresses = {{ttl == 1 ? "192.168.1.1" : h.isTarget ? p.target : "198.51.100." + std::to_string(ttl), 1}};
      for (int i = 0; i < s.seconds; ++i) {
        // Testing lossEvery first avoids a modulo by zero. With 5 over 120 seconds, seconds 0, 5
        // ... 115 are lost: 24 of 120, or 20%. Hops before the server lose nothing.
        bool lost = h.isTarget && s.lossEvery && i % s.lossEvery == 0;
        h.seconds.push_back({i, 1, lost ? 0u : 1u, lost ? std::nullopt : std::optional<double>(2.0 * ttl),
                             std::nullopt});
        h.sent += 1, h.received += lost ? 0 : 1;
      }
      // The lower bound of 1 makes a window of 0 seconds give 0% instead of a division by zero.
      h.lossPct = 100.0 * double(h.sent - h.received) / double(std::max<uint64_t>(h.sent, 1));
      h.rtt = {2.0 * ttl, 2.0 * ttl, 3.0 * ttl, 0.1, 2.0 * ttl};
      p.hops.push_back(h);
      p.reading.owners.push_back({ttl, ttl == 1 ? path::LossPlace::OwnNetwork : path::LossPlace::Provider,
                                  path::OwnerEvidence::Address});
    }
    // back() is valid because s.hops > 0 has put at least one hop in the list.
    p.targetSent = p.hops.back().sent, p.targetReceived = p.hops.back().received;
    p.targetLossPct = p.hops.back().lossPct;
    p.reading.targetLossPct = p.targetLossPct;
    // The reading is set from the shape, not worked out by readPath. With 30 hops and loss it
    // starts at hop 30, after hop 29.
    p.reading.place = s.lossEvery ? path::LossPlace::NearServer : path::LossPlace::Clean;
    if (s.lossEvery) p.reading.lossShownAtTtl = p.reading.lossFromTtl = s.hops, p.reading.lossAfterTtl = s.hops - 1;
  } else {
    f.pathTargetError = "the server host has no IPv4 address";
  }
  for (int i = 0; i < s.seconds; ++i) f.load.seconds.push_back({i, 5000, 2000, 10, 5});
  // Both calls work on f as it stands, so any new part of the run has to be filled in above them.
  facts::tellGameApart(f);
  facts::buildTimeline(f);
  return f;
}

}  // namespace vopa::testsupport
