/*
 * Picks each finding's advice from its catalogue row and writes the words in both languages.
 */
#include "findings/advice.h"

#include <string>
#include <utility>

namespace vopa::findings {

void giveAdvice(std::vector<Finding>& found) {
  for (Finding& x : found) {
    const CatalogueEntry& row = entry(x.id);
    const Advice* advice = row.advice;
    // The row's own step stands unless a case matches; if several do, the last wins.
    for (const auto& [when, other] : row.cases) {
      if (when == x.adviceCase) advice = other;
    }
    x.advice = advice;
    if (!advice) {
      x.adviceZh.clear();
      x.adviceEn.clear();
      continue;
    }
    AdviceWords words = row.fill ? row.fill(*advice, x) : AdviceWords{advice->zh, advice->en};
    x.adviceZh = std::move(words.first);
    x.adviceEn = std::move(words.second);
  }
}

}  // namespace vopa::findings
