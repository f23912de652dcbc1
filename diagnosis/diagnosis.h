// The run's one diagnosis: of everything the findings say, the cause that explains the trouble
// the player felt, whose side it is on, where and when it was, how sure the figures make it, the
// symptoms it explains, and the one next step that fits. Drawn once per run from the findings,
// after them; summary.json, the closing lines and the page render it and never decide it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "facts/run.h"
#include "findings/finding.h"

namespace vopa::diagnosis {

// The leading cause, as a support engineer files it.
enum class Cause {
  OwnNetwork,           // the player's computer or home network
  Wifi,                 // the same, carried by Wi-Fi
  HomeLineOwnTraffic,   // the home line, filled by this computer's own traffic
  HomeLineOtherDevice,  // the home line, filled by another device at home
  Provider,             // the internet provider's network
  DataCentre,           // the game's data centre
  GameServer,           // the game server itself
  GamePort,             // the game port does not take connections
  RouteLoop,            // the route to the server circles
  RouteMtu,             // large packets do not get through on the way
  NameResolution,       // a name could not be resolved
  Descriptor,           // the server descriptor could not be fetched
  InterfaceLost,        // the interface toward the server went away
  Capture,              // nothing could be captured, so the game's side is not known
  NoCauseFound,         // the game's connection was seen and nothing stood in its way
  CannotTell,           // something went wrong, and the figures cannot say where
};
// The key in summary.json: "own_network", "wifi", ... "cannot_tell".
const char* key(Cause cause);

// What happened: the kind of trouble the cause made.
enum class Trouble {
  Loss,
  Outage,
  Latency,
  Jitter,
  Freeze,
  Closed,
  Loop,
  Mtu,
  NoName,
  NoDescriptor,
  InterfaceLost,
  CaptureFailed,
  None,
  NotJudged,
};
// "loss", "outage", ... "not_judged".
const char* key(Trouble trouble);

// Whose side the cause is on: the player's (computer, home network, home line), not the
// player's, or not known.
enum class Side { Player, NotPlayer, Unknown };

// Why the diagnosis is no surer, or what makes it sure.
enum class Reason {
  Plain,                  // the figures leave no doubt
  CloseStart,             // another start of the loss fits the probe counts nearly as well
  LossBeforeCleanTarget,  // routers lose probes on a path whose target loses (almost) none
  PathAndGameAgree,       // the path and the game's own connection show the same trouble
  GameOnly,               // only the game's connection showed it; the path stayed clean
  Unplaced,               // it starts between routers that never answer
  ChecksFound,            // the checks made when the run could not go on found the cause
  NotChecked,             // the run could not go on, and no check found why
  NoGameSeen,             // the game's connection was not seen, so it could not be judged
  NoPlace,                // the symptoms were seen, nothing places them
};
// "plain", "close_start", ... "no_place".
const char* key(Reason reason);

// Where the cause is: a hop on the path (with its address), or only whose network.
struct Place {
  std::optional<int> hop;
  std::string address;                                  // empty when not known
  path::LossPlace owner = path::LossPlace::NotWatched;  // OwnNetwork, Provider or NearServer
  std::string placedBy;  // what placed it: "address", "position", ..., "game connection"
};

struct Conclusion {
  Cause cause = Cause::NoCauseFound;
  Trouble trouble = Trouble::None;
  Side side = Side::Unknown;
  std::optional<Place> where;
  std::vector<findings::Span> when;  // empty: the whole window, or no time of its own
  path::Confidence confidence = path::Confidence::Sure;
  Reason reason = Reason::Plain;
  std::vector<findings::FindingId> restsOn;   // the findings that place the cause
  std::vector<findings::FindingId> symptoms;  // the findings it explains
  // The pair that says it: whose side, where, when.
  std::string zh, en;
  // The one next step: the advice of the finding the cause rests on (empty without one).
  std::string stepZh, stepEn;
  const findings::Advice* step = nullptr;
};

struct Diagnosis {
  Conclusion lead;
  std::optional<Conclusion> second;  // a second cause of its own, found at the same time
  // The cause a finding belongs to (as a symptom or as what places it), if any.
  std::optional<Cause> causeOf(findings::FindingId id) const;
};

// The diagnosis of the run's findings (findings::findingsOf); pure.
Diagnosis diagnose(const facts::RunFacts& facts, const std::vector<findings::Finding>& found);

// The findings with each symptom under its cause: its advice becomes the cause's step, so a
// player is never told to mend what the evidence puts elsewhere.
std::vector<findings::Finding> underCause(std::vector<findings::Finding> found,
                                          const Diagnosis& diagnosis);

// The run's conclusions, drawn once: the findings under their cause, and the diagnosis.
struct Conclusions {
  std::vector<findings::Finding> findings;
  Diagnosis diagnosis;
};
Conclusions conclude(const facts::RunFacts& facts);
// The same from findings already drawn (a test's own, or findingsOf's).
Conclusions conclude(const facts::RunFacts& facts, std::vector<findings::Finding> found);

}  // namespace vopa::diagnosis
