// The path's rules: ping, the watched path hop by hop, its round trips and its MTU.
#include "findings/rules_internal.h"

#include <cctype>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "findings/thresholds.h"
#include "platform/stats.h"

namespace vopa::findings::detail {

// --- Ping and the watched path ------------------------------------------------------------------

void pingRule(const Context& c, Findings& out) {
  const auto& loss = c.f.report.pingLossPercent;
  // The comparison is strict: a loss exactly at the notice threshold stays silent, as does a run
  // with no ping figure.
  if (!loss || *loss <= kPingLossNoticePct) return;
  std::string p = percent(*loss);
  // Both halves are needed. With 100% loss but answers to the path watch, the server does respond
  // to some probes, so the case falls through and is graded as ordinary loss.
  if (*loss >= 100.0 && !c.f.path.targetAnswered) {
    // Many servers ignore echo requests: no answer at all says nothing about the game's traffic
    // (unless the path watch had answers from the same server).
    add(out, FindingId::PingNoAnswer,
        "遊戲伺服器完全不回應 Ping（遺失 " + p + "），很多伺服器會這樣設定，不代表遊戲連不上",
        "The game server does not answer ping at all (" + p +
            " lost); many servers are set up so, which does not mean the game cannot connect",
        {{F::LossPercent, words::figure(*loss)}});
    // Leaving here keeps the same 100% from being raised a second time as PingLoss.
    return;
  }
  // The upper threshold is inclusive, unlike the lower one: a loss equal to kPingLossProblemPct is
  // already a Problem.
  Severity s = *loss >= kPingLossProblemPct ? Severity::Problem : Severity::Notice;
  add(out, FindingId::PingLoss, s, "Ping 遊戲伺服器時遺失了 " + p + " 的封包",
      p + " of the ping packets to the game server were lost", {{F::LossPercent, words::figure(*loss)}});
}

namespace {

// Whose network, as the path finding words it: {zh, en}; the place is the glossary's, so the
// hop table names the same one.
std::pair<std::string, std::string> placeWords(path::LossPlace place) {
  // The three known places share one sentence and differ in the glossary's words; the bracket
  // naming home equipment is added for OwnNetwork alone.
  switch (place) {
    case path::LossPlace::OwnNetwork:
    case path::LossPlace::Provider:
    case path::LossPlace::NearServer: {
      const words::Word where = words::placeWhere(place);
      const bool own = place == path::LossPlace::OwnNetwork;
      return {"問題" + std::string(where.zh) + (own ? "（路由器、Wi-Fi 或網路線）" : ""),
              "the trouble is " + std::string(where.en) + (own ? " (router, Wi-Fi or cable)" : "")};
    }
    // Any place without an owner lands here, in practice Unplaced: pathLossRule returns on the
    // others, and lossBeforeCleanTarget turns NotWatched into Unplaced before asking.
    default:
      return {"中間的路由器不回應，無法判斷是哪一段網路的問題",
              "the routers between do not answer, so whose network it is cannot be told"};
  }
}

}  // namespace

// "hop 3 (198.51.100.1)", or the server itself.
std::pair<std::string, std::string> hopWords(const path::PathFacts& p, int ttl) {
  // A hop is called the server when it is the last one and is marked as the target. A path that
  // ended early at a router keeps that router's hop number and address.
  if (!p.hops.empty() && ttl == p.hops.back().ttl && p.hops.back().isTarget) {
    return {"遊戲伺服器", "the game server"};
  }
  std::string address = path::hopAddress(p, ttl);
  const words::Text hop = words::hop(ttl);
  // "*" is the address text of a hop that gave none; it is put into words rather than shown in the
  // sentence.
  if (address == "*") {
    return {hop.zh + "（不回應的路由器）", hop.en + " (a router that does not answer)"};
  }
  return {format("%s（%s）", hop.zh, address), format("%s (%s)", hop.en, address)};
}

// The server needs its own wording because nothing lies beyond it for "from ... on" to cover. The
// English starts in lower case so it fits inside a sentence; jitterRule raises the first letter
// where it opens one.
std::pair<std::string, std::string> fromHopWords(const path::PathFacts& p, int ttl) {
  if (!p.hops.empty() && ttl == p.hops.back().ttl && p.hops.back().isTarget) {
    return {"到了遊戲伺服器", "at the game server"};
  }
  const auto [zh, en] = hopWords(p, ttl);
  return {"從" + zh + "起", "from " + en + " on"};
}

// Scans the owners for the hop's ttl and returns the first match. Callers treat NotWatched as "no
// place to name" and leave the place out of their sentence and figures.
path::LossPlace ownerOf(const path::PathReading& r, int ttl) {
  for (const path::HopOwner& o : r.owners)
    if (o.ttl == ttl) return o.owner;
  return path::LossPlace::NotWatched;
}

namespace {

// Routers that lose probes on a path whose server lost (almost) none, while the game's own
// connection lost its data in the same window: the server's few lost probes hid the loss, and the
// path is not clean. Names the first hop that loses; false where the game did not lose, or no hop
// shows the loss.
bool lossBeforeCleanTarget(const Context& c, Findings& out) {
  const std::optional<double> game = gameLossShare(c.f);
  // The game's own loss is the evidence that makes router loss count, so without a share above the
  // notice threshold no hop is looked at.
  if (!game || *game <= kResentNoticePct) return false;
  const path::PathFacts& p = c.f.path;
  const path::HopFacts* first = nullptr;
  // Stops at the first hop that reaches the threshold, so the hops must be in path order for it to
  // be the nearest one.
  for (const auto& h : p.hops) {
    // A router with no answer at all is passed over: its 100% would say that it ignores probes,
    // not that it loses them. The server is excluded because its loss is quoted separately.
    if (h.isTarget || h.received == 0 || !h.lossPct) continue;
    if (*h.lossPct >= path::kLossPct) {
      first = &h;
      break;
    }
  }
  if (!first) return false;
  // Looked up here instead of through ownerOf because the evidence for the owner goes into the
  // figures as well.
  path::LossPlace owner = path::LossPlace::NotWatched;
  path::OwnerEvidence by = path::OwnerEvidence::None;
  for (const path::HopOwner& o : c.reading.owners) {
    if (o.ttl == first->ttl) {
      owner = o.owner;
      by = o.by;
    }
  }
  // A hop whose owner is not listed still lost packets, so it is reported as Unplaced. The
  // finding's id, its sentence and its Place figure all follow from this one value.
  if (owner == path::LossPlace::NotWatched) owner = path::LossPlace::Unplaced;
  const FindingId id = owner == path::LossPlace::OwnNetwork   ? FindingId::PathLossOwnNetwork
                       : owner == path::LossPlace::Provider   ? FindingId::PathLossProvider
                       : owner == path::LossPlace::NearServer ? FindingId::PathLossNearServer
                                                              : FindingId::PathLossUnplaced;
  const auto [hopZh, hopEn] = hopWords(p, first->ttl);
  const auto [placeZh, placeEn] = placeWords(owner);
  const std::string hopLoss = percent(*first->lossPct);
  const std::string serverLoss = percent(c.reading.targetLossPct.value_or(0));
  add(out, id, Severity::Problem,
      format("從%s起的路由器遺失了 %s 的探測封包，遊戲伺服器本身只遺失 %s，但遊戲連線同時遺失了 %s "
             "的資料：路徑並不乾淨，%s",
             hopZh, hopLoss, serverLoss, percent(*game), placeZh),
      format("Routers from %s on lost %s of the probes and the game server itself only %s, but "
             "the game's own connection lost %s of its data in the same window: the path is not "
             "clean, and %s",
             hopEn, hopLoss, serverLoss, percent(*game), placeEn),
      {{F::LossPercent, words::figure(*first->lossPct)},
       {F::Hop, toText(first->ttl)},
       {F::Address, path::hopAddress(p, first->ttl)},
       {F::Place, path::toText(owner)},
       {F::By, path::toText(by)}});
  // Tells pathLossRule that the path has been reported, so it does not also call the loss slight.
  return true;
}

}  // namespace

// Turns the reading's place into a finding id, then words where the loss starts in one of three
// ways, adds a second losing place if there is one, and raises a single Problem. A Clean path is
// dealt with inside the switch and goes no further.
void pathLossRule(const Context& c, Findings& out) {
  const path::PathReading& r = c.reading;
  // The empty value is not raised: the four placed cases each set an id, and Clean and the default
  // return.
  FindingId id{};
  switch (r.place) {
    case path::LossPlace::OwnNetwork:
      id = FindingId::PathLossOwnNetwork;
      break;
    case path::LossPlace::Provider:
      id = FindingId::PathLossProvider;
      break;
    case path::LossPlace::NearServer:
      id = FindingId::PathLossNearServer;
      break;
    case path::LossPlace::Unplaced:
      id = FindingId::PathLossUnplaced;
      break;
    case path::LossPlace::Clean: {
      // The reason must be tested first, because lossBeforeCleanTarget adds a finding as well as
      // answering. When it returns false it has added nothing, and the slight-loss check below
      // still applies.
      if (r.confidenceReason == path::ConfidenceReason::LossBeforeCleanTarget &&
          lossBeforeCleanTarget(c, out))
        return;
      double loss = r.targetLossPct.value_or(0);
      // Loss up to and including the threshold is left unsaid; a missing figure counts as 0 and
      // ends here too.
      if (loss <= kPathLossNoticePct) return;
      add(out, FindingId::PathLossSlight,
          "到遊戲伺服器的路徑上有少量封包遺失（" + percent(loss) + "）",
          "A few packets on the way to the game server are lost (" + percent(loss) + ")",
          {{F::LossPercent, words::figure(loss)}});
      return;
    }
    // Places that say nothing about loss leave without a finding. NothingAnswered is among them,
    // and pathWatchRule reports that one.
    default:
      return;
  }
  const path::PathFacts& p = c.f.path;
  // The hop where the loss may start; hop 1 stands in when the reading gives none.
  int from = r.lossFromTtl.value_or(1);
  // The hop where the loss was actually seen. It falls back to the start, so a missing value
  // selects the plain wordings, not the "somewhere between" one.
  int shownAt = r.lossShownAtTtl.value_or(from);
  std::string loss = percent(r.targetLossPct.value_or(0));
  auto [placeZh, placeEn] = placeWords(r.place);
  std::string zh, en;
  const bool atServer = !p.hops.empty() && p.hops.back().isTarget && from == p.hops.back().ttl;
  // The two hops decide the wording. With both at 4 and the server at hop 9, the loss is "from hop
  // 4 on"; with both at 9 it is on the last stretch. A start at 4 shown at 6, after a last good
  // hop 3, reads "somewhere between hop 3 and hop 6".
  if (shownAt == from && atServer) {
    // Every router before it answered in full: the loss is on the last stretch, into the server.
    zh = format("到遊戲伺服器的封包遺失 %s，發生在最後一段、進入遊戲伺服器的線路上，%s", loss, placeZh);
    en = format("%s of the packets to the game server are lost on the last stretch, into the "
                "game server: %s",
                loss, placeEn);
  } else if (shownAt == from) {
    auto [hopZh, hopEn] = hopWords(p, from);
    zh = format("從%s開始，到遊戲伺服器的封包遺失 %s，%s", hopZh, loss, placeZh);
    en = format("%s of the packets to the game server are lost from %s on: %s", loss, hopEn,
                placeEn);
  } else {
    // Routers that never answer stand where the loss starts: only the answering hops on either
    // side say where it can be.
    auto [endZh, endEn] = hopWords(p, shownAt);
    // With no answering hop before the loss, the stretch begins at this computer, so that is the
    // default for the near end.
    std::string startZh = "這台電腦", startEn = "this computer";
    if (r.lossAfterTtl) std::tie(startZh, startEn) = hopWords(p, *r.lossAfterTtl);
    zh = format("到遊戲伺服器的封包遺失 %s，發生在%s與%s之間的某處，%s", loss, startZh, endZh,
                placeZh);
    en = format("%s of the packets to the game server are lost somewhere between %s and %s: %s",
                loss, startEn, endEn, placeEn);
  }
  // The Hop and Address figures carry the start of the loss even when the sentence gives a range.
  // In that case the address can be that of a router that did not answer.
  std::vector<Figure> figures = {{F::LossPercent, words::figure(r.targetLossPct.value_or(0))},
                                 {F::Hop, toText(from)},
                                 {F::Address, path::hopAddress(p, from)},
                                 {F::Place, path::toText(r.place)},
                                 {F::By, path::toText(r.by)}};
  if (r.lossGrowsAtTtl) {
    // A second place that loses packets, further on.
    auto [growZh, growEn] = hopWords(p, *r.lossGrowsAtTtl);
    // A place other than the two nearer networks is worded as the server's side, so the added
    // clause has an owner to name in each case.
    const words::Word owner = words::place(r.lossGrowsIn == path::LossPlace::OwnNetwork ||
                                                   r.lossGrowsIn == path::LossPlace::Provider
                                               ? r.lossGrowsIn
                                               : path::LossPlace::NearServer);
    const std::string ownerZh(owner.zh), ownerEn(owner.en);
    if (p.hops.back().isTarget && *r.lossGrowsAtTtl == p.hops.back().ttl) {
      // The server is its own place: naming its side as well would say it twice.
      zh += "；到了遊戲伺服器本身，遺失又更多";
      en += "; more still is lost at the game server itself";
    } else {
      zh += format("；從%s起遺失再增加（%s）", growZh, ownerZh);
      en += format("; the loss grows again from %s on (%s)", growEn, ownerEn);
    }
    // The second place goes into the figures as a hop number; its owner appears in the sentence
    // alone.
    figures.push_back({F::LossGrowsAtHop, toText(*r.lossGrowsAtTtl)});
  }
  // No threshold is applied here: once the reading has placed a loss, it is a Problem whatever its
  // percentage.
  add(out, id, Severity::Problem, zh, en, figures);
}

// Raised from the reading's loop fields alone, independently of the loss rule, so both findings
// can appear in one run.
void routingLoopRule(const Context& c, Findings& out) {
  const path::PathReading& r = c.reading;
  // A loop needs at least two addresses for "between A and B" to make sense.
  if (!r.loopFromTtl || r.loopAddresses.size() < 2) return;
  // "A 與 B", "A、B 與 C"; "A and B", "A, B and C".
  std::string zh, en, all;
  const size_t n = r.loopAddresses.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& a = r.loopAddresses[i];
    // The first address takes no separator, and that test comes first. With three addresses, i = 1
    // gets the comma and i = 2, where i + 1 equals n, gets the joining word.
    const char* zhSep = i == 0 ? "" : i + 1 == n ? " 與 " : "、";
    const char* enSep = i == 0 ? "" : i + 1 == n ? " and " : ", ";
    zh += zhSep + a;
    en += enSep + a;
    // The figure holds the addresses separated by single spaces, free of either language's joining
    // words.
    all += (i == 0 ? "" : " ") + a;
  }
  add(out, FindingId::RoutingLoop,
      format("到遊戲伺服器的路由從%s起在 %s 之間繞圈，封包到不了伺服器；這是路由設定的問題，"
             "通常在網路業者那一端",
             words::hop(*r.loopFromTtl).zh, zh),
      format("The route to the game server loops between %s from hop %d on, so packets never "
             "reach it: a routing fault, usually at the internet provider",
             en, *r.loopFromTtl),
      {{F::Hop, toText(*r.loopFromTtl)}, {F::Addresses, all}});
}

