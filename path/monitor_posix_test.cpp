// The path watch on a real chain of network namespaces that the test creates and removes: the
// prober, three routers and the game server joined by veth pairs, with loss, routers that limit
// or withhold their answers and a narrow link made by the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "path/lab_test.h"
#include "path/monitor.h"
#include "path/mtu.h"
#include "path/reading.h"
#include "tests/support/windows_tests.h"

namespace vopa::path {
namespace {

using Clock = std::chrono::steady_clock;

int shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// Node 0 is the prober, 1 to 3 the routers, 4 the game server. Link i joins node i (address
// 10.232.<i+1>.1) and node i + 1 (10.232.<i+1>.2), so router k answers from 10.232.<k>.2, the
// side that faces the prober, and the server is 10.232.4.2.
class Chain {
 public:
  static constexpr int kNodes = 5;
  static constexpr const char* kServer = "10.232.4.2";

  // With `datagram`, the prober's namespace lets every group open ICMP datagram sockets;
  // without, the prober falls back on a raw socket.
  explicit Chain(bool datagram) {
    const std::string id = std::to_string(getpid());
    for (int n = 0; n < kNodes; ++n) ns_[n] = "vopa-path-" + std::to_string(n) + "-" + id;
    bool ok = true;
    for (int n = 0; n < kNodes && ok; ++n)
      ok = shell("ip netns add " + ns_[n]) == 0 && run(n, "ip link set lo up");
    for (int i = 0; i + 1 < kNodes && ok; ++i) {
      std::string net = "10.232." + std::to_string(i + 1) + ".";
      ok = shell("ip link add " + iface(i, 'a') + " netns " + ns_[i] + " type veth peer name " +
                 iface(i, 'b') + " netns " + ns_[i + 1]) == 0 &&
           run(i, "ip addr add " + net + "1/24 dev " + iface(i, 'a')) &&
           run(i + 1, "ip addr add " + net + "2/24 dev " + iface(i, 'b')) &&
           run(i, "ip link set " + iface(i, 'a') + " up") &&
           run(i + 1, "ip link set " + iface(i, 'b') + " up");
    }
    ok = ok && run(0, "ip route add default via 10.232.1.2") &&
         run(4, "ip route add default via 10.232.4.1");
    for (int k = 1; k <= 3 && ok; ++k) {
      ok = run(k, "sysctl -qw net.ipv4.ip_forward=1") &&
           run(k, "sysctl -qw net.ipv4.icmp_ratelimit=0") &&
           run(k, "ip route add default via 10.232." + std::to_string(k + 1) + ".2") &&
           (k == 1 || run(k, "ip route add 10.232.1.0/24 via 10.232." + std::to_string(k) + ".1"));
    }
    ok = ok && run(0, std::string("sysctl -qw net.ipv4.ping_group_range='") +
                          (datagram ? "0 2147483647" : "1 0") + "'");
    ok_ = ok;
  }
  ~Chain() {
    for (const std::string& ns : ns_) shell("ip netns del " + ns);
  }
  bool ok() const { return ok_; }
  const std::string& ns(int node) const { return ns_[node]; }

  // The interface of link i on node i ('a') or node i + 1 ('b').
  std::string iface(int link, char side) const {
    return std::string("vp") + char('0' + link) + side + std::to_string(getpid());
  }
  // Runs a command inside node n's namespace; true when it succeeded.
  bool run(int node, const std::string& command) const {
    return shell("ip netns exec " + ns_[node] + " " + command) == 0;
  }
  // An nftables rule in node n's table "lab", in a chain of that hook made on first use.
  bool rule(int node, const std::string& hook, const std::string& rule) {
    std::string chain = "lab" + hook;  // "output" and the like are keywords, "laboutput" is not
    return run(node, "nft add table inet lab") &&
           run(node, "nft add chain inet lab " + chain + " '{ type filter hook " + hook +
                         " priority 0; }'") &&
           run(node, "nft add rule inet lab " + chain + " " + rule);
  }

