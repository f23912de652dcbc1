// The rules that turn a run's facts into findings; pure, no file or console is touched.
#pragma once

#include <vector>

#include "facts/run.h"
#include "findings/finding.h"

namespace vopa::findings {

// Every finding the facts support, problems first, then notices, then what is ok, each group in
// the rules' order. Without any problem, one Ok finding "no_problem" says so.
std::vector<Finding> findingsOf(const facts::RunFacts& facts);

}  // namespace vopa::findings