namespace {

// The round trip the run saw most of the time: the median of the server's per-second means, so a
// few spikes do not move it; its mean where the seconds are not known.
std::optional<double> typicalRoundTrip(const path::PathFacts& p) {
  // Per-second means of 10, 12, 11, 90 and 11 ms have a median of 11, while their average is 26.8:
  // measured against the average, the spike would partly hide itself.
  std::vector<double> means;
  if (!p.hops.empty() && p.hops.back().isTarget) {
    for (const path::HopSecond& s : p.hops.back().seconds) {
      // Seconds without an answer have no mean and are left out; counted as 0 they would drag the
      // median down.
      if (s.meanMs) means.push_back(*s.meanMs);
    }
  }
  // This fallback may be empty too, and then roundTripRule raises no spike.
  if (means.empty()) return p.targetRtt.meanMs;
  return platform::medianAndP95(std::move(means)).median;
}

}  // namespace

// Three separate checks on the same path: a high mean, a spike above the typical round trip, and a
// lasting rise at one hop. None excludes another, so a run can raise all three.
void roundTripRule(const Context& c, Findings& out) {
  const path::RttFacts& rtt = c.f.path.targetRtt;
  if (rtt.meanMs && *rtt.meanMs > kRoundTripMeanProblemMs) {
    std::string mean = words::figure(*rtt.meanMs);
    add(out, FindingId::HighLatency,
        "到遊戲伺服器的平均來回時間是 " + mean + " 毫秒，偏高，遊戲操作會感覺延遲",
        "The average round trip to the game server is " + mean +
            " ms, which is high: the game will feel slow to respond",
        {{F::MeanMs, mean}});
  }
  // A spike stands out from the run's own round trip: a round trip that is always long is high
  // latency (said above), however long its worst.
  const std::optional<double> typical = typicalRoundTrip(c.f.path);
  // The worst must be high in itself and also stand out both in milliseconds and in proportion.
  // From a typical 40 ms to a worst of 200 the rise is 160 ms, or 4 times the typical; from 300 to
  // 400 it is 100 ms but just a third, so the share test matters most on long routes.
  if (rtt.worstMs && *rtt.worstMs > kRoundTripWorstNoticeMs && typical &&
      *rtt.worstMs - *typical >= kRoundTripSpikeRiseMs &&
      *rtt.worstMs - *typical >= kRoundTripSpikeRiseShare * *typical) {
    std::string worst = words::figure(*rtt.worstMs);
    add(out, FindingId::LatencySpikes,
        "到遊戲伺服器的來回時間偶爾飆高，最高到 " + worst + " 毫秒，遊戲可能會瞬間卡住",
        "The round trip to the game server sometimes spikes, up to " + worst +
            " ms: the game may freeze for a moment",
        {{F::WorstMs, worst}, {F::TypicalMs, words::figure(*typical)}});
  }
  const path::PathReading& r = c.reading;
  // Needs both the hop and the size of the rise; a rise equal to the threshold is already
  // reported.
  if (r.latencyJumpTtl && r.latencyJumpMs && *r.latencyJumpMs >= kLatencyJumpNoticeMs) {
    std::string address = path::hopAddress(c.f.path, *r.latencyJumpTtl);
    std::string rise = words::figure(*r.latencyJumpMs);
    add(out, FindingId::LatencyJump,
        format("從%s（%s）開始，來回時間增加約 %s 毫秒並一直持續到遊戲伺服器",
               words::hop(*r.latencyJumpTtl).zh, address, rise),
        format("From hop %d (%s) on, the round trip rises by about %s ms and stays so up to the "
               "game server",
               *r.latencyJumpTtl, address, rise),
        {{F::Hop, toText(*r.latencyJumpTtl)}, {F::Address, address}, {F::RiseMs, rise}});
  }
}

