// The catalogue of findings: every conclusion the rules can draw, each with its key in
// summary.json, its severity, the figures it rests on and the player's next step. An id is a
// value of FindingId, so a misspelt one does not build; its text is written once, in the
// catalogue. docs/findings.md lists the same ids (a test holds the two together).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vopa::findings {

// Ok: something that works; Notice: worth knowing, the game may still play well; Problem: it
// stands between the player and the game, or keeps the test from doing its main job.
enum class Severity { Ok, Notice, Problem };
// "ok", "notice", "problem".
const char* toText(Severity s);

// Every finding, in the order of the rules (docs/findings.md's table).
enum class FindingId {
  DescriptorProxyLogin,
  DescriptorHttpError,
  DescriptorProxyFailed,
  DescriptorOffline,
  DescriptorDnsFailed,
  DescriptorHostNotFound,
  DescriptorHostRefused,
  DescriptorProxySilent,
  DescriptorTimedOut,
  DescriptorFailed,
  DescriptorPortInvalid,
  NameNotResolved,
  NoIpv4Address,
  PortClosed,
  PortClosedSome,
  PortNotProbed,
  PortOpen,
  LinkWifi,
  WifiSignalWeak,
  LinkTunnel,
  LinkMtuSmall,
  HandshakeFailures,
  HandshakeFirstPacketLost,
  HandshakeSlow,
  PingLoss,
  PingNoAnswer,
  PathLossOwnNetwork,
  PathLossProvider,
  PathLossNearServer,
  PathLossUnplaced,
  RoutingLoop,
  PathLossSlight,
  HighLatency,
  LatencySpikes,
  LatencyJump,
  MtuBlackHole,
  MtuSmall,
  PathNotWatched,
  PathNoRoute,
  PathDark,
  PathNoAnswer,
  GamePortNotCaptured,
  CaptureSawNothing,
  NoGameTraffic,
  GameLossToServer,
  GameLossFromServer,
  GameStalled,
  GameShortStalls,
  GameResetByServer,
  GameResetByClient,
  OtherTrafficSlowsGame,
  LineBusyOtherDevice,
  ProviderCongestion,
  DataCentreCongestion,
  Jitter,
  GameTroubleWithPathLoss,
  GameTroublePathClean,
  CaptureNoNpcap,
  CaptureNoPermission,
  CaptureFailed,
  InterfaceLost,
  CaptureIncomplete,
  CaptureFramesLost,
  ToolMissing,
  ToolFailed,
  PublicAddressUnknown,
  NoProblem,
};

// Every figure a finding can rest on.
enum class FigureName {
  Address,
  Addresses,
  Attempts,
  BusyMbitPerS,
  BusyRttMs,
  BusySeconds,
  By,
  Cause,
  Change,
  Connections,
  DataFrames,
  DefaultRoute,
  Error,
  Failed,
  FailedPercent,
  FetchErrorKind,
  Frames,
  FramesLost,
  FramesNotWritten,
  FromSecond,
  GameRefusedAttempts,
  Gateway,
  GatewayAnswered,
  Hop,
  Host,
  HostResolved,
  HttpStatus,
  Interface,
  JitterMs,
  LargestBytes,
  LongestStallS,
  LossGrowsAtHop,
  LossPercent,
  LostFirstPackets,
  LostPercent,
  MeanMs,
  MeasuredTo,
  MedianMs,
  MissingFrames,
  Mtu,
  OtherName,
  OtherNameResolved,
  Outcome,
  P95Ms,
  PathThen,
  PeakMs,
  Place,
  Port,
  PortAsWritten,
  Probes,
  ProbesSent,
  Proxy,
  ProxyAnswered,
  QualityPercent,
  QuietMs,
  QuietRttMs,
  QuietSeconds,
  ReportedMtu,
  ResentFrames,
  Resets,
  RiseMs,
  Route,
  Second,
  Seconds,
  SignalDbm,
  SilentSide,
  Stalls,
  Stretches,
  SynResends,
  SynResendsEstimated,
  Target,
  Time,
  ToSecond,
  Tool,
  Troubles,
  TypicalMs,
  Url,
  WatchedSeconds,
  WithCleanPath,
  WithPathLoss,
  WorstMs,
};

// The key in summary.json: the finding's stable snake_case id ("port_closed"), the figure's
// snake_case name ("loss_percent").
const char* key(FindingId id);
const char* key(FigureName name);

// What the player can do about a finding: one sentence in each language. Where a finding's
// advice names one of its figures, a %s stands for it and the row says how it is filled.
struct Advice {
  const char* zh;
  const char* en;
};

// The cases in which a finding's advice differs, named by the rule that raises the finding (it
// is the one that knows which applies); Usual everywhere else.
enum class AdviceCase {
  Usual,
  RouteLoops,    // port_closed: the route loops on the way, no firewall is to blame
  ClientSilent,  // game_stalled: the player's computer fell silent, not the server
  DiskFull,      // capture_incomplete: the record could not be written
  NoInterface,   // capture_failed: the library listed no interface worth capturing on
  CutAtProvider,  // path_dark: the outage was from a hop in the internet provider's network on
  CutNearServer,  // path_dark: the outage was from a hop near the game server on
  AlongLoss,      // game_stalled: the server fell silent, and a loss finding was raised beside
  JitterAtHome,   // jitter: it starts in the player's own network
  JitterNearServer,  // jitter: it starts near the game server
  JitterUnplaced,    // jitter: only the handshakes measured it, so it has no place on the path
  CauseNamed,    // descriptor_failed: a finding of its cause comes with it and gives the step
};

struct Finding;
// The advice's texts with its figures filled in: {zh, en}.
using AdviceWords = std::pair<std::string, std::string>;
using AdviceFill = AdviceWords (*)(const Advice& advice, const Finding& finding);

// One row of the catalogue.
struct CatalogueEntry {
  FindingId id;
  const char* key;
  // The severity it is raised with; a rule that grades the finding raises it with one in
  // [least, most] (handshake_failures is a notice, and a problem from 5%).
  Severity least, most;
  // The figures it may carry, in the order summary.json shows them.
  std::vector<FigureName> figures;
  // nullptr for what needs no step (port_open).
  const Advice* advice;
  // Where the advice differs by case.
  std::vector<std::pair<AdviceCase, const Advice*>> cases = {};
  // Fills the advice's %s from the finding's figures; nullptr where the advice names none.
  AdviceFill fill = nullptr;
};

// Every row, in FindingId's order.
const std::vector<CatalogueEntry>& catalogue();
const CatalogueEntry& entry(FindingId id);

}  // namespace vopa::findings
