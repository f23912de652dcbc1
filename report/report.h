// The run's report page: what the run found and when, as one self-contained HTML file beside
// summary.json that a player or a support engineer opens in any browser. Everything on it is in
// the facts and the findings already; nothing is measured or worded anew.
#pragma once

#include <string>
#include <vector>

#include "facts/run.h"
#include "diagnosis/diagnosis.h"
#include "findings/finding.h"
#include "platform/text.h"

namespace vopa::report {

using facts::RunFacts;

inline constexpr const char* kReportName = "report.html";

// The page as HTML text (UTF-8, lang zh-Hant, Traditional Chinese first with English beside it),
// with inline CSS and SVG only: nothing on it fetches anything. Every text from outside is
// escaped, and bytes that are not valid UTF-8 become U+FFFD. shownWorkFolder is the work folder as
// the page names it (see shownFolder), never with the user's name in it.
//
// The first screen leads with the diagnosis, in `section#diagnosis` (its class the side:
// `not-player`, `player` or `unknown`): what it concludes, whose side, where, when on the local
// clock and how sure, each part saying so where the figures leave it open, and its step; then
// `section#evidence`, the findings it rests on and the symptoms it explains; then the run's
// details in one line, `details#run`, the rest of them folded under it. The other sections
// follow, the checks of a run that ended at the server descriptor first; a section with nothing
// to show is one line, `li#ID`, in `section#nothing` at the end. A finding's step is shown once
// on the page, and its time (`p.when`) on the local clock with the window's seconds beside.
//
// What a test may count: the findings are `li.light` elements of class `problem`, `notice` or
// `ok`; the hop table is `table#hops` with one `tr.hop` per hop, its figures in cells
// `td[data-k]` (loss, snt, last, avg, best, wrst, stdev, jitter) that the focus fills for a
// stretch (report/focus.h); the timeline chart is
// `svg#timeline`, whose `path.rtt-server` and `path.rtt-first-hop` hold one point (an M or L
// command) per second of facts.timeline that had a round trip, the line broken where one had
// none, and whose `rect.loss-server` marks each second in which probes of the server went
// unanswered.
std::string reportPage(const RunFacts& facts, const diagnosis::Conclusions& found,
                       const std::string& shownWorkFolder);

// Writes the page to the path whole or not at all, as writeSummary writes the summary
// (platform::writeWholeFile); the error is the failed step's own.
Error writeReport(const std::string& path, const RunFacts& facts,
                  const diagnosis::Conclusions& found, const std::string& shownWorkFolder);

// Removes an earlier run's page from the folder, if there is one, so it never passes for this
// run's; failures are left for writeReport to report.
void removeReport(const std::string& folder);

// The work folder as the page shows it: under the temporary folder as the build's system names
// it ("%TEMP%\NAME" for "Windows", "$TMPDIR/NAME" otherwise), so no user name is on the page.
std::string shownFolder(const std::string& build, const std::string& folderName);

// The console's pair that names the written page, Traditional Chinese then English.
std::vector<std::string> pageLines(const std::string& path);

}  // namespace vopa::report
