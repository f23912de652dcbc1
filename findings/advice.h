// What the player can do about each finding: one short sentence in each language.
#pragma once

#include <vector>

#include "findings/finding.h"

namespace vopa::findings {

// The rights capture needs, in the words of the system the player has.
struct AdminWords {
  const char* rightsZh;
  const char* rightsEn;
  const char* runAsZh;
  const char* runAsEn;
};
#ifdef _WIN32
inline constexpr AdminWords kAdmin = {"系統管理員權限", "administrator rights", "以系統管理員身分",
                                      "as administrator"};
#else
inline constexpr AdminWords kAdmin = {"root 權限", "root rights", "以 root 身分", "as root"};
#endif

// Fills each problem's and notice's advice (and the clean run's) from its id and figures.
void giveAdvice(std::vector<Finding>& found);

}  // namespace vopa::findings