// The round trip's change from one packet to the next: where on the path it starts, else as the
// game port's handshakes measured it.
void jitterRule(const Context& c, Findings& out) {
  const path::PathFacts& p = c.f.path;
  const auto& j = c.reading.jitter;
  // The path's own measurement comes first because it can say where the jitter starts. It is set
  // aside when the watch ended in an error or the value is below the notice threshold, and the
  // handshakes are then tried.
  if (j && p.error.empty() && j->jitterMs >= kJitterNoticeMs) {
    const path::LossPlace owner = ownerOf(c.reading, j->fromTtl);
    auto [fromZh, fromEn] = fromHopWords(p, j->fromTtl);
    // The phrase opens the English sentence, so its first letter is raised: "from hop 3" becomes
    // "From hop 3". The cast matters because toupper is undefined for negative char values. Both
    // branches of fromHopWords return text, so there is a first character.
    fromEn[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(fromEn[0])));
    const std::string jitter = words::figure(j->jitterMs), before = words::figure(j->beforeMs);
    std::string zh = fromZh + "，來回時間每個封包之間平均相差 " + jitter + " 毫秒";
    std::string en = fromEn + " the round trip changes by " + jitter +
                     " ms from one packet to the next";
    // Hop 1 has no hop before it to compare with, so the bracket is left out there.
    if (j->fromTtl > 1) {
      zh += "（之前的躍點只有 " + before + " 毫秒）";
      en += " (" + before + " ms at the hop before it)";
    }
    // With no owner known, the sentence stops at the hop. Unplaced is different: it still gets
    // words and a Place figure, though both end with the JitterUnplaced advice.
    if (owner != path::LossPlace::NotWatched) {
      const words::Word where = words::placeWhere(owner);
      zh += "，問題" + std::string(where.zh);
      en += ", " + std::string(where.en);
    }
    zh += "：遊戲會感覺延遲忽大忽小";
    en += ": the game feels it as uneven lag";
    std::vector<Figure> figures = {{F::JitterMs, jitter},
                                   {F::Hop, toText(j->fromTtl)},
                                   {F::Address, path::hopAddress(p, j->fromTtl)}};
    if (owner != path::LossPlace::NotWatched) figures.push_back({F::Place, path::toText(owner)});
    // Tells the two sources of this finding apart: "path" here, "handshakes" in the fallback
    // below.
    figures.push_back({F::MeasuredTo, "path"});
    std::vector<Span> when;
    for (const auto& [from, to] : j->stretches) when.push_back({from, to});
    add(out, FindingId::Jitter, j->jitterMs >= kJitterProblemMs ? Severity::Problem : Severity::Notice,
        zh, en, figures, when,
        owner == path::LossPlace::OwnNetwork   ? AdviceCase::JitterAtHome
        : owner == path::LossPlace::NearServer ? AdviceCase::JitterNearServer
        : owner == path::LossPlace::Provider   ? AdviceCase::Usual
                                               : AdviceCase::JitterUnplaced);
    // Keeps the finding to one per run: the handshakes are not reported when the path has already
    // shown the jitter.
    return;
  }
  // The handshakes to the game port measured it where the path did not: it has no place then.
  const server::LatencyFacts* most = nullptr;
  for (const auto& l : c.f.latency) {
    // Keeps the largest jitter among the addresses, and the earlier one on a tie. Entries without
    // a value are skipped, so the chosen one can be dereferenced below.
    if (l.jitterMs && (!most || *l.jitterMs > *most->jitterMs)) most = &l;
  }
  if (!most || *most->jitterMs < kJitterNoticeMs) return;
  const std::string jitter = words::figure(*most->jitterMs);
  // The handshakes give no stretches of time and no hop, hence the empty list and the advice for
  // jitter without a place.
  add(out, FindingId::Jitter, *most->jitterMs >= kJitterProblemMs ? Severity::Problem : Severity::Notice,
      "連到遊戲伺服器 " + most->address + " 的連線時間每次之間平均相差 " + jitter +
          " 毫秒：遊戲會感覺延遲忽大忽小",
      "The TCP handshakes to the game server " + most->address + " differ by " + jitter +
          " ms from one to the next: the game feels it as uneven lag",
      {{F::JitterMs, jitter}, {F::Address, most->address}, {F::MeasuredTo, "handshakes"}}, {},
      AdviceCase::JitterUnplaced);
}

