// The focus on a stretch of the window: the page carries its seconds' figures inline, and a small
// script lets the reader pick a stretch on the chart (a drag, or two sliders by keyboard) and
// recomputes the tables for it. Without the script the page shows the whole window as it is.
#pragma once

#include <string>
#include <vector>

#include "analysis/facts.h"
#include "facts/run.h"

namespace vopa::report::detail {

// The run's seconds as `<script type="application/json" id="page-data">`: one object of arrays,
// round trips in tenths of a millisecond as integers, escaped so that no text in it can end the
// script (no `</` nor `<!--` appears inside). Its fields:
//   first, n    the window second of the timeline's first entry, and how many entries
//   t0, off     Unix milliseconds of second 0's start (null when not known), and the minutes
//               clock times are shown offset from UTC
//   hops        one per hop of the hop table, in its order: [ttl, address, first second, then
//               one entry per second from it: 0 (no probe sent), [sent, received] (no answer),
//               [sent, received, mean, jitter sum, jitter count] (one answer: its round trip is
//               the second's smallest, largest and last, its spread 0), or [sent, received,
//               mean, min - mean, max - mean, last - mean, stdev, jitter sum, jitter count]]
//               (path::HopSecond)
//   game        [bytes to the server, bytes from it, segments re-sent, missing, frozen (0 or
//               1)], each an array over the timeline
//   srv, h1     the server's and hop 1's probes over the timeline: 0 (none), [sent, received]
//               or [sent, received, mean]
// Empty without a timeline.
std::string pageData(const facts::RunFacts& f);

// The run's page's focus: its data and its script, for the end of the page (svg#timeline, the
// hop table `table#hops` and its cells `td[data-k]`); empty without a timeline.
std::string runFocus(const facts::RunFacts& f);

// The capture page's focus on each capture's chart (`svg#capture-N`, N counting files from 1):
// its data ({"captures": [[chart id, first second, seconds, game]]}, game as above) and the
// script; empty when no file has a chart.
std::string captureFocus(const std::vector<analysis::CaptureHealth>& files);

}  // namespace vopa::report::detail
