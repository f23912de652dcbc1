// What every rule shares: the facts it reads, the list it adds to and the few words several
// subjects use. Internal to findings/: each rules_*.cpp holds the rules of one subject, and
// rules.cpp runs them in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "facts/run.h"
#include "findings/finding.h"
#include "platform/text.h"
#include "words/words.h"

namespace vopa::findings::detail {

using vopa::toText;  // the text forms of figures, beside this namespace's own of a severity

// What every rule reads: the facts, the path's reading among them.
struct Context {
  const facts::RunFacts& f;
  const path::PathReading& reading;
};

using Findings = std::vector<Finding>;

inline std::string percent(double v) { return words::percent(v); }

// A text from outside (a server, a tool, the system), safe to show and short enough for a sentence:
// the usual error texts whole (a failed fetch's names the address asked for, then the reason), a
// longer one ending at a word.
inline std::string outside(const std::string& s) { return visibleWords(s, 200); }

// The figures' names, as every rule writes them.
using F = FigureName;

// Raises a finding that a rule grades, with a severity within its catalogue row's.
inline void add(Findings& out, FindingId id, Severity severity, std::string zh, std::string en,
                std::vector<Figure> figures = {}, AdviceCase advice = AdviceCase::Usual) {
  out.push_back(
      {id, severity, std::move(zh), std::move(en), std::move(figures), {}, {}, advice, nullptr});
}

// Raises a finding with the severity its catalogue row gives.
inline void add(Findings& out, FindingId id, std::string zh, std::string en,
                std::vector<Figure> figures = {}, AdviceCase advice = AdviceCase::Usual) {
  add(out, id, entry(id).least, std::move(zh), std::move(en), std::move(figures), advice);
}

// "hop 3 (198.51.100.1)", or the server itself.
std::pair<std::string, std::string> hopWords(const path::PathFacts& p, int ttl);
// Where something starts on the path: "from hop 3 (198.51.100.1) on", or "at the game server".
std::pair<std::string, std::string> fromHopWords(const path::PathFacts& p, int ttl);

// The same figures, with when it happened.
inline void add(Findings& out, FindingId id, Severity severity, std::string zh, std::string en,
                std::vector<Figure> figures, std::vector<Span> when,
                AdviceCase advice = AdviceCase::Usual) {
  add(out, id, severity, std::move(zh), std::move(en), std::move(figures), advice);
  out.back().when = std::move(when);
}

// The stretches of consecutive seconds among those given in ascending order.
std::vector<Span> spansOf(const std::vector<int64_t>& seconds);
// The seconds of the timeline in which the game's connection froze, as stretches.
std::vector<Span> freezeSpans(const facts::RunFacts& f);
// Whether a stretch of seconds and [from, to] share a second, `slack` seconds either side counted.
inline bool overlaps(const Span& s, int64_t from, int64_t to, int64_t slack = 0) {
  return s.fromSecond <= to + slack && from - slack <= s.toSecond;
}
// A finding already raised, or nullptr.
Finding* raised(Findings& out, FindingId id);

// The busy line, as the busy-line rule judges it: the bits a second (both ways together) from
// which a second of the route's interface counts as busy, and a second's bits when read.
double busyBitsPerSecond(const facts::RunFacts& f);
std::optional<double> loadBitsPerSecond(const facts::TimelineSecond& t);

// The share of the game's data lost (re-sent to the server or missing from it), the larger way,
// where enough data was seen to judge it; empty otherwise.
std::optional<double> gameLossShare(const facts::RunFacts& f);

// Whose network the hop is in, as the path reading says; NotWatched where it says nothing.
path::LossPlace ownerOf(const path::PathReading& r, int ttl);

// Whether any capture task ran.
bool anyCaptureRan(const facts::RunFacts& f);
// Whether a capture that had started saw its interface go away or go down during the window.
inline bool interfaceWasLost(const capture::CaptureFacts& k) {
  return k.error.empty() && (k.wentAway || k.wentDown);
}

// The rules, one per subject and concern, run by findingsOf in the order of kRules.
// The run ended at the descriptor: its cause, when the checks found one, then the failure itself.
void descriptorRule(const Context& c, Findings& out);
void descriptorPortRule(const Context& c, Findings& out);
void resolutionRule(const Context& c, Findings& out);
void portRule(const Context& c, Findings& out);
void handshakeRule(const Context& c, Findings& out);
void pingRule(const Context& c, Findings& out);
void pathLossRule(const Context& c, Findings& out);
void routingLoopRule(const Context& c, Findings& out);
void roundTripRule(const Context& c, Findings& out);
void mtuRule(const Context& c, Findings& out);
void pathWatchRule(const Context& c, Findings& out);
void pathCutRule(const Context& c, Findings& out);
void linkRule(const Context& c, Findings& out);
void gameRule(const Context& c, Findings& out);
void captureRule(const Context& c, Findings& out);
void toolRule(const Context& c, Findings& out);
void publicAddressRule(const Context& c, Findings& out);
void busyLinkRule(const Context& c, Findings& out);
void riseRule(const Context& c, Findings& out);
void jitterRule(const Context& c, Findings& out);
void togetherRule(const Context& c, Findings& out);

}  // namespace vopa::findings::detail
