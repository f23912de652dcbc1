// A conclusion drawn from the run's facts, in words a player understands: what the support
// summary lists under findings and the closing lines can say.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "findings/catalogue.h"

namespace vopa::findings {

// One figure a finding rests on: its name and its value as shown.
struct Figure {
  FigureName name;
  std::string value;
  bool operator==(const Figure&) const = default;
};

// A stretch of the window: its first and last second, counted from the window's start (what the
// timeline and the hops' seconds count); the renderers add the local clock time.
struct Span {
  int64_t fromSecond = 0, toSecond = 0;
  bool operator==(const Span&) const = default;
};

struct Finding {
  FindingId id = FindingId::NoProblem;
  Severity severity = Severity::Ok;
  std::string zh;  // one sentence in Traditional Chinese
  std::string en;  // the same in English
  std::vector<Figure> figures;
  // What the player can do about it, in one sentence each; empty for what is simply ok.
  std::string adviceZh, adviceEn;
  // Which of the catalogue's advice the rule found to apply.
  AdviceCase adviceCase = AdviceCase::Usual;
  // The catalogue's step these sentences say (nullptr without one): findings that give the same
  // step share it.
  const Advice* advice = nullptr;
  // When it happened, for what happened in time: each stretch in order; empty for what holds for
  // the whole run or has no time of its own.
  std::vector<Span> when{};
};

}  // namespace vopa::findings
