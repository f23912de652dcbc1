// summary.json: the facts and the findings of one run, written whole or not at all.
#include "summary/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "summary/sections.h"
#include "words/words.h"

namespace vopa::summary {

namespace {

using nlohmann::ordered_json;
using detail::orNull;
using detail::textOrNull;

// The library's counters: "unknown" where it could not say, as the support engineer reads it.
ordered_json counter(const std::optional<uint64_t>& v) {
  // The key holds either a number or the word, so a reader must accept both. A counter that was
  // read as zero stays 0.
  return v ? ordered_json(*v) : ordered_json("unknown");
}

// The checks made during the pause on a descriptor that could not be fetched; null without them.
// A check that was not made is null.
ordered_json checksJson(const std::optional<server::DescriptorChecks>& checks) {
  if (!checks) return nullptr;
  const server::DescriptorChecks& k = *checks;
  // Status 0 stands for no HTTP answer and becomes null. The answered and resolved fields have
  // three states: true, false, and null for a check that was not made; default_route_on_link is a
  // plain yes or no.
  return {{"fetch_error_kind", server::toText(k.fetchErrorKind)},
          {"http_status", k.httpStatus != 0 ? ordered_json(k.httpStatus) : ordered_json()},
          {"proxy", textOrNull(k.proxy)},
          {"proxy_answered", orNull(k.proxyAnswered)},
          {"gateway", textOrNull(k.gateway)},
          {"gateway_error", textOrNull(k.gatewayError)},
          {"default_route_on_link", k.defaultRouteOnLink},
          {"gateway_answered", orNull(k.gatewayAnswered)},
          {"host", textOrNull(k.host)},
          {"host_resolved", orNull(k.hostResolved)},
          {"other_name", textOrNull(k.otherName)},
          {"other_name_resolved", orNull(k.otherNameResolved)}};
}

ordered_json latencyJson(const server::LatencyFacts& l) {
  // Failures are split by kind here, while the closing lines show attempts minus successes; the
  // two agree only while the four kinds together cover each failed attempt. Figures that could not
  // be computed become null, and the two figures without loss are lifted out of their own record
  // onto this level.
  return {
      {"address", l.address},
      {"attempts", l.attempts},
      {"successes", l.successes},
      {"failures",
       {{"refused", l.refused},
        {"timed_out", l.timedOut},
        {"unreachable", l.unreachable},
        {"other", l.other}}},
      {"errors", l.errors},
      {"min_ms", orNull(l.minMs)},
      {"median_ms", orNull(l.medianMs)},
      {"mean_ms", orNull(l.meanMs)},
      {"p95_ms", orNull(l.p95Ms)},
      {"max_ms", orNull(l.maxMs)},
      {"jitter_ms", orNull(l.jitterMs)},
      {"lost_first_packets", l.lostFirstPackets},
      {"syn_resends", l.synResends},
      {"syn_resends_estimated", l.synResendsEstimated},
      {"median_ms_without_loss", orNull(l.withoutLoss.medianMs)},
      {"p95_ms_without_loss", orNull(l.withoutLoss.p95Ms)},
      {"local_ports", l.localPorts},
  };
}

ordered_json eventJson(const std::optional<capture::InterfaceEvent>& e) {
  // An empty braced return is JSON null, not an empty object, so null means that the event did not
  // happen during the recording.
  if (!e) return {};
  return {{"second", e->second}, {"time", e->localTime}};
}

ordered_json captureJson(const facts::CaptureRecord& c) {
  // Without a split the two frame counts below are null: the total is known, but not whose frames
  // they were. A 0 there means that the frames were looked at and none belonged to that side.
  auto split = detail::frameSplit(c);
  return {
      {"interface", c.interfaceName},
      {"description", textOrNull(c.description)},
      {"addresses", c.addresses},
      {"file", textOrNull(c.fileName)},
      {"frames", c.frames},
      {"game_frames", split ? ordered_json(split->game) : ordered_json()},
      {"own_probe_frames", split ? ordered_json(split->own) : ordered_json()},
      {"bytes", c.bytes},
      {"removed_as_empty", c.removedAsEmpty},
      {"buffer_bytes", c.bufferBytes},
      {"library_counters",
       {{"received", counter(c.received)},
        {"dropped_by_buffer", counter(c.droppedByBuffer)},
        {"dropped_by_interface", counter(c.droppedByInterface)}}},
      {"error", textOrNull(c.error)},
      {"read_error", textOrNull(c.readError)},
      {"write_error", textOrNull(c.writeError)},
      {"frames_not_written", c.framesNotWritten},
      {"interface_down", eventJson(c.wentDown)},
      {"interface_gone", eventJson(c.wentAway)},
  };
}

ordered_json commandJson(const netenv::CommandFacts& c) {
  // The duration is a plain number; wrapping it in an optional selects the orNull that rounds. An
  // exit status is null when the command left none.
  return {
      {"command", c.commandLine},
      {"outcome", netenv::toText(c.outcome)},
      {"exit_status", orNull(c.exitStatus)},
      {"seconds", orNull(std::optional<double>(c.seconds))},
      {"output_bytes", c.outputBytes},
      {"error", textOrNull(c.error)},
  };
}

ordered_json verdictJson(const std::optional<server::Verdict>& v) {
  if (!v) return {};
  // A reason whose text is empty is written as null, so the outcome can stand without one.
  return {{"outcome", server::toText(v->outcome)},
          {"unreachable", v->unreachable},
          {"reason", textOrNull(server::toText(v->reason))}};
}

ordered_json probeSecondJson(const std::optional<facts::ProbeSecond>& p) {
  // Null says that no probe record exists for this second, which differs from a record with probes
  // sent and none received.
  if (!p) return {};
  return {{"sent", p->sent},
          {"received", p->received},
          {"mean_ms", orNull(p->meanMs)},
          {"max_ms", orNull(p->maxMs)}};
}

ordered_json timelineJson(const RunFacts& f) {
  ordered_json out = ordered_json::array();
  for (const auto& t : f.timeline) {
    // Three things share this entry under different rules: probe records and interface load may be
    // missing and are then null, while the game's counts are plain numbers and show 0 in a quiet
    // second.
    ordered_json lossHop = probeSecondJson(t.lossHop);
    // The hop number is the same for the whole timeline and is kept once in the facts, so it must
    // be set whenever a second carries a loss hop. The test also keeps a missing record null,
    // since assigning a key to null would turn it into an object.
    if (t.lossHop) lossHop["hop"] = *f.timelineLossTtl;
    ordered_json load;
    if (t.load) {
      load = {{"bytes_in", t.load->bytesIn},
              {"bytes_out", t.load->bytesOut},
              {"packets_in", t.load->packetsIn},
              {"packets_out", t.load->packetsOut}};
    }
    out.push_back({{"second", t.second},
                   {"server", probeSecondJson(t.server)},
                   {"first_hop", probeSecondJson(t.firstHop)},
                   {"loss_hop", lossHop},
                   {"game",
                    {{"bytes_to_server", t.gameBytesToServer},
                     {"bytes_from_server", t.gameBytesFromServer},
                     {"resent", t.gameResent},
                     {"missing", t.gameMissing},
                     {"max_rtt_ms", orNull(t.gameMaxRttMs)},
                     {"freeze", t.gameFreeze}}},
                   {"handshakes", t.handshakes},
                   {"interface", load}});
  }
  return out;
}

ordered_json spansJson(const RunFacts& f, const std::vector<findings::Span>& spans) {
  ordered_json out = ordered_json::array();
  // Each stretch is given twice: in seconds of the window, which line up with the timeline, and as
  // clock times for a person. A clock time that comes back empty is written as null.
  for (const findings::Span& s : spans) {
    out.push_back({{"from_second", s.fromSecond},
                   {"to_second", s.toSecond},
                   {"from", textOrNull(words::clockTime(f.window, s.fromSecond))},
                   {"to", textOrNull(words::clockTime(f.window, s.toSecond))}});
  }
  return out;
}

ordered_json findingsJson(const RunFacts& f, const diagnosis::Conclusions& c) {
  ordered_json out = ordered_json::array();
  for (const auto& x : c.findings) {
    // Created as an object so that a finding without figures shows {} and not null.
    ordered_json figures = ordered_json::object();
    // Keyed by the figure's name, so two figures of the same name in one finding would leave only
    // the later value.
    for (const auto& fig : x.figures) figures[findings::key(fig.name)] = fig.value;
    // The same lookup decides in the closing lines whether a finding is listed as a symptom or as
    // something else worth knowing, so explained_by agrees with what the player read.
    std::optional<diagnosis::Cause> cause = c.diagnosis.causeOf(x.id);
    out.push_back({{"id", findings::key(x.id)},
                   {"severity", findings::toText(x.severity)},
                   {"zh", x.zh},
                   {"en", x.en},
                   {"figures", figures},
                   {"advice_zh", textOrNull(x.adviceZh)},
                   {"advice_en", textOrNull(x.adviceEn)},
                   {"explained_by", cause ? ordered_json(diagnosis::key(*cause)) : ordered_json()},
                   {"when", spansJson(f, x.when)}});
  }
  return out;
}

ordered_json conclusionJson(const RunFacts& f, const diagnosis::Conclusion& c) {
  ordered_json where;
  // A place can be given without an owner: the hop and address are still written, and an owner
  // that was not determined becomes null instead of a misleading name.
  if (c.where) {
    where = {{"hop", orNull(c.where->hop)},
             {"address", textOrNull(c.where->address)},
             {"owner", c.where->owner == path::LossPlace::NotWatched
                           ? ordered_json()
                           : ordered_json(path::toText(c.where->owner))},
             {"placed_by", textOrNull(c.where->placedBy)}};
  }
  // Created as arrays, so empty lists come out as [] and a reader can loop over them without
  // testing for null.
  ordered_json restsOn = ordered_json::array(), symptoms = ordered_json::array();
  for (findings::FindingId id : c.restsOn) restsOn.push_back(findings::key(id));
  for (findings::FindingId id : c.symptoms) symptoms.push_back(findings::key(id));
  ordered_json step;
  // The English text decides whether there is a step, as it does in the closing lines, so both
  // languages must be filled together.
  if (!c.stepEn.empty()) step = {{"zh", c.stepZh}, {"en", c.stepEn}};
  // player_side folds the side into three values: true for the player's side, false for another
  // known side, null when the side is unknown.
  return {{"cause", diagnosis::key(c.cause)},
          {"trouble", diagnosis::key(c.trouble)},
          {"player_side", c.side == diagnosis::Side::Unknown
                              ? ordered_json()
                              : ordered_json(c.side == diagnosis::Side::Player)},
          {"where", where},
          {"when", spansJson(f, c.when)},
          {"confidence", path::toText(c.confidence)},
          {"confidence_reason", diagnosis::key(c.reason)},
          {"rests_on", restsOn},
          {"symptoms", symptoms},
          {"zh", textOrNull(c.zh)},
          {"en", textOrNull(c.en)},
          {"next_step", step}};
}

ordered_json diagnosisJson(const RunFacts& f, const diagnosis::Diagnosis& d) {
  // The leading conclusion's fields stand at the top level and "second" is appended after them.
  // That key is present even with a single cause, then holding null, and a second conclusion has
  // the same shape without a further "second" inside.
  ordered_json out = conclusionJson(f, d.lead);
  out["second"] = d.second ? conclusionJson(f, *d.second) : ordered_json();
  return out;
}

ordered_json document(const RunFacts& f, const diagnosis::Conclusions& found) {
  // The lists are built first and placed into the one literal below. Starting each as an array
  // keeps it [] when the run had nothing to put there, for instance when it ended before any
  // probe.
  ordered_json probes = ordered_json::array();
  for (const auto& p : f.probes) {
    // A local port of 0 means that none was assigned and becomes null; the connect time is wrapped
    // in an optional only to be rounded.
    probes.push_back({{"address", p.address},
                      {"outcome", server::toText(p.outcome)},
                      {"connect_ms", orNull(std::optional<double>(p.connectMs))},
                      {"local_address", textOrNull(p.localAddress)},
                      {"local_port", p.localPort ? ordered_json(p.localPort) : ordered_json()},
                      {"error", textOrNull(p.error)}});
  }
  ordered_json latency = ordered_json::array();
  for (const auto& l : f.latency) latency.push_back(latencyJson(l));
  ordered_json captures = ordered_json::array();
  for (const auto& c : f.captures) captures.push_back(captureJson(c));
  ordered_json leftOut = ordered_json::array();
  for (const auto& l : f.captureLeftOut)
    leftOut.push_back({{"interface", l.interfaceName}, {"reason", capture::toText(l.reason)}});
  ordered_json tools = ordered_json::array();
  for (const auto& c : f.report.commands) tools.push_back(commandJson(c));

  // The order here is the order in the file. The top-level keys are written whatever the run
  // achieved, and missing facts show as null or empty values inside them, so a reader need not
  // test whether a section exists.
  return {
      {"schema_version", kSchemaVersion},
      {"diagnosis", diagnosisJson(f, found.diagnosis)},
      {"findings", findingsJson(f, found)},
      {"program",
       {{"name", "vopa-network-test"},
        {"version", f.program.version},
        {"build", f.program.build},
        {"operating_system", f.program.operatingSystem},
        {"capture_library", f.program.captureLibrary}}},
      {"run",
       {{"start", f.window.start},
        {"end", f.window.end},
        {"window_seconds", f.window.windowSeconds},
        {"window_lasted_seconds", orNull(std::optional<double>(f.window.windowLastedSeconds))},
        {"ended_by_interrupt", f.window.endedByInterrupt},
        {"handshake_series", {{"start", textOrNull(f.window.seriesStart)},
                              {"end", textOrNull(f.window.seriesEnd)}}}}},
      {"descriptor",
       {{"url", f.descriptor.url},
        {"proxy", textOrNull(f.descriptor.proxy)},
        {"outcome", facts::toText(f.descriptor.outcome)},
        {"host", f.descriptor.host},
        {"port", f.descriptor.port},
        {"error", textOrNull(f.descriptor.error)},
        {"checks", checksJson(f.descriptor.checks)}}},
      {"resolution",
       {{"addresses", f.resolution.addresses}, {"error", textOrNull(f.resolution.error)}}},
      {"probes", probes},
      {"link", detail::linkJson(f)},
      {"latency", latency},
      {"capture",
       {{"list_error", textOrNull(f.captureListError)},
        {"interfaces", captures},
        {"left_out", leftOut}}},
      {"tools", tools},
      {"public_address",
       {{"address", f.report.publicAddress},
        {"kind", f.report.publicAddressKind},
        {"error", textOrNull(f.report.publicAddressError)}}},
      {"ping_loss_percent", orNull(f.report.pingLossPercent)},
      {"ping_rtt_ms",
       {{"min", orNull(f.report.pingMinMs)},
        {"mean", orNull(f.report.pingMeanMs)},
        {"max", orNull(f.report.pingMaxMs)}}},
      {"route_trace",
       {{"hops", f.report.traceHops},
        {"last_address", textOrNull(f.report.traceLastAddress)},
        {"destination_reached", f.report.traceReachedServer}}},
      {"connections", detail::connectionsJson(f)},
      {"path", detail::pathJson(f)},
      {"verdict", verdictJson(f.verdict)},
      {"interface_load",
       {{"interface", textOrNull(f.load.interfaceName)},
        {"speed_bps", f.load.speedBps ? ordered_json(*f.load.speedBps) : ordered_json()},
        {"error", textOrNull(f.load.error)}}},
      {"timeline", timelineJson(f)},
  };
}

// The library escapes the C0 controls only, so DEL and the C1 controls (U+009B is a terminal's
// CSI) would reach whoever shows the file raw. They can only stand inside strings, and the text is
// valid UTF-8 by now, where 0xC2 always leads a character: each becomes its \u form.
std::string escapeDeleteAndC1(const std::string& json) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Reserves for the usual case in which nothing is replaced; a replacement makes the text longer,
  // as one or two bytes become six.
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    // Plain char may be signed, and 0xC2 would then be negative and match none of the comparisons
    // below.
    auto b = static_cast<unsigned char>(json[i]);
    unsigned code = 0;
    if (b == 0x7f) {
      code = 0x7f;
    } else if (b == 0xc2 && i + 1 < json.size() &&
               static_cast<unsigned char>(json[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(json[i + 1]) < 0xa0) {
      code = static_cast<unsigned char>(json[++i]);
    } else {
      out += json[i];
      continue;
    }
    // The codes lie below 0x100, so two fixed zeros and two hex digits make the four that JSON
    // requires.
    out += "\\u00";
    out += kHex[code >> 4];
    out += kHex[code & 15];
  }
  return out;
}

}  // namespace

namespace detail {

// Rounds as it converts: 12.34 with 1 decimal becomes 123.4, then 123, then 12.3. A missing value
// is null, and a value that is zero stays a number.
ordered_json orNull(const std::optional<double>& v, int decimals) {
  if (!v) return {};
  double scale = std::pow(10.0, decimals);
  return std::round(*v * scale) / scale;
}

// Treats empty text as absent, so a fact that can validly be empty must not pass through here if
// the difference matters.
ordered_json textOrNull(const std::string& s) {
  return s.empty() ? ordered_json() : ordered_json(s);
}

}  // namespace detail

std::string toJson(const RunFacts& facts, const diagnosis::Conclusions& found) {
  // Interface descriptions and error texts may come in the system's code page; replacing what is
  // not UTF-8 keeps the file valid JSON whatever they hold.
  return escapeDeleteAndC1(
             document(facts, found).dump(2, ' ', false, ordered_json::error_handler_t::replace)) +
         "\n";
}

// The whole text exists before the file is touched, and the outcome of the write goes back to the
// caller, who must check it.
Error writeSummary(const std::string& path, const RunFacts& facts,
                   const diagnosis::Conclusions& found) {
  return platform::writeWholeFile(path, toJson(facts, found));
}

// Uses the fixed summary name within the folder; the caller learns nothing about whether a file
// was there.
void removeSummary(const std::string& folder) {
  platform::removePath(platform::joinPath(folder, kSummaryName));
}

}  // namespace vopa::summary