  // Watches the path from the prober's namespace to the server for the window; the monitor's
  // threads start from a thread inside the namespace, so they stay there.
  PathFacts watch(PathSchedule schedule, std::chrono::milliseconds window) {
    PathFacts facts;
    std::thread t([&] {
      int fd = open(("/run/netns/" + ns_[0]).c_str(), O_RDONLY | O_CLOEXEC);
      bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
      if (fd >= 0) close(fd);
      if (!entered) {
        facts.error = "cannot enter the prober's namespace";
        return;
      }
      PathMonitor monitor(std::move(schedule));
      monitor.start(kServer, Clock::now() + window);
      monitor.waitForEnd();
      facts = monitor.results();
    });
    t.join();
    return facts;
  }

 private:
  std::string ns_[kNodes];
  bool ok_ = false;
};

#define REQUIRE_PATH_LAB()                                                                 \
  do {                                                                                     \
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";                    \
    if (shell("ip -V") != 0) GTEST_SKIP() << "the ip tool (iproute2) is not installed";    \
    if (shell("nft --version") != 0) GTEST_SKIP() << "nft (nftables) is not installed";    \
  } while (0)

constexpr std::chrono::milliseconds kWindow{12000};

// Loss on one link: share 10 % of the probes, dropped where the placement says.
struct LossCase {
  const char* name;
  int node;
  std::string hook, match;
  int from;  // the first hop whose probes cross the lossy link
  LossPlace place;
};

TEST(PathLab, PlacesLossOnALinkAtTheRightHop) {
  REQUIRE_PATH_LAB();
  for (int c = 0; c < 3; ++c) {
    Chain chain(true);
    ASSERT_TRUE(chain.ok()) << "could not build the namespaces, links and routes";
    const LossCase cases[] = {
        {"into the gateway", 1, "prerouting", "iifname " + chain.iface(0, 'b'), 1,
         LossPlace::OwnNetwork},
        // Hop 2 of four is neither the player's nor the last before the server.
        {"behind the gateway", 1, "forward", "oifname " + chain.iface(1, 'a'), 2,
         LossPlace::Provider},
        {"behind router 2", 2, "forward", "oifname " + chain.iface(2, 'a'), 3,
         LossPlace::NearServer},
    };
    const LossCase& lc = cases[c];
    SCOPED_TRACE(lc.name);
    ASSERT_TRUE(chain.rule(lc.node, lc.hook, lc.match + " numgen random mod 100 '<' 10 drop"));
    PathFacts f = chain.watch(labSchedule(), kWindow);
    std::printf("%s", describe(f).c_str());
    ASSERT_TRUE(f.error.empty()) << f.error;
    ASSERT_TRUE(f.targetAnswered) << describe(f);
    ASSERT_EQ(f.hops.size(), 4u) << describe(f);
    for (const HopFacts& h : f.hops) {
      ASSERT_TRUE(h.lossPct);
      EXPECT_GT(h.sent, 150u) << describe(f);
      if (h.ttl < lc.from) {
        EXPECT_EQ(*h.lossPct, 0.0) << "hop " << h.ttl << "\n" << describe(f);
      } else {
        EXPECT_NEAR(*h.lossPct, 10.0, 6.0) << "hop " << h.ttl << "\n" << describe(f);
      }
    }
    PathReading r = readPath(f);
    EXPECT_EQ(r.lossFromTtl, lc.from) << describe(f);
    EXPECT_STREQ(toText(r.place), toText(lc.place));
  }
}

TEST(PathLab, ARouterThatLimitsItsOwnAnswersIsNeverBlamed) {
  REQUIRE_PATH_LAB();
  Chain chain(true);
  ASSERT_TRUE(chain.ok()) << "could not build the namespaces, links and routes";
  ASSERT_TRUE(chain.rule(2, "output", "icmp type time-exceeded limit rate over 20/minute drop"));
  PathFacts f = chain.watch(labSchedule(), kWindow);
  std::printf("%s", describe(f).c_str());
  ASSERT_TRUE(f.targetAnswered) << describe(f);
  ASSERT_EQ(f.hops.size(), 4u) << describe(f);
  EXPECT_GT(*f.hops[1].lossPct, 50.0) << describe(f);
  EXPECT_EQ(f.hops[1].addresses.at(0).address, "10.232.2.2");
  EXPECT_LT(*f.hops[2].lossPct, kLossPct);
  EXPECT_LT(*f.targetLossPct, kLossPct);
  PathReading r = readPath(f);
  EXPECT_EQ(r.place, LossPlace::Clean) << toText(r.place);
  EXPECT_EQ(r.rateLimitedTtls, std::vector<int>{2});
  EXPECT_FALSE(r.lossFromTtl);
}

// A router that never answers: the hops after it are still measured. Both ways of sending.
TEST(PathLab, ASilentRouterLeavesTheHopsAfterItMeasured) {
  REQUIRE_PATH_LAB();
  for (bool datagram : {true, false}) {
    SCOPED_TRACE(datagram ? "datagram socket" : "raw socket");
    Chain chain(datagram);
    ASSERT_TRUE(chain.ok()) << "could not build the namespaces, links and routes";
    ASSERT_TRUE(chain.rule(2, "output", "icmp type time-exceeded drop"));
    PathFacts f = chain.watch(labSchedule(), std::chrono::seconds(4));
    std::printf("%s", describe(f).c_str());
    ASSERT_TRUE(f.error.empty()) << f.error;
    ASSERT_TRUE(f.targetAnswered) << describe(f);
    ASSERT_EQ(f.hops.size(), 4u) << describe(f);
    const char* expected[] = {"10.232.1.2", "", "10.232.3.2", Chain::kServer};
    for (const HopFacts& h : f.hops) {
      SCOPED_TRACE(h.ttl);
      EXPECT_GT(h.sent, 50u);
      if (h.ttl == 2) {
        EXPECT_EQ(h.received, 0u);
        continue;
      }
      ASSERT_EQ(h.addresses.size(), 1u);
      EXPECT_EQ(h.addresses[0].address, expected[h.ttl - 1]);
      EXPECT_LT(*h.lossPct, kLossPct);
      EXPECT_TRUE(h.rtt.meanMs);
    }
    PathReading r = readPath(f);
    EXPECT_EQ(r.place, LossPlace::Clean) << toText(r.place);
    EXPECT_EQ(r.silentTtls, std::vector<int>{2});
  }
}

// A 1400-byte link between routers 2 and 3: router 2 says so, or its word is dropped.
TEST(PathLab, FindsTheNarrowLinkAndTellsABlackHole) {
  REQUIRE_PATH_LAB();
  for (bool blackHole : {false, true}) {
    SCOPED_TRACE(blackHole ? "black hole" : "fragmentation needed");
    Chain chain(true);
    ASSERT_TRUE(chain.ok()) << "could not build the namespaces, links and routes";
    ASSERT_TRUE(chain.run(2, "ip link set " + chain.iface(2, 'a') + " mtu 1400"));
    ASSERT_TRUE(chain.run(3, "ip link set " + chain.iface(2, 'b') + " mtu 1400"));
    if (blackHole) {
      ASSERT_TRUE(chain.rule(2, "output", "icmp type destination-unreachable drop"));
    }
    PathFacts f = chain.watch(labSchedule(true), std::chrono::seconds(5));
    std::printf("%s", describe(f).c_str());
    EXPECT_EQ(f.mtu.largestBytes, 1400) << describe(f);
    EXPECT_EQ(f.mtu.smallestLostBytes, 1401);
    EXPECT_LE(f.mtu.probes, kMtuProbes);
    if (blackHole) {
      EXPECT_EQ(f.mtu.outcome, MtuOutcome::BlackHole) << toText(f.mtu.outcome);
      EXPECT_TRUE(f.mtu.reportedBy.empty());
    } else {
      EXPECT_EQ(f.mtu.outcome, MtuOutcome::FragNeeded) << toText(f.mtu.outcome);
      EXPECT_EQ(f.mtu.reportedBy, "10.232.2.2");
      EXPECT_EQ(f.mtu.reportedMtu, 1400);
    }
  }
}

// Echo replies held back: the target's kernel answers no echo, and this answers each one
// `delay` seconds late through a raw socket, for `lifetime` seconds; the file `ready` says that
// its socket is open.
constexpr const char* kLateEchoes = R"(import heapq, itertools, select, socket, struct, sys, time
delay, end = float(sys.argv[1]), time.monotonic() + float(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
open(sys.argv[3], "w").close()
def checksum(b):
    b += b"\0" * (len(b) % 2)
    t = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while t >> 16:
        t = (t & 0xFFFF) + (t >> 16)
    return ~t & 0xFFFF
due, order = [], itertools.count()
while time.monotonic() < end:
    wait = max(0.0, min(0.2, due[0][0] - time.monotonic())) if due else 0.2
    if select.select([s], [], [], wait)[0]:
        data, (source, _) = s.recvfrom(65535)
        icmp = data[(data[0] & 15) * 4:]
        if icmp[0] == 8:
            reply = b"\0\0\0\0" + icmp[4:]
            reply = reply[:2] + struct.pack("!H", checksum(reply)) + reply[4:]
            heapq.heappush(due, (time.monotonic() + delay, next(order), source, reply))
    while due and due[0][0] <= time.monotonic():
        _, _, source, reply = heapq.heappop(due)
        s.sendto(reply, (source, 0))
)";

// Runs kLateEchoes in the server's namespace, its own echo replies turned off, until destroyed.
class LateEchoes {
 public:
  LateEchoes(const Chain& chain, double delaySeconds, int lifetimeSeconds) {
    dir_ = "/tmp/vopa-late-" + std::to_string(getpid());
    std::string script = dir_ + "/late.py", pid = dir_ + "/pid", ready = dir_ + "/ready";
    FILE* f = shell("mkdir -p " + dir_) == 0 ? std::fopen(script.c_str(), "w") : nullptr;
    if (!f) return;
    std::fputs(kLateEchoes, f);
    std::fclose(f);
    ok_ = chain.run(4, "sysctl -qw net.ipv4.icmp_echo_ignore_all=1") &&
          std::system(("ip netns exec " + chain.ns(4) + " python3 " + script + " " +
                       std::to_string(delaySeconds) + " " + std::to_string(lifetimeSeconds) +
                       " " + ready + " >/dev/null 2>&1 & echo $! > " + pid)
                          .c_str()) == 0;
    std::FILE* in = std::fopen(pid.c_str(), "r");
    if (in) {
      if (std::fscanf(in, "%d", &pid_) != 1) pid_ = 0;
      std::fclose(in);
    }
    // Every echo of the watch must find the responder's socket open.
    for (int i = 0; i < 200 && ok_ && pid_ > 0 && access(ready.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ok_ = ok_ && pid_ > 0 && access(ready.c_str(), F_OK) == 0;
  }
  ~LateEchoes() {
    if (pid_ > 0) shell("kill " + std::to_string(pid_));
    shell("rm -rf " + dir_);
  }
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  int pid_ = 0;
  bool ok_ = false;
};

// A server that answers every echo 2.5 s late: with the late limit it is an answering hop that
// loses nothing, with its answers late; with the late limit cut to the limit (the watch as it was
// before late answers counted) it reads as silent. The MTU probe, waiting 300 ms per size, sees
// no answer, and no late answer to one of its probes is taken for a later one's. Both ways of
// sending.
TEST(PathLab, ATargetThatAnswersLateIsLateNotLost) {
  REQUIRE_PATH_LAB();
  if (shell("python3 -c pass") != 0) GTEST_SKIP() << "python3 is not installed";
  for (bool datagram : {true, false}) {
    for (bool lateCounts : {true, false}) {
      SCOPED_TRACE(std::string(datagram ? "datagram socket" : "raw socket") +
                   (lateCounts ? ", late answers counted" : ", late limit = limit"));
      Chain chain(datagram);
      ASSERT_TRUE(chain.ok()) << "could not build the namespaces, links and routes";
      LateEchoes late(chain, 2.5, 15);
      ASSERT_TRUE(late.ok()) << "could not start the late echo responder";
      PathSchedule s = labSchedule(true);
      s.interval = std::chrono::milliseconds(250);
      s.limit = std::chrono::milliseconds(2000);
      s.lateLimit = lateCounts ? std::chrono::milliseconds(10000) : s.limit;
      PathFacts f = chain.watch(s, std::chrono::seconds(9));
      std::printf("%s", describe(f).c_str());
      ASSERT_TRUE(f.error.empty()) << f.error;
      EXPECT_EQ(f.mtu.outcome, MtuOutcome::NoAnswer) << describe(f);
      EXPECT_FALSE(f.mtu.largestBytes);
      if (!lateCounts) {
        EXPECT_FALSE(f.targetAnswered) << describe(f);
        EXPECT_EQ(f.reading.place, LossPlace::TargetSilent);
        continue;
      }
      ASSERT_TRUE(f.targetAnswered) << describe(f);
      ASSERT_EQ(f.hops.size(), 4u) << describe(f);
      const HopFacts& target = f.hops.back();
      EXPECT_GT(target.sent, 15u);
      EXPECT_EQ(target.late, target.received);
      EXPECT_EQ(target.lossPct, 0.0) << describe(f);
      EXPECT_GE(*target.rtt.bestMs, 2500.0);
      for (size_t i = 0; i + 1 < f.hops.size(); ++i) {
        EXPECT_EQ(f.hops[i].late, 0u) << "hop " << f.hops[i].ttl;
        EXPECT_EQ(f.hops[i].lossPct, 0.0) << "hop " << f.hops[i].ttl;
      }
      EXPECT_EQ(f.reading.place, LossPlace::Clean) << toText(f.reading.place);
    }
  }
}

// The Windows build's watch under Wine, in the same lab: a silent router, loss behind the
// gateway, the narrow link with and without its router's answer, and a server that answers late. The Windows test program (build/windows/vopa_tests.exe beside this build) runs its
// PathWine case inside the prober's namespace with a prefix of its own, so Wine's server and the
// device process that sends the echoes start there too and nothing leaves the lab.
TEST(PathLab, WindowsBuildUnderWine) {
  REQUIRE_PATH_LAB();
  const std::string env = "VOPA_PATH_LAB_TARGET=" + std::string(Chain::kServer) +
                          " VOPA_PATH_LAB_HOPS=4 ";
  struct WineCase {
    const char* name;
    std::string expect;
    enum { Silent, Lossy, Narrow, NarrowAndQuiet, Late } lab;
  };
  const WineCase cases[] = {
      {"silent router", "VOPA_PATH_LAB_SILENT=2", WineCase::Silent},
      {"loss behind the gateway", "VOPA_PATH_LAB_LOSS_FROM=2", WineCase::Lossy},
      // Wine sends don't-fragment echoes through Linux's default discovery: once the router's
      // answer taught the system the narrow MTU, larger echoes leave in fragments and pass, so
      // under Wine only the kind of answer is sure, not the size.
      {"narrow link", "VOPA_PATH_LAB_MTU_OUTCOME='fragmentation needed'", WineCase::Narrow},
      {"narrow link, black hole", "VOPA_PATH_LAB_MTU=1400 VOPA_PATH_LAB_MTU_OUTCOME='black hole'",
       WineCase::NarrowAndQuiet},
      {"late server", "VOPA_PATH_LAB_LATE=1", WineCase::Late},
  };
  for (const WineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Chain chain(true);
    ASSERT_TRUE(chain.ok()) << "could not build the namespaces, links and routes";
    std::unique_ptr<LateEchoes> late;
    switch (c.lab) {
      case WineCase::Late:
        late = std::make_unique<LateEchoes>(chain, 2.5, 25);
        ASSERT_TRUE(late->ok()) << "could not start the late echo responder";
        break;
      case WineCase::Silent:
        ASSERT_TRUE(chain.rule(2, "output", "icmp type time-exceeded drop"));
        break;
      case WineCase::Lossy:
        ASSERT_TRUE(chain.rule(
            1, "forward", "oifname " + chain.iface(1, 'a') + " numgen random mod 100 '<' 10 drop"));
        break;
      case WineCase::NarrowAndQuiet:
        ASSERT_TRUE(chain.rule(2, "output", "icmp type destination-unreachable drop"));
        [[fallthrough]];
      case WineCase::Narrow:
        ASSERT_TRUE(chain.run(2, "ip link set " + chain.iface(2, 'a') + " mtu 1400"));
        ASSERT_TRUE(chain.run(3, "ip link set " + chain.iface(2, 'b') + " mtu 1400"));
        break;
    }
    testsupport::WindowsTestRun run = testsupport::runWindowsTests(
        "PathWine.WatchesTheLabPath", env + c.expect, "ip netns exec " + chain.ns(0));
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    std::printf("%s", run.output.c_str());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
  }
  shell("rm -rf " + testsupport::windowsTestPrefix());
}

}  // namespace
}  // namespace vopa::path