// Reports the largest packet that got through when it is below full size, and words it by what
// happened to larger ones. An outcome other than the two below raises nothing, even with a small
// size.
void mtuRule(const Context& c, Findings& out) {
  const path::MtuFacts& m = c.f.path.mtu;
  if (!m.largestBytes || *m.largestBytes >= kFullPacketBytes) return;
  std::string largest = toText(*m.largestBytes);
  std::vector<Figure> figures = {{F::LargestBytes, largest},
                                 {F::Outcome, path::toText(m.outcome)}};
  // The difference lies in whether the sender hears of it. In a black hole larger packets vanish
  // without notice and the sender cannot adapt, whereas with FragNeeded it is told to send smaller
  // ones.
  if (m.outcome == path::MtuOutcome::BlackHole) {
    add(out, FindingId::MtuBlackHole,
        "大於 " + largest + " 位元組的封包在路上無聲無息地消失，可能讓遊戲在載入或傳送大量資料時卡住",
        "Packets larger than " + largest +
            " bytes are silently dropped on the way, which can make the game hang when it loads "
            "or sends much data",
        figures);
  } else if (m.outcome == path::MtuOutcome::FragNeeded) {
    // The MTU a router reported is an extra figure; the sentence keeps to the size that was
    // measured.
    if (m.reportedMtu) figures.push_back({F::ReportedMtu, toText(*m.reportedMtu)});
    add(out, FindingId::MtuSmall,
        "能送到遊戲伺服器的最大封包是 " + largest +
            " 位元組（一般是 1500），較大的封包要切開傳送，通常不影響遊戲",
        "The largest packet that reaches the game server is " + largest +
            " bytes (usually 1500); larger ones must be split, which rarely hurts a game",
        figures);
  }
}

