/*
 * Turns one run into rows for five tables and names those tables' columns. The two halves meet
 * only by position: rowsOf() writes its values in the order kTables lists the columns, and its
 * outer index is the table's place in that list. A column added, moved or removed in one must
 * change in the other at the same place. eventOf() picks the run's cluster event first, because
 * the runs row stores its fields beside the run's own.
 */
#include "fleet/schema.h"

namespace vopa::fleet {

namespace {

// An absent measurement becomes the empty alternative of Value, so it stays apart from a measured
// 0.
Value opt(const std::optional<double>& v) { return v ? Value(*v) : Value(); }
// The int is widened because Value's only integer alternative is int64_t.
Value opt(const std::optional<int>& v) { return v ? Value(int64_t{*v}) : Value(); }
Value i(int64_t v) { return v; }
// Text has no absent form here: a missing address is stored as an empty string, not as null.
Value t(const std::string& s) { return s; }

}  // namespace

const std::vector<TableSchema>& tables() {
  using K = Kind;
  // Built on the first call and shared by reference afterwards. The columns marked true are
  // exactly those rowsOf() fills through opt(), so a column changed to or from an optional value
  // needs its mark changed too.
  static const std::vector<TableSchema> kTables = {
      {"runs",
       {{"run_key", K::Text}, {"time", K::Time}, {"hour", K::Text}, {"day", K::Text},
        {"source", K::Text}, {"schema_version", K::Integer}, {"program", K::Text},
        {"version", K::Text}, {"build", K::Text}, {"operating_system", K::Text},
        {"descriptor_host", K::Text}, {"server", K::Text}, {"public_address", K::Text},
        {"public_kind", K::Text}, {"public_24", K::Text}, {"link_kind", K::Text},
        {"wifi_signal_dbm", K::Real, true}, {"verdict", K::Text}, {"leading_finding", K::Text},
        {"leading_severity", K::Text}, {"finding_ids", K::Text}, {"loss_starts", K::Text},
        {"loss_hop", K::Integer, true}, {"loss_address", K::Text}, {"loss_owner", K::Text},
        {"latency_jump_hop", K::Integer, true}, {"latency_jump_address", K::Text},
        {"event_kind", K::Text}, {"event_address", K::Text}, {"event_24", K::Text},
        {"event_owner", K::Text}, {"event_shared", K::Integer}, {"provider_address", K::Text},
        {"provider_16", K::Text}}},
      {"findings",
       {{"run_key", K::Text}, {"time", K::Time}, {"position", K::Integer}, {"id", K::Text},
        {"severity", K::Text}, {"figures", K::Text}}},
      {"hops",
       {{"run_key", K::Text}, {"time", K::Time}, {"hop", K::Integer}, {"address", K::Text},
        {"owner", K::Text}, {"sent", K::Integer}, {"received", K::Integer},
        {"loss_percent", K::Real, true}, {"best_ms", K::Real, true}, {"mean_ms", K::Real, true},
        {"worst_ms", K::Real, true}}},
      {"connections",
       {{"run_key", K::Text}, {"time", K::Time}, {"position", K::Integer}, {"client", K::Text},
        {"server", K::Text}, {"lost_to_server_percent", K::Real, true},
        {"lost_to_client_percent", K::Real, true}, {"longest_freeze_s", K::Real, true},
        {"ended_by", K::Text}}},
      {"seconds",
       {{"run_key", K::Text}, {"time", K::Time}, {"second", K::Integer},
        {"server_ms", K::Real, true}, {"server_lost", K::Integer}, {"loss_hop_ms", K::Real, true},
        {"loss_hop_lost", K::Integer}, {"game_bytes_to_server", K::Integer},
        {"game_bytes_from_server", K::Integer}, {"game_resent", K::Integer},
        {"interface_bytes_in", K::Integer}, {"interface_bytes_out", K::Integer}}},
  };
  return kTables;
}

// Loss wins over latency: a run with loss at hop 4 and a latency jump at hop 2 gives a "loss"
// event. A hop counts only when its address is known, so a loss hop with an empty address falls
// through to the latency test.
Event eventOf(const RunRow& r) {
  Event e;
  if (r.lossHop && !r.lossAddress.empty()) {
    e = {"loss", r.lossAddress, r.lossOwner};
  } else if (r.latencyJumpHop && !r.latencyJumpAddress.empty()) {
    e = {"latency", r.latencyJumpAddress, r.latencyJumpOwner};
  } else {
    // Returned before shared is worked out, so a run without an event keeps shared false and
    // cannot join a cluster.
    return e;
  }
  // 192.168.1.1 is every other home's router: the player's own network never makes a cluster.
  e.shared = e.owner != "own network" && !privateAddress(e.address);
  return e;
}

std::vector<std::vector<Row>> rowsOf(const RunRow& r) {
  // One list for each entry of tables(): 0 runs, 1 findings, 2 hops, 3 connections, 4 seconds. A
  // list stays empty when the run has nothing for that table, while runs gets exactly one row.
  std::vector<std::vector<Row>> out(5);
  Event e = eventOf(r);
  out[0].push_back({t(r.key), t(r.time), t(r.hour), t(r.day), t(r.source), i(r.schema),
                    t(r.program), t(r.version), t(r.build), t(r.operatingSystem),
                    t(r.descriptorHost), t(r.server), t(r.publicAddress), t(r.publicKind),
                    t(r.public24), t(r.linkKind), opt(r.wifiSignalDbm), t(r.verdict),
                    t(r.leadingFinding), t(r.leadingSeverity), t(r.findingIds), t(r.lossStarts),
                    opt(r.lossHop), t(r.lossAddress), t(r.lossOwner), opt(r.latencyJumpHop),
                    t(r.latencyJumpAddress), t(e.kind), t(e.address), t(net24(e.address)),
                    t(e.owner), i(e.shared ? 1 : 0), t(r.providerAddress), t(r.provider16)});
  for (const auto& x : r.findings) {
    out[1].push_back({t(r.key), t(r.time), i(x.position), t(x.id), t(x.severity), t(x.figures)});
  }
  for (const auto& h : r.hops) {
    out[2].push_back({t(r.key), t(r.time), i(h.hop), t(h.address), t(h.owner), i(h.sent),
                      i(h.received), opt(h.lossPercent), opt(h.bestMs), opt(h.meanMs),
                      opt(h.worstMs)});
  }
  for (const auto& c : r.connections) {
    out[3].push_back({t(r.key), t(r.time), i(c.position), t(c.client), t(c.server),
                      opt(c.lostToServerPercent), opt(c.lostToClientPercent),
                      opt(c.longestFreezeS), t(c.endedBy)});
  }
  for (const auto& s : r.seconds) {
    // A second without a time of its own takes the run's, so the time column does not end up empty
    // while the run has one.
    out[4].push_back({t(r.key), t(s.time.empty() ? r.time : s.time), i(s.second),
                      opt(s.serverMs), i(s.serverLost), opt(s.lossHopMs), i(s.lossHopLost),
                      i(s.gameBytesToServer), i(s.gameBytesFromServer), i(s.gameResent),
                      i(s.interfaceBytesIn), i(s.interfaceBytesOut)});
  }
  return out;
}

}  // namespace vopa::fleet
