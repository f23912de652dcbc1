#include "findings/rules.h"

#include <algorithm>

#include "findings/advice.h"
#include "findings/rules_internal.h"

namespace vopa::findings {

namespace {

using namespace detail;

using Rule = void (*)(const Context&, Findings&);

// In the order a support engineer reads a run: can the server be reached, how well, what the
// game itself saw, then what the test could not do.
constexpr Rule kRules[] = {
    descriptorPortRule, resolutionRule, portRule,        linkRule,      handshakeRule,
    pingRule,           pathLossRule,   routingLoopRule, roundTripRule, mtuRule,
    pathWatchRule,      pathCutRule,    gameRule,        busyLinkRule,  riseRule,
    jitterRule,         togetherRule,   captureRule,     toolRule,      publicAddressRule,
};

}  // namespace

std::vector<Finding> findingsOf(const facts::RunFacts& facts) {
  Context c{facts, facts.path.reading};
  Findings out;
  if (facts.descriptor.outcome == facts::DescriptorOutcome::Failed) {
    // The run ended at the descriptor: nothing else was measured but the checks of its cause.
    descriptorRule(c, out);
  } else {
    for (Rule rule : kRules) rule(c, out);
  }
  bool problem = std::any_of(out.begin(), out.end(),
                             [](const Finding& x) { return x.severity == Severity::Problem; });
  // Without the game's own connection the run cannot vouch for it: that it was not seen, or
  // could not be seen, leads, and nothing says the game is fine.
  bool gameUnseen = std::any_of(out.begin(), out.end(), [](const Finding& x) {
    return x.id == FindingId::NoGameTraffic || x.id == FindingId::CaptureSawNothing ||
           x.id == FindingId::GamePortNotCaptured;
  });
  if (!problem && !gameUnseen) {
    add(out, FindingId::NoProblem, "沒有發現會影響遊戲連線的問題",
        "No problem that would affect the game's connection was found");
  }
  std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) {
    return static_cast<int>(a.severity) > static_cast<int>(b.severity);
  });
  giveAdvice(out);
  return out;
}

}  // namespace vopa::findings
