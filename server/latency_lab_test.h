// What the handshake series' lab cases share on both systems: their pace, the figures one line
// shows, and what a series that lost first packets must read as.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "server/latency.h"

namespace vopa::server {

// The lab's pace: many handshakes in a short time, each given long enough that a first packet
// lost four times over (1 + 2 + 4 + 8 s) still connects.
inline LatencySchedule synLabSchedule() {
  LatencySchedule s;
  s.interval = std::chrono::milliseconds(100);
  s.limit = std::chrono::seconds(20);
  s.maxAttempts = 40;
  return s;
}
// A first packet lost five times over is still unanswered when an attempt gives up: the SYNs it
// sent by then (at 0, 1, 3, 7 and 15 s) were all dropped.
inline constexpr int kSynsOfATimedOutLabAttempt = 5;

// One line of the figures, which the Linux side reads back from the Windows build's output.
inline std::string synLabLine(const LatencyFacts& f) {
  char line[256];
  std::snprintf(line, sizeof line,
                "syn-lab: attempts %d connected %d timed-out %d lost %d resends %d estimated %d "
                "median %.1f p95 %.1f max %.1f without-loss median %.1f p95 %.1f\n",
                f.attempts, f.successes, f.timedOut, f.lostFirstPackets, f.synResends,
                f.synResendsEstimated, f.medianMs.value_or(-1), f.p95Ms.value_or(-1),
                f.maxMs.value_or(-1), f.withoutLoss.medianMs.value_or(-1),
                f.withoutLoss.p95Ms.value_or(-1));
  return line;
}

// A series across the lab's path, where a fifth of the SYNs are dropped: it lost first packets,
// each waited a second or more, and the handshakes that lost nothing are as quick as the path.
inline void expectLossNotSlowness(const LatencyFacts& f) {
  EXPECT_EQ(f.attempts, synLabSchedule().maxAttempts);
  EXPECT_EQ(f.successes + f.timedOut, f.attempts);
  EXPECT_GT(f.lostFirstPackets, 0);
  EXPECT_LT(f.lostFirstPackets, f.successes);
  EXPECT_GE(f.synResends, f.lostFirstPackets);
  ASSERT_TRUE(f.maxMs && f.withoutLoss.p95Ms && f.withoutLoss.maxMs);
  EXPECT_GE(*f.maxMs, kFirstSynResendMs);
  // The lab's veth links answer within milliseconds: nothing of a resend's second is left.
  EXPECT_LT(*f.withoutLoss.maxMs, 200.0);
}

}  // namespace vopa::server