// Says why there is no path to judge: either the watch ran and got no answer, or it failed with an
// error. The two exclude each other through p.error, and a path that was watched and answered
// raises neither.
void pathWatchRule(const Context& c, Findings& out) {
  const path::PathFacts& p = c.f.path;
  // No target means no path watch to account for, so its absence is not reported.
  if (p.target.empty()) return;
  if (p.error.empty() && c.reading.place == path::LossPlace::NothingAnswered) {
    // Watched, and not one answer: not even hop 1, the router next to this computer.
    const std::string seconds = toText(std::lround(p.watchedSeconds));
    add(out, FindingId::PathNoAnswer,
        format("逐一監測每個躍點時，%s 秒內送出的 %s 個探測封包都沒有得到回應：沿路的路由器和遊戲伺服器都沒有回應，"
               "路徑無法判讀",
               seconds, toText(p.probesSent)),
        format("None of the %s probes sent in %s s to watch the path hop by hop was answered, "
               "by any router on the way or by the game server, so the path cannot be read",
               toText(p.probesSent), seconds),
        {{F::Target, p.target},
         {F::ProbesSent, toText(p.probesSent)},
         {F::WatchedSeconds, seconds}});
    return;
  }
  if (p.error.empty()) return;
  // The error text comes from outside, so it is cleaned and shortened once and used in that form
  // in both sentences and the figure.
  std::string why = outside(p.error);
  add(out, FindingId::PathNotWatched,
      "無法逐一監測到遊戲伺服器路徑上的每個躍點（" + why + "）",
      "The path to the game server could not be watched hop by hop (" + why + ")",
      {{F::Target, p.target}, {F::Error, why}});
}

