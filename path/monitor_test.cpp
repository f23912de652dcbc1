#include "path/monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace vopa::path {
namespace {

using Clock = std::chrono::steady_clock;
using platform::EchoOutcome;
using platform::EchoRequest;
using platform::EchoResult;

// A made-up path behind an echo prober: routers[i] answers time-to-live i + 1 (several names
// take turns, an empty list never answers), the target answers beyond them. Every `dropEvery`-th
// probe of a time-to-live in `lossy` goes unanswered. Answers take (time-to-live) milliseconds,
// except every `slow.every`-th of a time-to-live in `slow`, which takes `slow.delay` (and is never
// seen when that is beyond the probe's limit).
struct FakeNet {
  struct Slow {
    int every = 1;
    std::chrono::milliseconds delay{0};
  };
  std::vector<std::vector<std::string>> routers;
  std::string target = "192.0.2.9";
  std::map<int, int> dropEvery;  // time-to-live -> every n-th probe lost
  std::map<int, Slow> slow;      // time-to-live -> which answers are slow, and how slow
  std::map<int, int> refuseEvery;  // time-to-live -> every n-th probe refused by the system
  std::optional<Clock::time_point> noRouteFrom;  // from then on this computer has no route
  std::mutex mutex;
  std::map<int, int> sentPerTtl;
  std::vector<EchoRequest> requests;
  int idleCollects = 0;  // collect calls with nothing in flight, which return at once
};

class FakeProber final : public platform::EchoProber {
 public:
  explicit FakeProber(FakeNet& net) : net_(net) {}
  void send(uint64_t tag, const EchoRequest& request) override {
    std::lock_guard lock(net_.mutex);
    net_.requests.push_back(request);
    int n = ++net_.sentPerTtl[request.ttl];
    Flight f;
    f.result.tag = tag;
    f.sent = Clock::now();
    f.due = f.sent + std::chrono::milliseconds(request.ttl);
    auto drop = net_.dropEvery.find(request.ttl);
    auto refuse = net_.refuseEvery.find(request.ttl);
    int hop = request.ttl - 1;
    if (net_.noRouteFrom && f.sent >= *net_.noRouteFrom) {
      f.result.outcome = EchoOutcome::NoRoute;
      f.result.error = "Network is unreachable";
      f.due = f.sent;
    } else if (refuse != net_.refuseEvery.end() && n % refuse->second == 0) {
      f.result.outcome = EchoOutcome::Error;
      f.result.error = "not sent: too many in flight";
      f.due = f.sent;
    } else if (drop != net_.dropEvery.end() && n % drop->second == 0) {
      f.result.outcome = EchoOutcome::TimedOut;
      f.due = f.sent + request.limit;
    } else if (hop < static_cast<int>(net_.routers.size())) {
      const auto& names = net_.routers[static_cast<size_t>(hop)];
      if (names.empty()) {
        f.result.outcome = EchoOutcome::TimedOut;
        f.due = f.sent + request.limit;
      } else {
        f.result.outcome = EchoOutcome::TimeExceeded;
        f.result.from = names[static_cast<size_t>(n) % names.size()];
      }
    } else {
      f.result.outcome = EchoOutcome::Reply;
      f.result.from = request.target;
    }
    auto slow = net_.slow.find(request.ttl);
    if (slow != net_.slow.end() && f.result.outcome != EchoOutcome::TimedOut &&
        n % slow->second.every == 0) {
      f.due = f.sent + std::min(slow->second.delay, request.limit);
      if (slow->second.delay > request.limit) {
        f.result.outcome = EchoOutcome::TimedOut;
        f.result.from.clear();
      }
    }
    flights_.push_back(f);
  }
  std::vector<EchoResult> collect(std::chrono::milliseconds wait) override {
    if (flights_.empty()) {
      std::lock_guard lock(net_.mutex);
      ++net_.idleCollects;
    }
    std::vector<EchoResult> out;
    Clock::time_point until = Clock::now() + wait;
    for (;;) {
      Clock::time_point now = Clock::now();
      for (auto it = flights_.begin(); it != flights_.end();) {
        if (it->due <= now) {
          it->result.rtt = it->due - it->sent;
          out.push_back(it->result);
          it = flights_.erase(it);
        } else {
          ++it;
        }
      }
      if (!out.empty() || flights_.empty() || now >= until) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  size_t pending() const override { return flights_.size(); }

 private:
  struct Flight {
    EchoResult result;
    Clock::time_point sent, due;
  };
  FakeNet& net_;
  std::vector<Flight> flights_;
};

// The product's pace a twentieth as long: 2 s become 100 ms, 10 s 500 ms.
PathSchedule fastSchedule(FakeNet& net) {
  PathSchedule s;
  s.interval = std::chrono::milliseconds(40);
  s.limit = std::chrono::milliseconds(100);
  s.lateLimit = std::chrono::milliseconds(500);
  s.probeMtu = false;
  s.open = [&net] { return platform::OpenedProber{std::make_unique<FakeProber>(net), ""}; };
  return s;
}

TEST(PathMonitor, WatchesEveryHopUpToTheTarget) {
  FakeNet net;
  net.routers = {{"10.0.0.1"}, {"10.0.1.1", "10.0.1.2"}, {}, {"10.0.3.1"}};
  net.dropEvery[4] = 4;
  net.dropEvery[5] = 5;
  PathMonitor monitor(fastSchedule(net));
  monitor.start("192.0.2.9", Clock::now() + std::chrono::milliseconds(1500));
  monitor.waitForEnd();
  PathFacts f = monitor.results();
  EXPECT_TRUE(f.error.empty()) << f.error;
  EXPECT_TRUE(f.targetAnswered);
  ASSERT_EQ(f.hops.size(), 5u);
  for (const HopFacts& h : f.hops) {
    SCOPED_TRACE(h.ttl);
    EXPECT_GE(h.sent, 15u);
    EXPECT_LE(h.received, h.sent);
    ASSERT_TRUE(h.lossPct);
    EXPECT_DOUBLE_EQ(*h.lossPct, 100.0 * static_cast<double>(h.sent - h.received) / h.sent);
    uint64_t counted = 0;
    for (const AddressCount& a : h.addresses) counted += a.answers;
    EXPECT_EQ(counted, h.received);
    EXPECT_EQ(h.isTarget, h.ttl == 5);
    EXPECT_EQ(h.late, 0u);
  }
  EXPECT_EQ(f.hops[0].lossPct, 0.0);
  ASSERT_EQ(f.hops[1].addresses.size(), 2u);
  EXPECT_EQ(f.hops[1].addresses[0].address, "10.0.1.2");
  EXPECT_EQ(f.hops[1].addresses[1].address, "10.0.1.1");
  // The two take turns.
  EXPECT_LE(f.hops[1].addresses[0].answers, f.hops[1].addresses[1].answers + 1);
  EXPECT_LE(f.hops[1].addresses[1].answers, f.hops[1].addresses[0].answers);
  EXPECT_EQ(f.hops[2].received, 0u);  // the silent router
  EXPECT_TRUE(f.hops[2].addresses.empty());
  EXPECT_FALSE(f.hops[2].rtt.meanMs);
  EXPECT_NEAR(*f.hops[3].lossPct, 25, 8);
  EXPECT_NEAR(*f.hops[4].lossPct, 20, 8);
  EXPECT_EQ(f.targetSent, f.hops[4].sent);
  EXPECT_EQ(f.targetLossPct, f.hops[4].lossPct);
  // Every answer took exactly its time-to-live in milliseconds in the made-up network.
  const RttFacts& rtt = f.hops[3].rtt;
  ASSERT_TRUE(rtt.bestMs && rtt.meanMs && rtt.worstMs && rtt.stdDevMs && rtt.lastMs);
  EXPECT_GE(*rtt.bestMs, 4.0);
  EXPECT_LE(*rtt.bestMs, *rtt.meanMs);
  EXPECT_LE(*rtt.meanMs, *rtt.worstMs);
  EXPECT_LT(*rtt.stdDevMs, 0.5);
  EXPECT_EQ(f.targetRtt.meanMs, f.hops[4].rtt.meanMs);
  // The first round looked further than the target; none of it is kept, and nothing beyond the
  // target is probed after it.
  std::lock_guard lock(net.mutex);
  // Between probes the watch sleeps rather than asking a prober with nothing in flight, which
  // would return at once, over and over.
  EXPECT_EQ(net.idleCollects, 0);
  EXPECT_LT(net.sentPerTtl[6], 3);
  for (const EchoRequest& r : net.requests) {
    EXPECT_EQ(r.payload, kPayloadBytes);
    EXPECT_FALSE(r.dontFragment);
    EXPECT_EQ(r.limit, std::chrono::milliseconds(500));  // the late limit
    EXPECT_LE(r.ttl, kMaxHops);
  }
}

// Each hop's probes second by second, a "second" here being 200 ms from an origin 300 ms before
// the watch starts: the seconds add up to the hop's figures, none lies before the watch or after
// its end, and the hop that answers every other probe 30 ms late shows it in its seconds.
TEST(PathMonitor, ProbesThatNeverLeftTheComputerAreNeitherAnsweredNorLost) {
  // The route goes away halfway (an interface deleted): the system refuses every probe at once,
  // naming no router. Before, those counted as answers of 0.0 ms and the path read clean and
  // fast. Probes the system would not send are not loss either.
  FakeNet net;
  net.routers = {{"192.168.1.1"}, {"100.64.0.1"}};
  net.refuseEvery[2] = 3;
  const Clock::time_point start = Clock::now();
  net.noRouteFrom = start + std::chrono::milliseconds(700);
  PathMonitor monitor(fastSchedule(net));
  monitor.start("192.0.2.9", start + std::chrono::milliseconds(1400), start);
  monitor.waitForEnd();
  PathFacts f = monitor.results();
  EXPECT_TRUE(f.error.empty()) << f.error;
  ASSERT_EQ(f.hops.size(), 3u);
  for (const HopFacts& h : f.hops) {
    SCOPED_TRACE(h.ttl);
    EXPECT_EQ(h.received, h.sent);
    ASSERT_TRUE(h.rtt.bestMs);
    EXPECT_GE(*h.rtt.bestMs, 0.9 * h.ttl);  // no answer of 0 ms among them
  }
  EXPECT_GT(f.noRouteProbes, 3u);
  EXPECT_EQ(f.noRouteFromSecond, 0);
  EXPECT_GE(f.unsentProbes, 1u);
  EXPECT_EQ(f.unsentReason, "not sent: too many in flight");
  // No probe is counted twice (the first round's beyond the target, found meanwhile, are not
  // counted at all).
  uint64_t left = 0;
  for (const HopFacts& h : f.hops) left += h.sent;
  EXPECT_LE(left + f.noRouteProbes + f.unsentProbes, net.requests.size());
}

TEST(PathMonitor, KeepsEachHopsProbesSecondBySecond) {
  FakeNet net;
  net.routers = {{"10.0.0.1"}, {"10.0.1.1"}};
  net.dropEvery[2] = 3;
  net.slow[3] = {2, std::chrono::milliseconds(30)};
  PathSchedule schedule = fastSchedule(net);
  schedule.bucket = std::chrono::milliseconds(200);
  PathMonitor monitor(schedule);
  const Clock::time_point origin = Clock::now() - std::chrono::milliseconds(300);
  monitor.start("192.0.2.9", Clock::now() + std::chrono::milliseconds(1200), origin);
  monitor.waitForEnd();
  PathFacts f = monitor.results();
  ASSERT_EQ(f.hops.size(), 3u);
  for (const HopFacts& h : f.hops) {
    SCOPED_TRACE(h.ttl);
    ASSERT_FALSE(h.seconds.empty());
    EXPECT_GE(h.seconds.front().second, 1);  // the watch began 1.5 "seconds" after the origin
    EXPECT_LE(h.seconds.back().second, 7);   // and ended 6 later
    uint64_t sent = 0, received = 0, changed = 0;
    double worst = 0, best = 1e9, sum = 0, squares = 0, changes = 0;
    for (size_t i = 0; i < h.seconds.size(); ++i) {
      const HopSecond& s = h.seconds[i];
      if (i > 0) {
        EXPECT_GT(s.second, h.seconds[i - 1].second);
      }
      sent += s.sent;
      received += s.received;
      EXPECT_EQ(s.meanMs.has_value(), s.received > 0);
      if (s.maxMs) {
        EXPECT_LE(*s.minMs, *s.meanMs);
        EXPECT_LE(*s.meanMs, *s.maxMs);
        worst = std::max(worst, *s.maxMs);
        best = std::min(best, *s.minMs);
        const double n = static_cast<double>(s.received);
        sum += *s.meanMs * n;
        squares += (*s.stdDevMs * *s.stdDevMs + *s.meanMs * *s.meanMs) * n;
      }
      changes += s.jitterSumMs;
      changed += s.jitterCount;
    }
    EXPECT_EQ(sent, h.sent);
    EXPECT_EQ(received, h.received);
    // The seconds together give the whole window's figures, so any stretch of them gives its own.
    EXPECT_DOUBLE_EQ(worst, *h.rtt.worstMs);
    EXPECT_DOUBLE_EQ(best, *h.rtt.bestMs);
    const double mean = sum / static_cast<double>(received);
    EXPECT_NEAR(mean, *h.rtt.meanMs, 1e-9);
    EXPECT_NEAR(std::sqrt(std::max(squares / static_cast<double>(received) - mean * mean, 0.0)),
                *h.rtt.stdDevMs, 1e-6);
    EXPECT_EQ(changed, received - 1);
    EXPECT_NEAR(changes / static_cast<double>(changed), *h.rtt.jitterMs, 1e-9);
  }
  EXPECT_LT(f.hops[1].received, f.hops[1].sent);
  EXPECT_TRUE(std::any_of(f.hops[2].seconds.begin(), f.hops[2].seconds.end(),
                          [](const HopSecond& s) { return s.maxMs && *s.maxMs >= 30.0; }));
  // From packet to packet: hops 1 and 2 always take their time-to-live, lost probes or not; the
  // target takes 3 ms and 30 ms in turn, 27 ms apart each time.
  EXPECT_EQ(f.hops[0].rtt.jitterMs, 0.0);
  EXPECT_EQ(f.hops[1].rtt.jitterMs, 0.0);
  ASSERT_TRUE(f.targetRtt.jitterMs);
  EXPECT_NEAR(*f.targetRtt.jitterMs, 27.0, 1e-6);
}

// Answers after the limit (2 s in the product) and within the late limit (10 s) are answers, and
// late; later ones are lost. Times here are a twentieth: 125 ms stands for 2.5 s, 550 ms for 11 s.
TEST(PathMonitor, CountsAnswersAfterTheLimitAsLateNotLost) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    int ttl;  // the hop whose answers are slow; 3 is the target
    FakeNet::Slow slow;
    double lateShare, lossPct;  // of that hop's probes
  } cases[] = {
      {"the target answers every echo 2.5 s late", 3, {1, milliseconds(125)}, 1.0, 0},
      {"a router answers every other probe 2.5 s late", 2, {2, milliseconds(125)}, 0.5, 0},
      {"the target answers every other echo after 11 s", 3, {2, milliseconds(550)}, 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNet net;
    net.routers = {{"10.0.0.1"}, {"10.0.1.1"}};
    net.slow[c.ttl] = c.slow;
    PathMonitor monitor(fastSchedule(net));
    monitor.start("192.0.2.9", Clock::now() + milliseconds(1500));
    monitor.waitForEnd();
    PathFacts f = monitor.results();
    ASSERT_TRUE(f.targetAnswered);
    ASSERT_EQ(f.hops.size(), 3u);  // the target's hop is found however late it answers
    for (const HopFacts& h : f.hops) {
      SCOPED_TRACE(h.ttl);
      EXPECT_GE(h.sent, 15u);
      if (h.ttl != c.ttl) {
        EXPECT_EQ(h.late, 0u);
        EXPECT_EQ(h.lossPct, 0.0);
        continue;
      }
      EXPECT_NEAR(static_cast<double>(h.late), c.lateShare * static_cast<double>(h.sent), 2);
      EXPECT_NEAR(*h.lossPct, c.lossPct, 10);
      // A late answer's time is kept; one beyond the late limit has none.
      EXPECT_EQ(*h.rtt.worstMs >= 125, c.lateShare > 0) << *h.rtt.worstMs;
    }
    EXPECT_EQ(f.reading.place, c.lossPct > 0 ? LossPlace::NearServer : LossPlace::Clean)
        << toText(f.reading.place);
  }
}

TEST(PathMonitor, ATargetThatNeverAnswersKeepsTheHopsThatDid) {
  FakeNet net;
  net.routers = {{"10.0.0.1"}, {"10.0.1.1"}};
  for (int ttl = 3; ttl <= kMaxHops; ++ttl) net.routers.push_back({});
  PathMonitor monitor(fastSchedule(net));
  monitor.start("192.0.2.9", Clock::now() + std::chrono::milliseconds(400));
  monitor.waitForEnd();
  PathFacts f = monitor.results();
  EXPECT_FALSE(f.targetAnswered);
  EXPECT_EQ(f.hops.size(), 2u);
  EXPECT_FALSE(f.targetLossPct);
  std::lock_guard lock(net.mutex);
  EXPECT_GT(net.sentPerTtl[kMaxHops], 0);
  EXPECT_EQ(net.sentPerTtl.count(kMaxHops + 1), 0u);
}

TEST(PathMonitor, StopEndsTheWatchAtOnce) {
  FakeNet net;
  net.routers = {{}, {}, {}};  // every probe waits its whole limit
  PathSchedule s = fastSchedule(net);
  s.limit = std::chrono::hours(1);
  PathMonitor monitor(s);
  monitor.start("192.0.2.9", Clock::now() + std::chrono::hours(2));
  for (;;) {
    {
      std::lock_guard lock(net.mutex);
      if (!net.requests.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  monitor.stop();
  EXPECT_FALSE(monitor.progress().watching);
  monitor.waitForEnd();  // returns: nothing is left running
}

// A watch that ran and heard nothing says so, with its probes counted: hop 1 stands for the path
// second by second, and every hop's probes are in the count.
TEST(PathMonitor, AWatchThatHeardNothingCountsItsProbes) {
  FakeNet net;
  net.routers.assign(kMaxHops, {});
  PathMonitor monitor(fastSchedule(net));
  monitor.start("192.0.2.9", Clock::now() + std::chrono::milliseconds(600));
  monitor.waitForEnd();
  PathFacts f = monitor.results();
  EXPECT_TRUE(f.error.empty()) << f.error;
  ASSERT_EQ(f.hops.size(), 1u);
  EXPECT_EQ(f.hops[0].received, 0u);
  EXPECT_GT(f.hops[0].sent, 0u);
  EXPECT_FALSE(f.hops[0].seconds.empty());
  EXPECT_GT(f.probesSent, f.hops[0].sent);  // the other hops' probes too
  EXPECT_EQ(f.reading.place, LossPlace::NothingAnswered);
  EXPECT_EQ(f.reading.silentTtls, std::vector<int>{1});
}

TEST(PathMonitor, SaysWhyThePathCouldNotBeWatched) {
  FakeNet net;
  PathSchedule s = fastSchedule(net);
  s.open = [] { return platform::OpenedProber{nullptr, "no ICMP here"}; };
  s.probeMtu = true;
  PathMonitor monitor(s);
  monitor.start("192.0.2.9", Clock::now() + std::chrono::seconds(5));
  monitor.waitForEnd();
  PathFacts f = monitor.results();
  EXPECT_EQ(f.error, "no ICMP here");
  EXPECT_EQ(f.mtu.error, "no ICMP here");
  EXPECT_EQ(f.mtu.outcome, MtuOutcome::NotProbed);
  EXPECT_TRUE(f.hops.empty());

  for (const char* bad : {"example.com", "1.2.3", "1.2.3.256", "01.2.3.4", "::1", ""}) {
    PathMonitor m(fastSchedule(net));
    m.start(bad, Clock::now() + std::chrono::seconds(5));
    m.waitForEnd();
    EXPECT_NE(m.results().error.find("not an IPv4 address"), std::string::npos) << bad;
  }
}

TEST(PathMonitor, NoProbeWhoseAnswerCouldComeAfterTheDeadline) {
  FakeNet net;
  net.routers = {{"10.0.0.1"}};
  PathSchedule s = fastSchedule(net);
  s.limit = std::chrono::seconds(5);
  PathMonitor monitor(s);
  monitor.start("192.0.2.9", Clock::now() + std::chrono::seconds(1));
  monitor.waitForEnd();
  EXPECT_TRUE(monitor.results().hops.empty());
  std::lock_guard lock(net.mutex);
  EXPECT_TRUE(net.requests.empty());
}

}  // namespace
}  // namespace vopa::path
