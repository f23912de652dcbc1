// Runs read from archives and bare summary.json files into a store: each file read in memory with
// bounded sizes, nothing written to disk and nothing run; one run stored whole or not at all.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fleet/store.h"

namespace vopa::fleet {

// A run's archive's summary.json is far smaller; a member claiming more is refused unread.
inline constexpr size_t kMemberLimit = kSummaryLimit;
// The threads that read and parse files while the store takes their runs one at a time.
inline constexpr size_t kReaders = 4;

struct Skipped {
  std::string path;
  SkipReason reason = SkipReason::None;
  Error detail;
};

struct IngestOutcome {
  int64_t files = 0;
  AddCounts counts;
  std::vector<Skipped> skipped;
  Error error;  // the store failed: what is counted was stored, the rest was not
};

// The run in one file (an archive or a bare summary.json), or why it was skipped.
ParsedRun readRunFile(const std::string& path, int64_t now);

// The archives and summary.json files among the paths, folders searched through (in name order).
std::vector<std::string> runFiles(const std::vector<std::string>& paths, std::vector<Skipped>* missing);

// Ingests them; `progress` (may be empty) hears after each file how many are done of how many.
IngestOutcome ingest(Store& store, const std::vector<std::string>& files, int64_t now,
                     const std::function<void(size_t done, size_t total)>& progress);

// The closing lines: one per skipped file with its reason, then the counts.
std::vector<std::string> closingLines(const IngestOutcome& outcome);

}  // namespace vopa::fleet
