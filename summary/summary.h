// The run's summary: what the run found, gathered from the subsystems' facts, written as
// summary.json into the work folder and told in a few closing lines on the console.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "facts/run.h"
#include "diagnosis/diagnosis.h"
#include "findings/finding.h"
#include "platform/text.h"

namespace vopa::summary {

using facts::RunFacts;

inline constexpr const char* kSummaryName = "summary.json";
// Raised whenever a field changes meaning or goes away; new fields keep the version.
inline constexpr int kSchemaVersion = 4;

// The summary as JSON text (UTF-8; bytes that are not valid UTF-8 become U+FFFD, so the result
// is always valid JSON), with the findings drawn from the same facts.
std::string toJson(const RunFacts& facts, const diagnosis::Conclusions& found);

// Writes the summary to the path whole or not at all: into a new file beside it (created
// exclusively, so a planted link is never followed), which then replaces what stood at the path.
// On failure the new file is removed and the error is the failed step's own.
Error writeSummary(const std::string& path, const RunFacts& facts,
                   const diagnosis::Conclusions& found);

// Removes an earlier run's summary from the folder, if there is one; failures are left for
// writeSummary to report.
void removeSummary(const std::string& folder);

// The closing lines for the console, Traditional Chinese then English: the leading findings, then
// the game-port latency, the ping loss, the frames recorded per interface, the frames the capture
// library lost for want of buffer room where it lost any, the game's connection, the path, and
// the file or folder to send to support. Every explanation is a finding's own pair, shown once:
// why nothing could be captured, that no game traffic was seen, where loss starts, the path MTU.
std::vector<std::string> closingLines(const RunFacts& facts,
                                      const diagnosis::Conclusions& found,
                                      const std::string& workFolder);

// The closing lines of a run that ended at the server descriptor: the cause the checks found (or,
// without one, the failure's own finding), then the file or folder to send to support.
std::vector<std::string> earlyClosingLines(const RunFacts& facts,
                                           const diagnosis::Conclusions& found,
                                           const std::string& workFolder);

}  // namespace vopa::summary