// Stretches when the whole path stopped answering, and probes this computer could not send for
// want of a route: the connection was cut, not steadily losing packets.
void pathCutRule(const Context& c, Findings& out) {
  const path::PathFacts& p = c.f.path;
  // A failed watch is left to pathWatchRule; its seconds would not support a claim about a cut.
  if (p.target.empty() || !p.error.empty()) return;
  // An interface that went down or away says the same with its name and time already.
  const bool interfaceLost =
      std::any_of(c.f.captures.begin(), c.f.captures.end(),
                  [](const capture::CaptureFacts& k) { return interfaceWasLost(k); });
  // This and the dark stretches below are separate checks, so one outage can raise both. A lost
  // interface silences this one alone.
  if (p.noRouteProbes > 0 && p.noRouteFromSecond && !interfaceLost) {
    const std::string from = std::to_string(*p.noRouteFromSecond);
    // Without an end, the stretch is the single second it began in; the span passed at the end of
    // the call uses the same fallback.
    const std::string to = std::to_string(p.noRouteToSecond.value_or(*p.noRouteFromSecond));
    add(out, FindingId::PathNoRoute, Severity::Problem,
        "測試期間第 " + from + " 至 " + to +
            " 秒，這台電腦沒有通往遊戲伺服器的路由（網路介面消失或中斷），探測封包無法送出",
        "From second " + from + " to " + to +
            " of the test this computer had no route to the game server (its network interface "
            "vanished or went down), so no probe could leave it",
        {{F::FromSecond, from}, {F::ToSecond, to}, {F::Probes, std::to_string(p.noRouteProbes)}},
        {{*p.noRouteFromSecond, p.noRouteToSecond.value_or(*p.noRouteFromSecond)}});
  }
  if (!c.reading.dark.empty()) {
    const path::PathReading::Dark& first = c.reading.dark.front();
    int64_t seconds = 0;
    std::vector<Span> when;
    for (const auto& d : c.reading.dark) {
      // Both ends are included, hence the + 1: seconds 10 to 14 are 5, and a second stretch from
      // 20 to 20 makes 6 in all, over 2 stretches.
      seconds += d.toSecond - d.fromSecond + 1;
      when.push_back({d.fromSecond, d.toSecond});
    }
    const std::string from = std::to_string(first.fromSecond), to = std::to_string(first.toSecond);
    const std::string n = std::to_string(seconds), stretches = std::to_string(c.reading.dark.size());
    std::vector<Figure> figures = {
        {F::FromSecond, from}, {F::ToSecond, to}, {F::Seconds, n}, {F::Stretches, stretches}};
    // The first stretch decides the wording, the hop and the advice for the whole finding; later
    // ones add to the total and to the marked times. A start at hop 1 or below means that no hop
    // answered.
    if (first.fromTtl <= 1) {
      add(out, FindingId::PathDark, Severity::Problem,
          "測試期間第 " + from + " 至 " + to + " 秒，沿途每個躍點都沒有回應（共 " + n +
              " 秒）：連線整段中斷，而不是持續掉包",
          "From second " + from + " to " + to + " of the test no hop on the way answered (" + n +
              " s in all): the connection was cut off as a whole, not steadily losing packets",
          figures, when);
      return;
    }
    // The hops before it answered through the outage: the cut is from that hop on, in whoever's
    // network that hop is.
    const path::LossPlace owner = ownerOf(c.reading, first.fromTtl);
    const auto [hopZh, hopEn] = hopWords(p, first.fromTtl);
    // The length of the first stretch alone, while n is the total. With stretches 10 to 14 and 20
    // to 20 the sentence says 5 s, then 6 s in all.
    const std::string length = std::to_string(first.toSecond - first.fromSecond + 1);
    // These stay empty when the owner is unknown, so the sentences close up without naming a
    // network.
    std::string whereZh, whereEn;
    if (owner != path::LossPlace::NotWatched) {
      const words::Word where = words::placeWhere(owner);
      whereZh.append("，中斷發生").append(where.zh);
      whereEn.append(" ").append(where.en);
    }
    // Added after the whole-path case has returned, because a cut of the entire path has no
    // particular hop to point at.
    figures.push_back({F::Hop, toText(first.fromTtl)});
    figures.push_back({F::Address, path::hopAddress(p, first.fromTtl)});
    if (owner != path::LossPlace::NotWatched) figures.push_back({F::Place, path::toText(owner)});
    // Two places have advice of their own; a cut at home, an unplaced one and one without an owner
    // share the usual advice.
    add(out, FindingId::PathDark, Severity::Problem,
        "測試期間從第 " + from + " 秒起的 " + length + " 秒內，從" + hopZh +
            "起沿途每個躍點都沒有回應，之前的躍點照常回應（共 " + n + " 秒）" + whereZh +
            "：連線在那裡整段中斷，而不是持續掉包",
        "From second " + from + " of the test, for " + length + " s, no hop from " + hopEn +
            " on answered while the hops before it did (" + n +
            " s in all): the connection was cut off there" + whereEn +
            ", not steadily losing packets",
        figures, when,
        owner == path::LossPlace::Provider     ? AdviceCase::CutAtProvider
        : owner == path::LossPlace::NearServer ? AdviceCase::CutNearServer
                                               : AdviceCase::Usual);
  }
}

}  // namespace vopa::findings::detail
