// The page vopa-pcap-health writes for a support engineer who has only capture files: per file,
// the run's page's table of game connections and a chart of their seconds, self-contained as
// report.html is.
#pragma once

#include <string>
#include <vector>

#include "analysis/facts.h"
#include "platform/text.h"

namespace vopa::report {

// The page as HTML text (UTF-8, lang zh-Hant, Traditional Chinese first with English beside it),
// inline CSS and SVG only. One `section.capture` per file, in the given order, with its name
// (escaped; bytes that are not valid UTF-8 shown as U+FFFD), its error if any, the table of its
// game connections (`table#game-connections-N`, N counting files from 1; the run's own probes
// left out) and the chart of their seconds (`svg#capture-N`, see detail::captureChart), seconds
// counted from the file's first frame as analyseFile keeps them with timeEveryConnection; the
// chart's axis in clock time at that UTC offset (minutes east) where the capture's clock was set.
std::string capturePage(const std::vector<analysis::CaptureHealth>& files,
                        int utcOffsetMinutes = 0);

// True when the file at the path begins as every page capturePage writes (up to its title, which
// no capture, no run's report.html and no file of a person's own has): a page that may be written
// again. False when it cannot be read.
bool isCapturePage(const std::string& path);

// Writes the page, clock times at this computer's UTC offset now, to the path whole or not at all
// (platform::writeWholeFile: a planted link is replaced, never written through); the error is the
// failed step's own.
Error writeCapturePage(const std::string& path, const std::vector<analysis::CaptureHealth>& files);

}  // namespace vopa::report
