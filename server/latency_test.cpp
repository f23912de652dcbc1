#include "server/latency.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <set>

#include "tests/support/loopback_listener.h"

namespace vopa::server {
namespace {

using testsupport::LoopbackListener;
using namespace std::chrono_literals;

TEST(HandshakeStats, Table) {
  using O = std::optional<double>;
  struct Case {
    std::vector<double> ms;
    O min, median, mean, p95, max, jitter;
  } cases[] = {
      {{}, {}, {}, {}, {}, {}, {}},     {{7}, 7, 7, 7, 7, 7, {}}, {{4, 2}, 2, 3, 3, 4, 4, 2},
      {{5, 1, 3}, 1, 3, 3, 5, 5, 3},     // odd count: the middle value
      {{8, 2, 6, 4}, 2, 5, 5, 8, 8, 4},  // even count: the mean of the two middle values
      {{1, 1, 1, 1}, 1, 1, 1, 1, 1, 0},
  };
  for (const auto& c : cases) {
    HandshakeStats s = handshakeStats(c.ms);
    EXPECT_EQ(s.minMs, c.min);
    EXPECT_EQ(s.medianMs, c.median);
    EXPECT_EQ(s.meanMs, c.mean);
    EXPECT_EQ(s.p95Ms, c.p95);
    EXPECT_EQ(s.maxMs, c.max);
    EXPECT_EQ(s.jitterMs, c.jitter);
  }
}

TEST(HandshakeStats, P95IsTheNearestRank) {
  // Rank ceil(0.95 n) of 1..n: the largest up to 19 values, then one below it from 20 to 39.
  struct Case {
    int n;
    double p95;
  } cases[] = {{1, 1}, {19, 19}, {20, 19}, {21, 20}, {39, 38}, {40, 38}, {50, 48}, {100, 95}};
  for (const auto& c : cases) {
    std::vector<double> ms;
    for (int i = c.n; i >= 1; --i) ms.push_back(i);  // in reverse, so sorting matters
    EXPECT_EQ(handshakeStats(ms).p95Ms, c.p95) << c.n;
  }
}

TEST(SummarizeLatency, CountsClassesErrorsAndPorts) {
  const std::vector<LatencyAttempt> attempts = {
      {ConnectClass::Connected, 10, "", 40001},
      {ConnectClass::Refused, 0.5, "connect a: refused", 40002},
      {ConnectClass::Connected, 14, "", 40003},
      {ConnectClass::TimedOut, 5000, "connect a: no connection within 5000 ms", 40004},
      {ConnectClass::Refused, 0.4, "connect a: refused", 40005},
      {ConnectClass::Unreachable, 0.1, "connect a: no route", 40006},
      {ConnectClass::Other, 0, "connect a: bad address", 0},
      {ConnectClass::Connected, 12, "", 40007},
  };
  LatencyFacts f = summarizeLatency("10.0.0.1", attempts);
  EXPECT_EQ(f.address, "10.0.0.1");
  EXPECT_EQ(f.attempts, 8);
  EXPECT_EQ(f.successes, 3);
  EXPECT_EQ(f.refused, 2);
  EXPECT_EQ(f.timedOut, 1);
  EXPECT_EQ(f.unreachable, 1);
  EXPECT_EQ(f.other, 1);
  EXPECT_EQ(f.errors, (std::vector<std::string>{"connect a: refused",
                                                "connect a: no connection within 5000 ms",
                                                "connect a: no route", "connect a: bad address"}));
  // Over the connected attempts only, in their order: 10, 14, 12.
  EXPECT_EQ(f.minMs, 10);
  EXPECT_EQ(f.medianMs, 12);
  EXPECT_EQ(f.meanMs, 12);
  EXPECT_EQ(f.p95Ms, 14);
  EXPECT_EQ(f.maxMs, 14);
  EXPECT_EQ(f.jitterMs, 3);
  EXPECT_EQ(f.localPorts, (std::vector<uint16_t>{40001, 40002, 40003, 40004, 40005, 40006, 40007}));

  EXPECT_TRUE(f.attemptSeconds.empty());  // no start times given

  LatencyFacts none = summarizeLatency("10.0.0.2", {});
  EXPECT_EQ(none.attempts, 0);
  EXPECT_FALSE(none.medianMs.has_value());
  EXPECT_FALSE(none.jitterMs.has_value());
}

TEST(SynResendsFromTime, Table) {
  struct Case {
    double ms, typical;
    int resends;
  } cases[] = {
      {0.7, 0.7, 0},     {999.9, 0.7, 0},  // no answer can come after a resend not yet sent
      {1000.1, 0.7, 1},  {1023.2, 0.7, 1}, {2999.9, 0.7, 1},
      {3000.8, 0.7, 2},  {7001, 0.7, 3},
      {950, 300, 0},     {1100, 300, 1},  // a slower network: the steps on top of its time
      // A network whose handshakes take 700 ms: one of 1150 ms is nearer its typical time than
      // a resend's, one of 1800 ms nearer the resend's.
      {1150, 700, 0},    {1800, 700, 1},
      {1300, 1300, 0},  // every handshake above a second: slow, not lost
  };
  for (const auto& c : cases) {
    EXPECT_EQ(synResendsFromTime(c.ms, c.typical), c.resends)
        << c.ms << " ms, typically " << c.typical;
  }
}

// A connector that plays back handshakes of the given times, each with the system's count of
// resent SYNs where one is given, on a port of its own.
Connector playback(std::vector<std::pair<double, std::optional<int>>> script) {
  auto next = std::make_shared<size_t>(0);
  return [script = std::move(script), next](const std::string&, uint16_t,
                                            std::chrono::milliseconds, const std::atomic<bool>*) {
    const auto& [ms, resends] = script.at((*next)++);
    platform::ConnectAttempt a;
    a.outcome = platform::ConnectOutcome::Connected;
    a.elapsed = std::chrono::round<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::milli>(ms));
    a.localPort = static_cast<uint16_t>(40000 + *next);
    a.synResends = resends;
    return a;
  };
}

// The series' own reading of lost first packets: the system's count where it gives one, else
// the handshake time's steps; the slowness figures kept as measured, and beside them those of
// the handshakes that lost nothing.
TEST(LatencySeries, LostFirstPacketsFromTheSystemOrTheTimesSteps) {
  using O = std::optional<int>;
  struct Case {
    const char* name;
    std::vector<std::pair<double, O>> script;
    int lost, resends, estimated;
    double medianWithoutLoss, p95WithoutLoss, p95;
  } cases[] = {
      {"no count from the system: the steps",
       {{0.7, {}}, {0.8, {}}, {1000.9, {}}, {0.6, {}}, {3001.2, {}}, {0.7, {}}},
       2, 3, 6, 0.7, 0.8, 3001.2},
      {"the system's count",
       {{0.7, 0}, {0.8, 0}, {1000.9, 1}, {0.6, 0}, {3001.2, 2}, {0.7, 0}},
       2, 3, 0, 0.7, 0.8, 3001.2},
      // The system knows better than the time: a SYN resent though its answer was nearly there.
      {"the system's count over the time",
       {{0.7, 0}, {0.8, 0}, {1000.9, 0}, {0.6, 1}, {30, 0}, {0.7, 0}},
       1, 1, 0, 0.8, 1000.9, 1000.9},
      {"some counted, some not",
       {{0.7, 0}, {0.8, {}}, {1000.9, {}}, {0.6, 0}, {0.9, 0}, {0.7, 0}},
       1, 1, 2, 0.7, 0.9, 1000.9},
      // Every handshake over a second, none much beyond the others: a slow server, not loss.
      {"a slow network", {{1200, {}}, {1250, {}}, {1190, {}}}, 0, 0, 3, 1200, 1250, 1250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LatencySchedule schedule;
    schedule.interval = 1ms;
    schedule.maxAttempts = static_cast<int>(c.script.size());
    schedule.connect = playback(c.script);
    LatencySeries series({"203.0.113.10"}, 64717, schedule);
    series.start();
    series.waitForEnd();
    const LatencyFacts f = series.results().at(0);
    EXPECT_EQ(f.successes, schedule.maxAttempts);
    EXPECT_EQ(f.lostFirstPackets, c.lost);
    EXPECT_EQ(f.synResends, c.resends);
    EXPECT_EQ(f.synResendsEstimated, c.estimated);
    EXPECT_EQ(f.p95Ms, c.p95);  // the measured times keep their meaning
    EXPECT_EQ(f.withoutLoss.medianMs, c.medianWithoutLoss);
    EXPECT_EQ(f.withoutLoss.p95Ms, c.p95WithoutLoss);
  }
}

TEST(LatencySeries, LoopbackListeners) {
  LoopbackListener holding(LoopbackListener::Mode::Hold);
  LoopbackListener refusing(LoopbackListener::Mode::Refuse);
  LoopbackListener ignoring(LoopbackListener::Mode::Ignore);
  LoopbackListener resetting(LoopbackListener::Mode::Reset);
  ASSERT_NE(holding.port(), 0);
  ASSERT_NE(refusing.port(), 0);
  ASSERT_NE(ignoring.port(), 0);
  ASSERT_NE(resetting.port(), 0);
  struct Case {
    uint16_t port;
    ConnectClass outcome;
    int LatencyFacts::*counter;
  } cases[] = {
      {holding.port(), ConnectClass::Connected, &LatencyFacts::successes},
      // The handshake was made; the reset that follows it at once says nothing against the port.
      {resetting.port(), ConnectClass::Connected, &LatencyFacts::successes},
      {refusing.port(), ConnectClass::Refused, &LatencyFacts::refused},
      {ignoring.port(), ConnectClass::TimedOut, &LatencyFacts::timedOut},
  };
  for (const auto& c : cases) {
    LatencySchedule schedule;
    schedule.interval = 1ms;
    schedule.limit = 200ms;
    schedule.maxAttempts = 3;
    LatencySeries series({"127.0.0.1"}, c.port, schedule);
    series.start();
    series.waitForEnd();
    std::vector<LatencyFacts> results = series.results();
    ASSERT_EQ(results.size(), 1u);
    const LatencyFacts& f = results[0];
    SCOPED_TRACE(toText(c.outcome));
    EXPECT_EQ(f.address, "127.0.0.1");
    EXPECT_EQ(f.attempts, 3);
    EXPECT_EQ(f.*c.counter, 3);
    EXPECT_EQ(f.successes + f.refused + f.timedOut + f.unreachable + f.other, 3);
    // Every attempt is a new connection from a port of its own.
    EXPECT_EQ(std::set<uint16_t>(f.localPorts.begin(), f.localPorts.end()).size(), 3u);
    EXPECT_EQ(f.medianMs.has_value(), c.outcome == ConnectClass::Connected);
    EXPECT_EQ(f.jitterMs.has_value(), c.outcome == ConnectClass::Connected);
    // The same failure each time gives one error text.
    EXPECT_EQ(f.errors.size(), c.outcome == ConnectClass::Connected ? 0u : 1u);
    if (c.outcome == ConnectClass::Connected) {
      EXPECT_GT(*f.minMs, 0);
    }
  }
}

// Four addresses' handshakes at once to a server that accepts and resets each at once: every one
// was made, and counts as a success, also when the reset is there before the series looks. The
// server is this program's own, or the one on loopback port VOPA_RESET_PORT names (a Linux test
// gives the Windows build under Wine one outside Wine, quicker than any inside it).
TEST(LatencySeries, AServerThatAcceptsAndResetsAtOnceCountsAsSuccess) {
  LoopbackListener resetting(LoopbackListener::Mode::Reset);
  const char* outside = std::getenv("VOPA_RESET_PORT");
  const uint16_t port = outside ? static_cast<uint16_t>(std::atoi(outside)) : resetting.port();
  ASSERT_NE(port, 0);
  LatencySchedule schedule;
  schedule.interval = 1ms;
  schedule.maxAttempts = 25;
  LatencySeries series(std::vector<std::string>(4, "127.0.0.1"), port, schedule);
  series.start();
  series.waitForEnd();
  for (const LatencyFacts& f : series.results()) {
    EXPECT_EQ(f.attempts, 25);
    EXPECT_EQ(f.successes, 25) << (f.errors.empty() ? "" : f.errors[0]);
  }
}

TEST(LatencySeries, OneResultPerAddressInOrderAtMostFour) {
  LoopbackListener holding(LoopbackListener::Mode::Hold);
  ASSERT_NE(holding.port(), 0);
  LatencySchedule schedule;
  schedule.interval = 1ms;
  schedule.maxAttempts = 2;
  // Only 127.0.0.1 listens; an address that is not a literal never makes a connection.
  LatencySeries series({"127.0.0.1", "not-an-address", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
                       holding.port(), schedule);
  series.start();
  series.waitForEnd();
  std::vector<LatencyFacts> results = series.results();
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].successes, 2);
  EXPECT_EQ(results[1].address, "not-an-address");
  EXPECT_EQ(results[1].other, 2);
  EXPECT_TRUE(results[1].localPorts.empty());
  EXPECT_EQ(results[2].successes, 2);
  EXPECT_EQ(results[3].successes, 2);
}

// Each counted attempt's second of the window, from the time it started; one cut short by the end
// is left out, as it is from the counts.
TEST(SummarizeLatency, TheSecondEachCountedAttemptStartedIn) {
  std::vector<LatencyAttempt> attempts = {
      {ConnectClass::Connected, 10, "", 40001, true, {}, 0.2},
      {ConnectClass::TimedOut, 5000, "connect a: timed out", 40002, true, {}, 2.0},
      {ConnectClass::Connected, 11, "", 40003, true, {}, 7.9},
      {ConnectClass::TimedOut, 300, "", 40004, false, {}, 9.5},
  };
  EXPECT_EQ(summarizeLatency("10.0.0.1", attempts).attemptSeconds,
            (std::vector<int64_t>{0, 2, 7}));
}

TEST(LatencySeries, FiftyAttemptsAtMost) {
  LoopbackListener closing(LoopbackListener::Mode::Close);
  ASSERT_NE(closing.port(), 0);
  LatencySchedule schedule;
  EXPECT_EQ(schedule.maxAttempts, 50);  // the product's bound, kept by the short interval below
  schedule.interval = 1ms;
  LatencySeries series({"127.0.0.1"}, closing.port(), schedule);
  series.start(std::chrono::steady_clock::time_point::max(), std::chrono::steady_clock::now());
  series.waitForEnd();
  LatencyFacts facts = series.results()[0];
  EXPECT_EQ(facts.attempts, 50);
  // Every attempt started within the first seconds from the origin, in order.
  ASSERT_EQ(facts.attemptSeconds.size(), 50u);
  EXPECT_TRUE(std::is_sorted(facts.attemptSeconds.begin(), facts.attemptSeconds.end()));
  EXPECT_GE(facts.attemptSeconds.front(), 0);
  // Every attempt is counted once, whatever became of it: at a millisecond apart Wine's listener
  // may fall behind and refuse a few.
  EXPECT_EQ(facts.successes + facts.refused + facts.timedOut + facts.unreachable + facts.other, 50);
  EXPECT_GT(facts.successes, 0);
}

TEST(LatencySeries, PortOutsideTheRangeMakesNoAttempt) {
  for (int64_t port : {int64_t{0}, int64_t{-1}, int64_t{65536}}) {
    LatencySeries series({"127.0.0.1"}, port, {});
    series.start();
    series.waitForEnd();
    EXPECT_EQ(series.results()[0].attempts, 0) << port;
  }
}

TEST(LatencySeries, StopCancelsAPendingHandshakeAndEndsTheWait) {
  LoopbackListener ignoring(LoopbackListener::Mode::Ignore);
  LoopbackListener holding(LoopbackListener::Mode::Hold);
  ASSERT_NE(ignoring.port(), 0);
  ASSERT_NE(holding.port(), 0);

  // A handshake that would take the whole (long) limit: stop() cancels it, and it is not
  // counted. Had stop() waited for it, it would show as a time-out.
  std::promise<void> started;
  std::vector<platform::ConnectOutcome> seen;
  LatencySchedule pending;
  pending.limit = 30s;
  pending.connect = [&](const std::string& address, uint16_t port, std::chrono::milliseconds limit,
                        const std::atomic<bool>* cancel) {
    started.set_value();
    platform::ConnectAttempt a = platform::connectTcpTimed(address, port, limit, cancel);
    seen.push_back(a.outcome);
    return a;
  };
  LatencySeries first({"127.0.0.1"}, ignoring.port(), pending);
  first.start();
  started.get_future().wait();
  first.stop();
  EXPECT_EQ(seen, std::vector<platform::ConnectOutcome>{platform::ConnectOutcome::Cancelled});
  EXPECT_EQ(first.results()[0].attempts, 0);

  // Between attempts, with the next one an hour away: stop() ends the wait.
  std::promise<void> done;
  LatencySchedule waiting;
  waiting.interval = std::chrono::hours(1);
  waiting.connect = [&done](const std::string& address, uint16_t port,
                            std::chrono::milliseconds limit, const std::atomic<bool>* cancel) {
    platform::ConnectAttempt a = platform::connectTcpTimed(address, port, limit, cancel);
    done.set_value();
    return a;
  };
  LatencySeries second({"127.0.0.1"}, holding.port(), waiting);
  second.start();
  done.get_future().wait();
  second.stop();
  EXPECT_EQ(second.results()[0].attempts, 1);
  EXPECT_EQ(second.results()[0].successes, 1);
}

TEST(LatencySeries, EndsByItselfAtTheGivenEnd) {
  LoopbackListener ignoring(LoopbackListener::Mode::Ignore);
  LoopbackListener holding(LoopbackListener::Mode::Hold);
  ASSERT_NE(ignoring.port(), 0);
  ASSERT_NE(holding.port(), 0);
  LatencySchedule schedule;
  schedule.limit = 30s;
  // An end that has passed: not one attempt.
  LatencySeries past({"127.0.0.1"}, holding.port(), schedule);
  past.start(std::chrono::steady_clock::now());
  past.waitForEnd();
  EXPECT_EQ(past.results()[0].attempts, 0);
  // An end that comes during a handshake that could take the whole limit: the handshake is cut
  // there and not counted, and the series ends without being stopped. Had the end not shortened
  // it, it would show as a time-out.
  LatencySeries pending({"127.0.0.1"}, ignoring.port(), schedule);
  pending.start(std::chrono::steady_clock::now() + 200ms);
  pending.waitForEnd();
  EXPECT_EQ(pending.results()[0].attempts, 0);
  // Its frames may be in the captures all the same, so its local port is the run's own.
  EXPECT_EQ(pending.results()[0].localPorts.size(), 1u);
}

}  // namespace
}  // namespace vopa::server
