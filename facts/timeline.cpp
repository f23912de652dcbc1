/*
 * Lays figures kept per second by the path watch, captures, handshake series and interface load
 * onto one row of seconds, where entry i is second i. buildTimeline does this for the whole run
 * and captureTimeline for a single capture; both add game traffic through addGameSeconds. That
 * step reads the game views, so tellGameApart has to run first.
 */
#include <algorithm>
#include <cmath>

#include "facts/run.h"

namespace vopa::facts {

namespace {

// Null when the path has no such hop; place then leaves the field empty throughout.
const path::HopFacts* hopOf(const path::PathFacts& p, int ttl) {
  for (const auto& h : p.hops)
    if (h.ttl == ttl) return &h;
  return nullptr;
}

// A hop's seconds laid onto the timeline; every second of the window gets its figures, empty
// where no probe of the hop was sent.
void place(const path::HopFacts* hop, std::vector<TimelineSecond>& timeline,
           std::optional<ProbeSecond> TimelineSecond::*field) {
  if (!hop) return;
  for (auto& t : timeline) t.*field = ProbeSecond{};
  for (const auto& s : hop->seconds) {
    // Seconds outside the window are dropped, which also keeps the index below in range.
    if (s.second < 0 || s.second >= static_cast<int64_t>(timeline.size())) continue;
    timeline[static_cast<size_t>(s.second)].*field = ProbeSecond{s.sent, s.received, s.meanMs, s.maxMs};
  }
}

// One capture's game connections and attempts (GameView::all) added second by second onto the
// timeline, whose entry i is second i; seconds past its end are left out.
void addGameSeconds(const analysis::CaptureHealth& health, const GameView& view,
                    std::vector<TimelineSecond>& timeline) {
  for (size_t i : view.all) {
    for (const auto& s : health.connections[i].seconds) {
      if (s.second < 0 || s.second >= static_cast<int64_t>(timeline.size())) continue;
      TimelineSecond* t = &timeline[static_cast<size_t>(s.second)];
      t->gameBytesToServer += s.bytesFromClient;
      t->gameBytesFromServer += s.bytesFromServer;
      t->gameResent += s.clientResent;
      t->gameMissing += s.serverMissing;
      // The first round trip seen is compared with itself, so it stands as the maximum until a
      // larger one comes.
      if (s.maxRttMs) t->gameMaxRttMs = std::max(t->gameMaxRttMs.value_or(*s.maxRttMs), *s.maxRttMs);
      t->gameFreeze = t->gameFreeze || s.freeze;
    }
  }
}

}  // namespace

std::vector<TimelineSecond> captureTimeline(const analysis::CaptureHealth& health, const GameView& view) {
  int64_t seconds = 0;
  for (size_t i : view.all) {
    const auto& k = health.connections[i];
    // Takes the last entry as the latest. Adding 1 turns a position into a length: a last second
    // of 41 needs 42 entries.
    if (!k.seconds.empty()) seconds = std::max(seconds, k.seconds.back().second + 1);
  }
  std::vector<TimelineSecond> timeline(static_cast<size_t>(std::clamp<int64_t>(seconds, 0, kMaxTimelineSeconds)));
  for (size_t i = 0; i < timeline.size(); ++i) timeline[i].second = static_cast<int64_t>(i);
  addGameSeconds(health, view, timeline);
  return timeline;
}

void buildTimeline(RunFacts& f) {
  // Rounded up so a part second gets its own entry: 29.2 seconds give 30, if the fixed length
  // allows.
  int64_t seconds = static_cast<int64_t>(std::ceil(f.window.windowLastedSeconds));
  seconds = std::clamp<int64_t>(seconds, 0, std::min(f.window.windowSeconds, kMaxTimelineSeconds));
  std::vector<TimelineSecond> timeline(static_cast<size_t>(seconds));
  for (int64_t i = 0; i < seconds; ++i) timeline[static_cast<size_t>(i)].second = i;
  // Null for a second outside the window, so the loops below skip it.
  auto at = [&](int64_t second) -> TimelineSecond* {
    if (second < 0 || second >= seconds) return nullptr;
    return &timeline[static_cast<size_t>(second)];
  };

  const path::PathFacts& p = f.path;
  if (p.error.empty()) {
    // The target is taken to be the last hop in the list.
    if (p.targetAnswered) place(&p.hops.back(), timeline, &TimelineSecond::server);
    place(hopOf(p, 1), timeline, &TimelineSecond::firstHop);
    if (p.reading.lossShownAtTtl) {
      f.timelineLossTtl = p.reading.lossShownAtTtl;
      place(hopOf(p, *p.reading.lossShownAtTtl), timeline, &TimelineSecond::lossHop);
    }
  }
  for (const auto& c : f.captures)
    if (c.health) addGameSeconds(*c.health, c.game, timeline);
  for (const auto& l : f.latency)
    for (int64_t second : l.attemptSeconds)
      if (TimelineSecond* t = at(second)) ++t->handshakes;
  for (const auto& s : f.load.seconds)
    if (TimelineSecond* t = at(s.second)) t->load = s;
  f.timeline = std::move(timeline);
}

}  // namespace vopa::facts
