// Runs of a chosen size with the figures a real one has, for the page's tests and its benchmark:
// one probe of each hop a second, the game's connections sending each second, one handshake a
// second, the interface's traffic, and as many probed addresses as asked.
#pragma once

#include "facts/run.h"

namespace vopa::testsupport {

struct RunShape {
  int seconds = 0;      // of the window; 0: the run ended before it
  int hops = 0;         // on the path, the game server last; 0: not watched
  int lossEvery = 0;    // every this many seconds a probe of the server goes unanswered; 0: none
  int connections = 0;  // the game's, in the capture
  bool early = false;   // the run ended at the server descriptor
  int addresses = 1;    // the server's name resolved to this many, each probed
};

// The run of that shape, its timeline built; the window started at 09:00:00 local time
// (UTC+8) on 2026-12-14.
facts::RunFacts runOfShape(const RunShape& shape);

// The largest run a page is written for: the whole window of 120 seconds, 30 hops, 400 game
// connections and 2,000 probed addresses.
inline constexpr RunShape kBigRun{120, 30, 5, 400, false, 2000};

}  // namespace vopa::testsupport
