// The run's summary: what the run found, gathered from the subsystems' facts, written as
// summary.json into the work folder and told in a few closing lines on the console.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "facts/run.h"
#include "platform/text.h"

namespace vopa::summary {

using facts::RunFacts;

inline constexpr const char* kSummaryName = "summary.json";
// Raised whenever a field changes meaning or goes away; new fields keep the version.
inline constexpr int kSchemaVersion = 2;

// The summary as JSON text (UTF-8; bytes that are not valid UTF-8 become U+FFFD, so the result
// is always valid JSON).
std::string toJson(const RunFacts& facts);

// Writes the summary to the path whole or not at all: into a new file beside it (created
// exclusively, so a planted link is never followed), which then replaces what stood at the path.
// On failure the new file is removed and the error is the failed step's own.
Error writeSummary(const std::string& path, const RunFacts& facts);

// Removes an earlier run's summary from the folder, if there is one; failures are left for
// writeSummary to report.
void removeSummary(const std::string& folder);

// The closing lines for the console, Traditional Chinese then English: the game-port latency,
// the ping loss, the frames recorded per interface (or why nothing could be captured), the frames
// the capture library lost for want of buffer room where it lost any, and the folder to send to
// support.
std::vector<std::string> closingLines(const RunFacts& facts, const std::string& workFolder);

}  // namespace vopa::summary
