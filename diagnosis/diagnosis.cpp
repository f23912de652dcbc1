#include "diagnosis/diagnosis.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "findings/rules.h"
#include "words/words.h"

namespace vopa::diagnosis {

using findings::Finding;
using findings::FindingId;
using findings::Severity;

const char* key(Cause cause) {
  switch (cause) {
    case Cause::OwnNetwork:
      return "own_network";
    case Cause::Wifi:
      return "wifi";
    case Cause::HomeLineOwnTraffic:
      return "home_line_own_traffic";
    case Cause::HomeLineOtherDevice:
      return "home_line_other_device";
    case Cause::Provider:
      return "provider";
    case Cause::DataCentre:
      return "data_centre";
    case Cause::GameServer:
      return "game_server";
    case Cause::GamePort:
      return "game_port";
    case Cause::RouteLoop:
      return "route_loop";
    case Cause::RouteMtu:
      return "route_mtu";
    case Cause::NameResolution:
      return "name_resolution";
    case Cause::Descriptor:
      return "descriptor";
    case Cause::InterfaceLost:
      return "interface_lost";
    case Cause::Capture:
      return "capture";
    case Cause::NoCauseFound:
      return "no_cause_found";
    case Cause::CannotTell:
      return "cannot_tell";
  }
  return "cannot_tell";
}

const char* key(Trouble trouble) {
  switch (trouble) {
    case Trouble::Loss:
      return "loss";
    case Trouble::Outage:
      return "outage";
    case Trouble::Latency:
      return "latency";
    case Trouble::Jitter:
      return "jitter";
    case Trouble::Freeze:
      return "freeze";
    case Trouble::Closed:
      return "closed";
    case Trouble::Loop:
      return "loop";
    case Trouble::Mtu:
      return "mtu";
    case Trouble::NoName:
      return "no_name";
    case Trouble::NoDescriptor:
      return "no_descriptor";
    case Trouble::InterfaceLost:
      return "interface_lost";
    case Trouble::CaptureFailed:
      return "capture_failed";
    case Trouble::None:
      return "none";
    case Trouble::NotJudged:
      return "not_judged";
  }
  return "none";
}

const char* key(Reason reason) {
  switch (reason) {
    case Reason::Plain:
      return "plain";
    case Reason::CloseStart:
      return "close_start";
    case Reason::LossBeforeCleanTarget:
      return "loss_before_clean_target";
    case Reason::PathAndGameAgree:
      return "path_and_game_agree";
    case Reason::GameOnly:
      return "game_only";
    case Reason::Unplaced:
      return "unplaced";
    case Reason::ChecksFound:
      return "checks_found";
    case Reason::NotChecked:
      return "not_checked";
    case Reason::NoGameSeen:
      return "no_game_seen";
    case Reason::NoPlace:
      return "no_place";
  }
  return "plain";
}

std::optional<Cause> Diagnosis::causeOf(FindingId id) const {
  for (const Conclusion* c : {&lead, second ? &*second : nullptr}) {
    if (!c) continue;
    if (std::find(c->restsOn.begin(), c->restsOn.end(), id) != c->restsOn.end() ||
        std::find(c->symptoms.begin(), c->symptoms.end(), id) != c->symptoms.end()) {
      return c->cause;
    }
  }
  return std::nullopt;
}

namespace {

// A finding that places a cause: which cause, what trouble, whose side. In the order a cause is
// preferred when several are found: what stopped the run or the game from connecting at all,
// then what cut the path, where loss starts, what filled a line, and what only slowed the game.
struct Locator {
  FindingId id;
  Cause cause;
  Trouble trouble;
  Side side;
};

constexpr Locator kLocators[] = {
    {FindingId::DescriptorProxyLogin, Cause::Descriptor, Trouble::NoDescriptor, Side::Player},
    {FindingId::DescriptorProxyFailed, Cause::Descriptor, Trouble::NoDescriptor, Side::Player},
    {FindingId::DescriptorProxySilent, Cause::Descriptor, Trouble::NoDescriptor, Side::Player},
    {FindingId::DescriptorOffline, Cause::OwnNetwork, Trouble::NoDescriptor, Side::Player},
    {FindingId::DescriptorDnsFailed, Cause::NameResolution, Trouble::NoName, Side::Player},
    {FindingId::DescriptorHostNotFound, Cause::NameResolution, Trouble::NoName, Side::NotPlayer},
    {FindingId::DescriptorHostRefused, Cause::Descriptor, Trouble::NoDescriptor, Side::NotPlayer},
    {FindingId::DescriptorHttpError, Cause::Descriptor, Trouble::NoDescriptor, Side::NotPlayer},
    {FindingId::DescriptorPortInvalid, Cause::Descriptor, Trouble::NoDescriptor, Side::NotPlayer},
    {FindingId::DescriptorTimedOut, Cause::Descriptor, Trouble::NoDescriptor, Side::Unknown},
    {FindingId::DescriptorFailed, Cause::Descriptor, Trouble::NoDescriptor, Side::Unknown},
    {FindingId::NameNotResolved, Cause::NameResolution, Trouble::NoName, Side::Unknown},
    {FindingId::NoIpv4Address, Cause::NameResolution, Trouble::NoName, Side::NotPlayer},
    {FindingId::InterfaceLost, Cause::InterfaceLost, Trouble::InterfaceLost, Side::Player},
    {FindingId::PathNoRoute, Cause::InterfaceLost, Trouble::InterfaceLost, Side::Player},
    {FindingId::RoutingLoop, Cause::RouteLoop, Trouble::Loop, Side::NotPlayer},
    {FindingId::PortClosed, Cause::GamePort, Trouble::Closed, Side::NotPlayer},
    {FindingId::PathDark, Cause::OwnNetwork, Trouble::Outage, Side::Player},
    // A full home line explains the loss its queue makes at home, so it comes first.
    {FindingId::LineBusyOtherDevice, Cause::HomeLineOtherDevice, Trouble::Latency, Side::Player},
    {FindingId::OtherTrafficSlowsGame, Cause::HomeLineOwnTraffic, Trouble::Latency, Side::Player},
    {FindingId::PathLossOwnNetwork, Cause::OwnNetwork, Trouble::Loss, Side::Player},
    {FindingId::PathLossProvider, Cause::Provider, Trouble::Loss, Side::NotPlayer},
    {FindingId::PathLossNearServer, Cause::DataCentre, Trouble::Loss, Side::NotPlayer},
    {FindingId::PathLossUnplaced, Cause::CannotTell, Trouble::Loss, Side::Unknown},
    {FindingId::ProviderCongestion, Cause::Provider, Trouble::Latency, Side::NotPlayer},
    {FindingId::DataCentreCongestion, Cause::DataCentre, Trouble::Latency, Side::NotPlayer},
    {FindingId::MtuBlackHole, Cause::RouteMtu, Trouble::Mtu, Side::Unknown},
    {FindingId::GameTroublePathClean, Cause::GameServer, Trouble::Freeze, Side::NotPlayer},
    {FindingId::GameResetByServer, Cause::GameServer, Trouble::Freeze, Side::NotPlayer},
    {FindingId::Jitter, Cause::CannotTell, Trouble::Jitter, Side::Unknown},
    {FindingId::LatencyJump, Cause::CannotTell, Trouble::Latency, Side::Unknown},
    {FindingId::PortClosedSome, Cause::GamePort, Trouble::Closed, Side::NotPlayer},
    {FindingId::CaptureNoNpcap, Cause::Capture, Trouble::CaptureFailed, Side::Player},
    {FindingId::CaptureNoPermission, Cause::Capture, Trouble::CaptureFailed, Side::Player},
    {FindingId::CaptureFailed, Cause::Capture, Trouble::CaptureFailed, Side::Player},
    {FindingId::WifiSignalWeak, Cause::Wifi, Trouble::Loss, Side::Player},
};

// What each kind of trouble explains when the run shows it: the symptoms a player feels.
std::vector<FindingId> explainedBy(Trouble trouble) {
  using F = FindingId;
  switch (trouble) {
    case Trouble::Loss:
    case Trouble::Outage:
      return {F::PingLoss,           F::HandshakeFirstPacketLost,
              F::HandshakeFailures,  F::GameLossToServer,
              F::GameLossFromServer, F::GameStalled,
              F::GameShortStalls,    F::GameTroubleWithPathLoss,
              F::PathLossSlight,     F::LatencySpikes,
              F::PathDark,           F::PathLossOwnNetwork,
              F::PathLossProvider,   F::PathLossNearServer};
    case Trouble::Latency:
      // A queue that fills varies the round trip too: its jitter is the same trouble.
      return {F::HighLatency,           F::LatencySpikes,
              F::LatencyJump,           F::HandshakeSlow,
              F::GameShortStalls,       F::GameStalled,
              F::OtherTrafficSlowsGame, F::Jitter,
              F::ProviderCongestion,    F::DataCentreCongestion,
              F::LineBusyOtherDevice};
    case Trouble::Jitter:
      return {F::LatencySpikes, F::HandshakeSlow, F::GameShortStalls, F::GameStalled};
    case Trouble::Freeze:
      return {F::GameStalled, F::GameShortStalls, F::GameLossToServer, F::GameLossFromServer,
              F::GameResetByServer};
    case Trouble::Closed:
      return {F::HandshakeFailures, F::NoGameTraffic};
    case Trouble::Loop:
      return {F::PortClosed, F::PathNoAnswer, F::HandshakeFailures, F::PingNoAnswer};
    case Trouble::Mtu:
      return {F::GameStalled, F::MtuSmall};
    case Trouble::InterfaceLost:
      return {F::PathNoRoute, F::InterfaceLost, F::CaptureIncomplete, F::HandshakeFailures,
              F::PingLoss};
    case Trouble::NoName:
    case Trouble::NoDescriptor:
      return {F::DescriptorFailed};
    case Trouble::CaptureFailed:
    case Trouble::None:
    case Trouble::NotJudged:
      return {};
  }
  return {};
}

// Without these the run cannot vouch for the game's own connection.
constexpr FindingId kGameUnseen[] = {FindingId::CaptureSawNothing, FindingId::NoGameTraffic,
                                     FindingId::GamePortNotCaptured};

// Trouble that a player feels while playing, which a notice may show on its own.
bool feltAsLag(Trouble t) {
  return t == Trouble::Loss || t == Trouble::Outage || t == Trouble::Latency ||
         t == Trouble::Jitter || t == Trouble::Freeze;
}

bool has(const std::vector<Finding>& found, FindingId id) {
  return std::any_of(found.begin(), found.end(), [id](const Finding& x) { return x.id == id; });
}

const Finding* findingOf(const std::vector<Finding>& found, FindingId id) {
  for (const Finding& x : found) {
    if (x.id == id) return &x;
  }
  return nullptr;
}

// The hop a finding names among its figures, if it names one.
std::optional<int> hopFigure(const Finding& x) {
  for (const findings::Figure& fig : x.figures) {
    if (fig.name != findings::FigureName::Hop) continue;
    int hop = 0;
    const char* end = fig.value.data() + fig.value.size();
    auto [at, err] = std::from_chars(fig.value.data(), end, hop);
    if (err == std::errc() && at == end) return hop;
  }
  return std::nullopt;
}

// A figure's value as the finding shows it; empty when it has none of that name.
std::string figureOf(const Finding& x, findings::FigureName name) {
  for (const findings::Figure& fig : x.figures) {
    if (fig.name == name) return fig.value;
  }
  return "";
}

// Whose network a hop is, as the path reading has it.
Place hopPlace(const facts::RunFacts& f, int ttl) {
  Place p;
  p.hop = ttl;
  p.address = path::hopAddress(f.path, ttl);
  if (p.address == "*") p.address.clear();
  for (const path::HopOwner& o : f.path.reading.owners) {
    if (o.ttl != ttl) continue;
    p.owner = o.owner;
    p.placedBy = path::toText(o.by);
  }
  return p;
}

Cause causeOfOwner(path::LossPlace owner, Cause ownNetwork) {
  switch (owner) {
    case path::LossPlace::Provider:
      return Cause::Provider;
    case path::LossPlace::NearServer:
      return Cause::DataCentre;
    case path::LossPlace::OwnNetwork:
      return ownNetwork;
    default:
      return Cause::CannotTell;
  }
}

Side sideOf(Cause cause) {
  switch (cause) {
    case Cause::OwnNetwork:
    case Cause::Wifi:
    case Cause::HomeLineOwnTraffic:
    case Cause::HomeLineOtherDevice:
    case Cause::InterfaceLost:
    case Cause::Capture:
      return Side::Player;
    case Cause::Provider:
    case Cause::DataCentre:
    case Cause::GameServer:
    case Cause::GamePort:
    case Cause::RouteLoop:
      return Side::NotPlayer;
    default:
      return Side::Unknown;
  }
}

// The game server as a place: the path's last hop when it answered, else its address alone.
Place serverPlace(const facts::RunFacts& f, const char* placedBy) {
  Place p;
  if (!f.path.hops.empty() && f.path.hops.back().isTarget) p.hop = f.path.hops.back().ttl;
  p.address = f.path.target;
  p.owner = path::LossPlace::NearServer;
  p.placedBy = placedBy;
  return p;
}

Reason reasonOf(path::ConfidenceReason r) {
  switch (r) {
    case path::ConfidenceReason::CloseStart:
      return Reason::CloseStart;
    case path::ConfidenceReason::LossBeforeCleanTarget:
      return Reason::LossBeforeCleanTarget;
    case path::ConfidenceReason::NothingToPlace:
      return Reason::NoPlace;
    case path::ConfidenceReason::Plain:
      return Reason::Plain;
  }
  return Reason::Plain;
}

// A sentence after a colon goes on in lower case, unless it starts with a name ("Wi-Fi", "DNS").
std::string continued(const std::string& en) {
  if (en.size() < 2 || !std::isupper(static_cast<unsigned char>(en[0])) ||
      !std::islower(static_cast<unsigned char>(en[1]))) {
    return en;
  }
  std::string out = en;
  out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

// The pair that says the conclusion: whose side first, then the finding's own sentence, then
// when, on the local clock.
void word(const facts::RunFacts& f, const Finding& x, Conclusion& c) {
  std::string zh, en;
  switch (c.side) {
    case Side::NotPlayer:
      zh = "不是您這邊的問題：", en = "Not your side: ";
      break;
    case Side::Player:
      zh = "問題在您這邊：", en = "On your side: ";
      break;
    case Side::Unknown:
      zh = "無法確定是哪一邊的問題：", en = "Whose side it is cannot be told: ";
      break;
  }
  if (c.trouble == Trouble::NotJudged || c.trouble == Trouble::CaptureFailed) {
    zh = "無法判斷：", en = "Could not be judged: ";
  }
  zh += x.zh, en += continued(x.en);
  std::string spans;
  for (const findings::Span& s : c.when) {
    std::string clock = words::clockSpan(f.window, s.fromSecond, s.toSecond);
    if (clock.empty()) continue;
    spans += (spans.empty() ? "" : ", ") + clock;
  }
  if (!spans.empty()) {
    zh += "（" + spans + "）";
    en += " (" + spans + ")";
  }
  if (c.confidence == path::Confidence::Likely) {
    zh += "（可能）";
    en += " (likely)";
  } else if (c.confidence == path::Confidence::CannotTell && c.side != Side::Unknown) {
    // Placed on a side, but the counts fit another start nearly as well.
    zh += "（不確定）";
    en += " (not certain)";
  }
  c.zh = std::move(zh), c.en = std::move(en);
  c.stepZh = x.adviceZh, c.stepEn = x.adviceEn, c.step = x.advice;
}

// The conclusion a locating finding draws, placed and timed by the facts.
Conclusion conclusionOf(const facts::RunFacts& f, const std::vector<Finding>& found,
                        const Locator& l, const Finding& x) {
  Conclusion c;
  c.cause = l.cause, c.trouble = l.trouble, c.side = l.side;
  c.restsOn = {x.id};
  const Finding* said = &x;  // the finding whose sentence says it best
  c.when = x.when;
  const path::PathReading& r = f.path.reading;
  const Cause own = f.link.kind == link::LinkKind::Wifi ? Cause::Wifi : Cause::OwnNetwork;
  const bool gameTrouble = has(found, FindingId::GameTroubleWithPathLoss) ||
                           has(found, FindingId::GameLossToServer) ||
                           has(found, FindingId::GameLossFromServer);
  switch (x.id) {
    case FindingId::PathLossOwnNetwork:
    case FindingId::PathLossProvider:
    case FindingId::PathLossNearServer:
    case FindingId::PathLossUnplaced:
      if (r.lossFromTtl) c.where = hopPlace(f, *r.lossFromTtl);
      if (c.where) c.where->placedBy = path::toText(r.by), c.where->owner = r.place;
      if (x.id == FindingId::PathLossOwnNetwork) c.cause = own;
      c.confidence = r.confidence;
      c.reason =
          x.id == FindingId::PathLossUnplaced ? Reason::Unplaced : reasonOf(r.confidenceReason);
      if (x.id == FindingId::PathLossUnplaced) c.confidence = path::Confidence::CannotTell;
      // A start the counts cannot settle between two hops of one network still puts the cause
      // in that network: whose side it is stands, only the hop is in doubt.
      if (c.confidence == path::Confidence::CannotTell && r.otherFromTtl && c.where &&
          hopPlace(f, *r.otherFromTtl).owner == c.where->owner) {
        c.confidence = path::Confidence::Likely;
      }
      if (c.reason == Reason::Plain && gameTrouble) c.reason = Reason::PathAndGameAgree;
      break;
    case FindingId::PathDark:
      if (!r.dark.empty()) {
        c.where = hopPlace(f, r.dark.front().fromTtl);
        c.cause = causeOfOwner(c.where->owner, own);
        // The whole path dark at once is the nearest link's: the home network's.
        if (r.dark.front().fromTtl == 1) c.cause = own;
        c.side = sideOf(c.cause);
      }
      break;
    case FindingId::RoutingLoop:
      if (r.loopFromTtl) c.where = hopPlace(f, *r.loopFromTtl);
      break;
    case FindingId::PortClosed:
      if (x.adviceCase == findings::AdviceCase::RouteLoops) {
        c.cause = Cause::RouteLoop, c.trouble = Trouble::Loop;
        if (r.loopFromTtl) c.where = hopPlace(f, *r.loopFromTtl);
      } else {
        c.where = serverPlace(f, "probe");
        // A port the server refused is the server's; one that never answered may be a firewall
        // on either side.
        const bool refused = std::all_of(f.probes.begin(), f.probes.end(), [](const auto& p) {
          return p.outcome == server::ConnectClass::Connected ||
                 p.outcome == server::ConnectClass::Refused;
        });
        if (!refused) c.side = Side::Unknown;
      }
      break;
    case FindingId::PortClosedSome:
      c.where = serverPlace(f, "probe");
      break;
    case FindingId::GameTroublePathClean:
      c.confidence = path::Confidence::Likely;
      c.reason = Reason::GameOnly;
      // On a clean path the game's own connection says who fell silent: the server, when this
      // computer waited for it; else its loss may be at either end, which no probe can tell.
      if (const Finding* stalled = findingOf(found, FindingId::GameStalled);
          stalled && figureOf(*stalled, findings::FigureName::SilentSide) == "server") {
        c.where = serverPlace(f, "game connection");
        c.restsOn.push_back(stalled->id);
        said = stalled;
      } else {
        c.cause = Cause::CannotTell, c.side = Side::Unknown;
        c.confidence = path::Confidence::CannotTell;
        if (has(found, FindingId::GameLossToServer) || has(found, FindingId::GameLossFromServer)) {
          c.trouble = Trouble::Loss;
        }
      }
      break;
    case FindingId::GameResetByServer:
      c.where = serverPlace(f, "game connection");
      c.confidence = path::Confidence::Likely;
      c.reason = Reason::GameOnly;
      break;
    case FindingId::LatencyJump:
      if (r.latencyJumpTtl) {
        c.where = hopPlace(f, *r.latencyJumpTtl);
        c.cause = causeOfOwner(c.where->owner, own);
        c.side = sideOf(c.cause);
      }
      c.confidence = path::Confidence::Likely;
      break;
    case FindingId::LineBusyOtherDevice:
    case FindingId::OtherTrafficSlowsGame:
    case FindingId::ProviderCongestion:
    case FindingId::DataCentreCongestion:
    case FindingId::Jitter:
      if (std::optional<int> hop = hopFigure(x)) c.where = hopPlace(f, *hop);
      if (x.id == FindingId::Jitter) {
        // Jitter is whose network it starts in; the handshakes alone cannot say where.
        if (c.where) c.cause = causeOfOwner(c.where->owner, own);
        c.side = sideOf(c.cause);
        if (!c.where) c.confidence = path::Confidence::CannotTell, c.reason = Reason::NoPlace;
      }
      break;
    case FindingId::DescriptorFailed:
      c.confidence = path::Confidence::CannotTell;
      c.reason = Reason::NotChecked;
      break;
    case FindingId::CaptureNoNpcap:
    case FindingId::CaptureNoPermission:
    case FindingId::CaptureFailed:
      c.confidence = path::Confidence::CannotTell;
      c.reason = Reason::NoGameSeen;
      break;
    case FindingId::WifiSignalWeak:
      c.confidence = path::Confidence::Likely;
      break;
    default:
      if (f.descriptor.outcome == facts::DescriptorOutcome::Failed) c.reason = Reason::ChecksFound;
      break;
  }
  if (c.cause == Cause::CannotTell) c.side = Side::Unknown;
  // What the cause explains, of what the run shows: each symptom once, in the findings' order.
  const std::vector<FindingId> explained = explainedBy(c.trouble);
  for (const Finding& s : found) {
    if (std::find(c.restsOn.begin(), c.restsOn.end(), s.id) != c.restsOn.end()) continue;
    if (s.severity == Severity::Ok) continue;
    if (std::find(explained.begin(), explained.end(), s.id) == explained.end()) continue;
    c.symptoms.push_back(s.id);
  }
  word(f, *said, c);
  return c;
}

// Two conclusions about one place on the player's side of the line, or one hop.
bool samePlace(const Conclusion& lead, const Conclusion& other) {
  if (lead.side != other.side) return false;
  const bool homeLine =
      lead.cause == Cause::HomeLineOwnTraffic || lead.cause == Cause::HomeLineOtherDevice;
  if (homeLine && (other.cause == Cause::OwnNetwork || other.cause == Cause::Wifi)) return true;
  return lead.where && other.where && lead.where->hop && lead.where->hop == other.where->hop;
}

}  // namespace

Diagnosis diagnose(const facts::RunFacts& f, const std::vector<Finding>& found) {
  Diagnosis d;
  // The causes the findings place, problems before notices, each group in the locators' order.
  std::vector<Conclusion> causes;
  for (Severity level : {Severity::Problem, Severity::Notice}) {
    for (const Locator& l : kLocators) {
      const Finding* x = findingOf(found, l.id);
      if (!x || x->severity != level) continue;
      // A weak Wi-Fi signal only explains trouble seen elsewhere; alone it is worth knowing.
      if (l.id == FindingId::WifiSignalWeak && causes.empty()) continue;
      // Without a problem, only what the player feels as lag may lead, and only likely: a
      // port closed on one address of several, or a failed capture, is worth knowing, not a
      // cause.
      if (level == Severity::Notice && !feltAsLag(l.trouble)) continue;
      Conclusion c = conclusionOf(f, found, l, *x);
      if (level == Severity::Notice && c.confidence == path::Confidence::Sure) {
        c.confidence = path::Confidence::Likely;
      }
      causes.push_back(std::move(c));
    }
  }
  // One cause explaining another's finding is the same story told twice: the first keeps it.
  auto explainedAlready = [&](const Conclusion& c) {
    return std::any_of(causes.begin(), causes.end(), [&](const Conclusion& o) {
      return &o != &c &&
             std::find(o.symptoms.begin(), o.symptoms.end(), c.restsOn.front()) != o.symptoms.end();
    });
  };
  if (!causes.empty()) {
    d.lead = causes.front();
    for (size_t i = 1; i < causes.size(); ++i) {
      const Conclusion& c = causes[i];
      if (c.cause == d.lead.cause || explainedAlready(c)) continue;
      // A full line drops what its queue cannot hold: loss at the same place is its symptom.
      if (samePlace(d.lead, c)) {
        d.lead.symptoms.push_back(c.restsOn.front());
        continue;
      }
      if (findingOf(found, c.restsOn.front())->severity != Severity::Problem) continue;
      d.second = c;
      break;
    }
    return d;
  }
  // Nothing places a cause. Trouble the player felt with no place stays without one.
  for (const Finding& x : found) {
    if (x.severity != Severity::Problem) continue;
    bool unseen =
        std::find(std::begin(kGameUnseen), std::end(kGameUnseen), x.id) != std::end(kGameUnseen);
    if (unseen) continue;
    Conclusion c;
    c.cause = Cause::CannotTell;
    c.side = Side::Unknown;
    c.confidence = path::Confidence::CannotTell;
    c.reason = Reason::NoPlace;
    c.restsOn = {x.id};
    c.when = x.when;
    c.trouble = Trouble::Loss;
    for (Trouble t : {Trouble::Latency, Trouble::Freeze}) {
      const std::vector<FindingId> e = explainedBy(t);
      if (std::find(e.begin(), e.end(), x.id) != e.end()) c.trouble = t;
    }
    const std::vector<FindingId> e = explainedBy(Trouble::Loss);
    if (std::find(e.begin(), e.end(), x.id) != e.end()) c.trouble = Trouble::Loss;
    word(f, x, c);
    d.lead = std::move(c);
    return d;
  }
  // Without the game's connection the run cannot say there is no problem.
  for (FindingId id : kGameUnseen) {
    const Finding* x = findingOf(found, id);
    if (!x) continue;
    Conclusion c;
    c.cause = Cause::CannotTell, c.trouble = Trouble::NotJudged, c.side = Side::Unknown;
    c.confidence = path::Confidence::CannotTell;
    c.reason = Reason::NoGameSeen;
    c.restsOn = {x->id};
    word(f, *x, c);
    d.lead = std::move(c);
    return d;
  }
  Conclusion c;
  c.cause = Cause::NoCauseFound, c.trouble = Trouble::None, c.side = Side::Unknown;
  // Its pair is the no-problem finding's own, which the rules raise exactly here.
  if (const Finding* ok = findingOf(found, FindingId::NoProblem)) {
    c.restsOn = {FindingId::NoProblem};
    c.zh = ok->zh, c.en = ok->en;
    c.stepZh = ok->adviceZh, c.stepEn = ok->adviceEn, c.step = ok->advice;
  }
  d.lead = std::move(c);
  return d;
}

std::vector<Finding> underCause(std::vector<Finding> found, const Diagnosis& d) {
  for (Finding& x : found) {
    // A finding that gives no step of its own (its cause's finding gives it) stays so.
    if (x.adviceEn.empty()) continue;
    for (const Conclusion* c : {&d.lead, d.second ? &*d.second : nullptr}) {
      if (!c || !c->step) continue;
      if (std::find(c->symptoms.begin(), c->symptoms.end(), x.id) == c->symptoms.end()) continue;
      x.adviceZh = c->stepZh, x.adviceEn = c->stepEn, x.advice = c->step;
      break;
    }
  }
  return found;
}

Conclusions conclude(const facts::RunFacts& facts) {
  return conclude(facts, findings::findingsOf(facts));
}

Conclusions conclude(const facts::RunFacts& facts, std::vector<Finding> found) {
  Diagnosis d = diagnose(facts, found);
  // A cause found among what is worth knowing leaves no room for "no problem".
  if (d.lead.cause != Cause::NoCauseFound) {
    std::erase_if(found, [](const Finding& x) { return x.id == FindingId::NoProblem; });
  }
  return {underCause(std::move(found), d), std::move(d)};
}

}  // namespace vopa::diagnosis
