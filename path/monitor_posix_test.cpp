// The path watch on a real chain of network namespaces that the test creates and removes: the
// prober, routers and the game server joined by veth pairs, with loss, routers that limit
// or withhold their answers and a narrow link made by the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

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

// A link of the chain: the address on its side nearer the prober, the one on the far side, and
// the prefix length.
struct Link {
  const char* near;
  const char* far;
  int prefix;
};

// Numbered as such a path is in the wild: the home network, the provider's carrier-grade NAT
// (100.64.0.0/10) and routers (198.51.100.0/24), the game's data centre (203.0.113.0/24). Every
// address lives inside the lab's namespaces, which have no route out; the routers only forward,
// without address translation, as the reading sees nothing but the addresses that answer.
constexpr Link kHome{"192.168.1.10", "192.168.1.1", 24};  // the prober and the home router
constexpr Link kSecondHome{"192.168.0.2", "192.168.0.1", 24};  // a second home router: double NAT
constexpr Link kCgnat{"100.64.0.2", "100.64.0.1", 30};
// A provider's router numbered from a private range, as providers number theirs from 172.16/12
// and 10/8 as often as a home router its network.
constexpr Link kProviderPrivate{"172.20.0.1", "172.20.0.2", 30};
constexpr Link kProvider1{"198.51.100.1", "198.51.100.2", 30};
constexpr Link kProvider2{"198.51.100.5", "198.51.100.6", 30};
constexpr Link kDataCentre{"203.0.113.1", "203.0.113.2", 30};
constexpr Link kServerLink{"203.0.113.49", "203.0.113.50", 28};
constexpr const char* kServer = kServerLink.far;

// Four hops: the home router, the carrier-grade NAT, the data centre's router, the server.
const std::vector<Link> kFourHops = {kHome, kCgnat, kDataCentre, kServerLink};
// Six hops: the home router, the carrier-grade NAT, two provider routers, the data centre's
// router, the server.
const std::vector<Link> kSixHops = {kHome,      kCgnat,      kProvider1,
                                    kProvider2, kDataCentre, kServerLink};
// Six hops behind two home routers: the second home router takes the place of a provider router.
const std::vector<Link> kDoubleNat = {kHome,      kSecondHome,  kCgnat,
                                      kProvider1, kDataCentre,  kServerLink};

// Node 0 is the prober, the routers follow (node k is hop k), the last node is the game server.
// Link i joins node i (its near side) and node i + 1 (its far side), so router k answers from the
// far side of link k - 1, the side that faces the prober.
class Chain {
 public:
  // With `datagram`, the prober's namespace lets every group open ICMP datagram sockets;
  // without, the prober falls back on a raw socket. With `jitteryLink`, that link runs through
  // a namespace of its own where tests/support/delay_line.py holds every frame toward the
  // prober for 40 +- 30 ms: a stretch of cable, no hop.
  explicit Chain(bool datagram, std::vector<Link> links = kFourHops, int jitteryLink = -1)
      : links_(std::move(links)), ns_(links_.size() + 1) {
    const std::string id = std::to_string(getpid());
    const int nodes = static_cast<int>(ns_.size());
    for (int n = 0; n < nodes; ++n) ns_[n] = "vopa-path-" + std::to_string(n) + "-" + id;
    bool ok = true;
    for (int n = 0; n < nodes && ok; ++n)
      ok = shell("ip netns add " + ns_[n]) == 0 && run(n, "ip link set lo up");
    for (int i = 0; i + 1 < nodes && ok; ++i) {
      const Link& l = links_[i];
      const std::string prefix = "/" + std::to_string(l.prefix) + " dev ";
      ok = (i == jitteryLink
                ? layCable(i)
                : shell("ip link add " + iface(i, 'a') + " netns " + ns_[i] +
                        " type veth peer name " + iface(i, 'b') + " netns " + ns_[i + 1]) == 0) &&
           run(i, "ip addr add " + std::string(l.near) + prefix + iface(i, 'a')) &&
           run(i + 1, "ip addr add " + std::string(l.far) + prefix + iface(i, 'b')) &&
           run(i, "ip link set " + iface(i, 'a') + " up") &&
           run(i + 1, "ip link set " + iface(i, 'b') + " up");
    }
    ok = ok && run(0, std::string("ip route add default via ") + links_.front().far) &&
         run(nodes - 1, std::string("ip route add default via ") + links_.back().near);
    for (int k = 1; k + 1 < nodes && ok; ++k) {
      ok = run(k, "sysctl -qw net.ipv4.ip_forward=1") &&
           run(k, "sysctl -qw net.ipv4.icmp_ratelimit=0") &&
           run(k, std::string("ip route add default via ") + links_[k].far);
      // Back to the prober, beyond the home router.
      ok = ok && (k == 1 || run(k, std::string("ip route add ") + links_.front().near + " via " +
                                       links_[k - 1].near));
    }
    ok = ok && run(0, std::string("sysctl -qw net.ipv4.ping_group_range='") +
                          (datagram ? "0 2147483647" : "1 0") + "'");
    ok_ = ok;
  }
  ~Chain() {
    if (cablePid_ > 0) shell("kill " + std::to_string(cablePid_));
    for (const std::string& ns : ns_) shell("ip netns del " + ns);
    if (!cable_.empty()) shell("ip netns del " + cable_ + "; rm -rf /tmp/" + cable_);
  }
  bool ok() const { return ok_; }
  const std::string& ns(int node) const { return ns_[node]; }
  size_t hops() const { return links_.size(); }

  // The interface of link i on node i ('a') or node i + 1 ('b').
  std::string iface(int link, char side) const {
    return std::string("vp") + char('0' + link) + side + std::to_string(getpid());
  }
  // Runs a command inside node n's namespace; true when it succeeded.
  bool run(int node, const std::string& command) const {
    return shell("ip netns exec " + ns_[node] + " " + command) == 0;
  }
  // What a command inside node n's namespace printed.
  std::string output(int node, const std::string& command) const {
    std::string out;
    FILE* pipe =
        popen(("ip netns exec " + ns_[node] + " " + command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, got);
    pclose(pipe);
    return out;
  }
  // An nftables rule in node n's table "lab", in a chain of that hook made on first use.
  bool rule(int node, const std::string& hook, const std::string& rule) {
    std::string chain = "lab" + hook;  // "output" and the like are keywords, "laboutput" is not
    return run(node, "nft add table inet lab") &&
           run(node, "nft add chain inet lab " + chain + " '{ type filter hook " + hook +
                         " priority 0; }'") &&
           run(node, "nft add rule inet lab " + chain + " " + rule);
  }

  // Drops `percent` in a hundred of the packets on their way into hop `hop` (for hop 1, all that
  // reach the home router from the prober).
  bool loseInto(int hop, int percent) {
    const std::string share = " numgen random mod 100 '<' " + std::to_string(percent) + " drop";
    return hop == 1 ? rule(1, "prerouting", "iifname " + iface(0, 'b') + share)
                    : rule(hop - 1, "forward", "oifname " + iface(hop - 1, 'a') + share);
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
      monitor.start(links_.back().far, Clock::now() + window);
      monitor.waitForEnd();
      facts = monitor.results();
    });
    t.join();
    return facts;
  }

 private:
  // Link `link` as two veth pairs through the cable's namespace, each far end bridged there with
  // a TAP device, and the delay line between the two TAP devices; true once it forwards.
  bool layCable(int link) {
    cable_ = "vopa-path-cable-" + std::to_string(getpid());
    const std::string in = "ip -n " + cable_ + " ";
    const std::string x = iface(link, 'x'), y = iface(link, 'y');
    const std::string tx = iface(link, 't'), ty = iface(link, 'u');
    bool ok =
        shell("ip netns add " + cable_) == 0 &&
        shell("ip netns exec " + cable_ + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1") == 0 &&
        shell("ip link add " + iface(link, 'a') + " netns " + ns_[link] + " type veth peer name " +
              x + " netns " + cable_) == 0 &&
        shell("ip link add " + iface(link, 'b') + " netns " + ns_[link + 1] +
              " type veth peer name " + y + " netns " + cable_) == 0;
    const std::string sides[2][3] = {{tx, iface(link, 'p'), x}, {ty, iface(link, 'q'), y}};
    for (const auto& [tap, bridge, end] : sides) {
      ok = ok && shell(in + "tuntap add mode tap name " + tap) == 0 &&
           shell(in + "link add " + bridge + " type bridge") == 0 &&
           shell(in + "link set " + tap + " master " + bridge) == 0 &&
           shell(in + "link set " + end + " master " + bridge) == 0 &&
           shell(in + "link set " + tap + " up") == 0 &&
           shell(in + "link set " + end + " up") == 0 &&
           shell(in + "link set " + bridge + " up") == 0;
    }
    const std::string dir = "/tmp/" + cable_;
    ok = ok && shell("mkdir -p " + dir) == 0 &&
         std::system(("ip netns exec " + cable_ +
                      " python3 " VOPA_SOURCE_DIR "/tests/support/delay_line.py " + ty + " " + tx +
                      " 40 30 >" + dir + "/out 2>&1 & echo $! > " + dir + "/pid")
                         .c_str()) == 0;
    if (std::FILE* pids = ok ? std::fopen((dir + "/pid").c_str(), "r") : nullptr) {
      if (std::fscanf(pids, "%d", &cablePid_) != 1) cablePid_ = 0;
      std::fclose(pids);
    }
    // The line says "ready" once both TAP devices are open.
    for (int i = 0; i < 200 && ok && cablePid_ > 0; ++i) {
      if (shell("grep -q ready " + dir + "/out") == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::vector<Link> links_;
  std::vector<std::string> ns_;
  std::string cable_;  // the delay line's namespace, if a link has one
  int cablePid_ = 0;
  bool ok_ = false;
};

// Every node of the chain from `from` on drops everything into and out of it for five seconds,
// four seconds after the first probe reached the home router (under Wine the watch starts when
// Wine is ready, which takes its time on a busy machine), as when a line is cut.
class Outage {
 public:
  Outage(Chain& chain, int from) : chain_(chain) {
    ok_ = chain.rule(1, "prerouting", "icmp type echo-request counter");
    if (ok_) thread_ = std::thread([this, from] { cut(from); });
  }
  ~Outage() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  Outage(const Outage&) = delete;
  Outage& operator=(const Outage&) = delete;
  bool ok() const { return ok_; }

 private:
  // Waits `seconds`, or less once the case is over; false then.
  bool wait(double seconds) {
    for (auto end = Clock::now() + std::chrono::duration<double>(seconds); Clock::now() < end;) {
      if (stop_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return !stop_;
  }
  bool probed() const {
    const std::string listed = chain_.output(1, "nft list chain inet lab labprerouting");
    const size_t at = listed.find("packets ");
    return at != std::string::npos && std::atoi(listed.c_str() + at + 8) > 0;
  }
  void cut(int from) {
    const int nodes = static_cast<int>(chain_.hops()) + 1;
    for (int i = 0; i < 2400 && !probed(); ++i)
      if (!wait(0.05)) return;
    if (!wait(4)) return;
    for (int n = from; n < nodes; ++n) {
      chain_.run(n, "nft add table inet dark");
      for (const char* hook : {"prerouting", "output"})
        chain_.run(n, std::string("nft add chain inet dark dark") + hook + " '{ type filter hook " +
                          hook + " priority -300; policy drop; }'");
    }
    wait(5);
    for (int n = from; n < nodes; ++n) chain_.run(n, "nft delete table inet dark");
  }

  Chain& chain_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  bool ok_ = false;
};

#define REQUIRE_PATH_LAB()                                                                 \
  do {                                                                                     \
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";                    \
    if (shell("ip -V") != 0) GTEST_SKIP() << "the ip tool (iproute2) is not installed";    \
    if (shell("nft --version") != 0) GTEST_SKIP() << "nft (nftables) is not installed";    \
  } while (0)

constexpr std::chrono::milliseconds kWindow{12000};

// Loss of 10 % on the way into one hop: it starts there, whose network it is read from the
// address of the first hop that shows it.
struct LossCase {
  const char* name;
  std::vector<Link> links;
  int from;  // the first hop whose probes cross the lossy link
  LossPlace place;
};

TEST(PathLab, PlacesLossOnALinkAtTheRightHop) {
  REQUIRE_PATH_LAB();
  const LossCase cases[] = {
      {"into the home router", kFourHops, 1, LossPlace::OwnNetwork},
      {"into the carrier-grade NAT", kFourHops, 2, LossPlace::Provider},
      // Two hops before the server, where a reading by position alone said the data centre.
      {"into the middle of the provider", kSixHops, 4, LossPlace::Provider},
  };
  for (const LossCase& lc : cases) {
    SCOPED_TRACE(lc.name);
    Chain chain(true, lc.links);
    ASSERT_TRUE(chain.ok()) << "could not build the namespaces, links and routes";
    ASSERT_TRUE(chain.loseInto(lc.from, 10));
    PathFacts f = chain.watch(labSchedule(), kWindow);
    std::printf("%s", describe(f).c_str());
    ASSERT_TRUE(f.error.empty()) << f.error;
    ASSERT_TRUE(f.targetAnswered) << describe(f);
    ASSERT_EQ(f.hops.size(), chain.hops()) << describe(f);
    for (const HopFacts& h : f.hops) {
      ASSERT_TRUE(h.lossPct);
      EXPECT_GT(h.sent, 150u) << describe(f);
      if (h.ttl < lc.from) {
        EXPECT_EQ(*h.lossPct, 0.0) << "hop " << h.ttl << "\n" << describe(f);
      } else {
        // 10 % of some 290 probes is 29 with a spread of about 5; eight points either side is
        // more than four spreads, so chance alone does not fail a hop (47 of 290, 16.2 %, was
        // seen once), while a hop the loss skipped or doubled still does.
        EXPECT_NEAR(*h.lossPct, 10.0, 8.0) << "hop " << h.ttl << "\n" << describe(f);
      }
    }
    PathReading r = readPath(f);
    EXPECT_EQ(r.lossFromTtl, lc.from) << describe(f);
    EXPECT_STREQ(toText(r.place), toText(lc.place));
    EXPECT_STREQ(toText(r.by), toText(OwnerEvidence::Address));
    EXPECT_TRUE(r.rateLimitedTtls.empty()) << describe(f);
    // Whether the loss grows again is left to its own case: at 290 probes a hop after the start
    // can read a few points above it by chance.
  }
}

// Where loss starts when more than one hop loses: a router limiting its own answers inside the
// lossy stretch, or a second place losing packets further on.
struct StretchCase {
  const char* name;
  std::vector<Link> links;
  std::vector<int> lossInto;  // 10 % lost on the way into each of these hops
  int limitedHop;             // this hop answers some twenty probes a minute, if any
  std::chrono::seconds window;
  int from;
  LossPlace place;
  std::optional<int> growsAt;
  LossPlace growsIn;
  std::vector<int> rateLimited;
};

TEST(PathLab, TellsWhereLossStartsPastALimitingRouterAndWhereItGrows) {
  REQUIRE_PATH_LAB();
  const StretchCase cases[] = {
      // The limiting router is read as such and the loss still starts where it does.
      {"a limiting router inside the loss", kSixHops, {3}, 4, std::chrono::seconds(12), 3,
       LossPlace::Provider, std::nullopt, LossPlace::NotWatched, {4}},
      // Between the two home routers, then inside the provider: no hop of either stretch is
      // taken for a router limiting its answers. Two shares of loss need more probes than one to
      // be told apart (over 12 s a hop's share wanders enough to miss the growth about once in
      // five runs; over 40 s, about three in a thousand), so the window is longer.
      {"loss in two places", kDoubleNat, {2, 4}, 0, std::chrono::seconds(40), 2,
       LossPlace::OwnNetwork, 4, LossPlace::Provider, {}},
  };
  for (const StretchCase& c : cases) {
    SCOPED_TRACE(c.name);
    Chain chain(true, c.links);
    ASSERT_TRUE(chain.ok()) << "could not build the namespaces, links and routes";
    for (int hop : c.lossInto) ASSERT_TRUE(chain.loseInto(hop, 10));
    if (c.limitedHop) {
      ASSERT_TRUE(chain.rule(c.limitedHop, "output",
                             "icmp type time-exceeded limit rate over 20/minute drop"));
    }
    PathFacts f = chain.watch(labSchedule(), c.window);
    std::printf("%s", describe(f).c_str());
    ASSERT_TRUE(f.targetAnswered) << describe(f);
    ASSERT_EQ(f.hops.size(), chain.hops()) << describe(f);
    if (c.limitedHop) {
      EXPECT_GT(*f.hops[c.limitedHop - 1].lossPct, 50.0) << describe(f);
    }
    PathReading r = readPath(f);
    EXPECT_EQ(r.lossFromTtl, c.from) << describe(f);
    EXPECT_STREQ(toText(r.place), toText(c.place));
    EXPECT_STREQ(toText(r.by), toText(OwnerEvidence::Address));
    EXPECT_EQ(r.lossGrowsAtTtl, c.growsAt) << describe(f);
    EXPECT_STREQ(toText(r.lossGrowsIn), toText(c.growsIn));
    EXPECT_EQ(r.rateLimitedTtls, c.rateLimited) << describe(f);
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
  EXPECT_EQ(f.hops[1].addresses.at(0).address, kCgnat.far);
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
    const char* expected[] = {kHome.far, "", kDataCentre.far, kServer};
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
      EXPECT_EQ(f.mtu.reportedBy, kCgnat.far);
      EXPECT_EQ(f.mtu.reportedMtu, 1400);
    }
  }
}

// What the lab's Python scripts share: their modules and the Internet checksum.
constexpr const char* kScriptPrelude = R"(import heapq, itertools, select, socket, struct, sys, time
def checksum(b):
    b += b"\0" * (len(b) % 2)
    t = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while t >> 16:
        t = (t & 0xFFFF) + (t >> 16)
    return ~t & 0xFFFF
)";

// Echo replies held back: the target's kernel answers no echo, and this answers each one
// `delay` seconds late through a raw socket, for `lifetime` seconds; the file `ready` says that
// its socket is open.
constexpr const char* kLateEchoes = R"(delay = float(sys.argv[1])
end = time.monotonic() + float(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
open(sys.argv[3], "w").close()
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

// A Python script of the lab's in one node until destroyed, after the node's `setup` command:
// its arguments are `args` and then a file that it creates once its socket is open.
class LabScript {
 public:
  LabScript(const Chain& chain, int node, const char* text, const std::string& setup,
            const std::string& args) {
    dir_ = "/tmp/vopa-lab-script-" + std::to_string(getpid());
    std::string script = dir_ + "/script.py", pid = dir_ + "/pid", ready = dir_ + "/ready";
    FILE* f = shell("mkdir -p " + dir_) == 0 ? std::fopen(script.c_str(), "w") : nullptr;
    if (!f) return;
    std::fputs(kScriptPrelude, f);
    std::fputs(text, f);
    std::fclose(f);
    ok_ = chain.run(node, setup) &&
          std::system(("ip netns exec " + chain.ns(node) + " python3 " + script + " " + args +
                       " " + ready + " >/dev/null 2>&1 & echo $! > " + pid)
                          .c_str()) == 0;
    std::FILE* in = std::fopen(pid.c_str(), "r");
    if (in) {
      if (std::fscanf(in, "%d", &pid_) != 1) pid_ = 0;
      std::fclose(in);
    }
    // Every probe of the watch must find the script's socket open.
    for (int i = 0; i < 200 && ok_ && pid_ > 0 && access(ready.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ok_ = ok_ && pid_ > 0 && access(ready.c_str(), F_OK) == 0;
  }
  ~LabScript() {
    if (pid_ > 0) shell("kill " + std::to_string(pid_));
    shell("rm -rf " + dir_);
  }
  LabScript(const LabScript&) = delete;
  LabScript& operator=(const LabScript&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  int pid_ = 0;
  bool ok_ = false;
};

// Runs kLateEchoes in the server's namespace, its own echo replies turned off, until destroyed.
class LateEchoes : public LabScript {
 public:
  LateEchoes(const Chain& chain, double delaySeconds, int lifetimeSeconds)
      : LabScript(chain, 4, kLateEchoes, "sysctl -qw net.ipv4.icmp_echo_ignore_all=1",
                  std::to_string(delaySeconds) + " " + std::to_string(lifetimeSeconds)) {}
};

// A router far from the one before it: its own time-exceeded answers are dropped, and this
// answers each probe that expires there `delay` seconds late, for `lifetime` seconds, from a raw
// socket whose packets carry mark 1 (so the drop spares them). It reads the probes off the
// router's interface toward the prober as they arrive, with their time-to-live of 1.
constexpr const char* kFarRouter = R"(iface, delay = sys.argv[1], float(sys.argv[2])
end = time.monotonic() + float(sys.argv[3])
listen = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
listen.bind((iface, 0))
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
s.setsockopt(socket.SOL_SOCKET, 36, 1)  # SO_MARK
open(sys.argv[4], "w").close()
due, order = [], itertools.count()
while time.monotonic() < end:
    wait = max(0.0, min(0.2, due[0][0] - time.monotonic())) if due else 0.2
    if select.select([listen], [], [], wait)[0]:
        data, address = listen.recvfrom(65535)
        header = (data[0] & 15) * 4
        # An echo request (ICMP type 8) arriving with a time-to-live of 1.
        if (address[2] != socket.PACKET_OUTGOING and data[8] == 1 and data[9] == 1
                and data[header] == 8):
            answer = b"\x0b\0\0\0\0\0\0\0" + data[:header + 8]
            answer = answer[:2] + struct.pack("!H", checksum(answer)) + answer[4:]
            source = socket.inet_ntoa(data[12:16])
            heapq.heappush(due, (time.monotonic() + delay, next(order), source, answer))
    while due and due[0][0] <= time.monotonic():
        _, _, source, answer = heapq.heappop(due)
        s.sendto(answer, (source, 0))
)";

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

// Loss into a router at 172.20.0.2 right after a clean hop 1: a second home router only where
// its distance shows it (a fraction of a millisecond beyond hop 1, as every router of the lab is);
// behind 30 ms of access line it is the provider's, by position, never the player's network.
TEST(PathLab, APrivateRouterAfterHop1IsTheProvidersUnlessItIsNear) {
  REQUIRE_PATH_LAB();
  if (shell("python3 -c pass") != 0) GTEST_SKIP() << "python3 is not installed";
  const std::vector<Link> links = {kHome, kProviderPrivate, kProvider1, kDataCentre, kServerLink};
  for (bool far : {true, false}) {
    SCOPED_TRACE(far ? "30 ms beyond hop 1" : "as near as hop 1");
    Chain chain(true, links);
    ASSERT_TRUE(chain.ok()) << "could not build the namespaces, links and routes";
    ASSERT_TRUE(chain.loseInto(2, 10));
    std::unique_ptr<LabScript> distance;
    if (far) {
      ASSERT_TRUE(chain.rule(2, "output", "icmp type time-exceeded meta mark != 1 drop"));
      distance = std::make_unique<LabScript>(chain, 2, kFarRouter, "true",
                                             chain.iface(1, 'b') + " 0.03 20");
      ASSERT_TRUE(distance->ok()) << "could not start the far router's answers";
    }
    PathFacts f = chain.watch(labSchedule(), kWindow);
    std::printf("%s", describe(f).c_str());
    ASSERT_TRUE(f.targetAnswered) << describe(f);
    ASSERT_EQ(f.hops.size(), links.size()) << describe(f);
    EXPECT_EQ(f.hops[1].addresses.at(0).address, kProviderPrivate.far);
    EXPECT_EQ(*f.hops[1].rtt.bestMs >= 30.0, far) << describe(f);
    PathReading r = readPath(f);
    EXPECT_EQ(r.lossFromTtl, 2) << describe(f);
    EXPECT_STREQ(toText(r.place), toText(far ? LossPlace::Provider : LossPlace::OwnNetwork));
    EXPECT_STREQ(toText(r.by), toText(far ? OwnerEvidence::Position : OwnerEvidence::Distance));
  }
}

// The Windows build's watch under Wine, in the same lab: a silent router, loss where its place
// is read from the addresses (behind the gateway, in the middle of the provider, into the data
// centre, and with a router limiting its answers inside the lossy stretch), and the narrow link
// with and without its router's answer, and a server that answers late. The Windows test program (build/windows/vopa_tests.exe
// beside this build) runs its PathWine case inside the prober's namespace with a prefix of its
// own, so Wine's server and the device process that sends the echoes start there too and nothing
// leaves the lab.
TEST(PathLab, WindowsBuildUnderWine) {
  REQUIRE_PATH_LAB();
  struct WineCase {
    const char* name;
    std::vector<Link> links;
    std::string expect;
    // A fifth lost on the way into this hop, if any: at a tenth, a server that lost under half its
    // share by chance (11 of 240 was seen) made the hop before it read as limiting its answers,
    // and so the start unplaced; the rule's errors at low loss are the simulation's to measure.
    int lossInto = 0;
    int limitedHop = 0;  // this hop answers some twenty probes a minute, if any
    enum { Plain, Silent, Narrow, NarrowAndQuiet, Late, Dark, Jitter } lab = Plain;
    int from = 0;  // Dark: the first node cut; Jitter: the link through the delay line
  };
  const std::string provider = " VOPA_PATH_LAB_PLACE=provider VOPA_PATH_LAB_BY=address";
  const WineCase cases[] = {
      {"silent router", kFourHops, "VOPA_PATH_LAB_SILENT=2", 0, 0, WineCase::Silent},
      {"loss behind the gateway", kFourHops, "VOPA_PATH_LAB_LOSS_FROM=2" + provider, 2},
      {"loss in the middle of the provider", kSixHops, "VOPA_PATH_LAB_LOSS_FROM=4" + provider, 4},
      {"loss into the data centre", kFourHops,
       "VOPA_PATH_LAB_LOSS_FROM=3 VOPA_PATH_LAB_PLACE='near server' VOPA_PATH_LAB_BY=address", 3},
      {"a limiting router inside the loss", kSixHops,
       "VOPA_PATH_LAB_LOSS_FROM=3 VOPA_PATH_LAB_RATE_LIMITED=4" + provider, 3, 4},
      // Wine sends don't-fragment echoes through Linux's default discovery: once the router's
      // answer taught the system the narrow MTU, larger echoes leave in fragments and pass, so
      // under Wine only the kind of answer is sure, not the size.
      {"narrow link", kFourHops, "VOPA_PATH_LAB_MTU_OUTCOME='fragmentation needed'", 0, 0,
       WineCase::Narrow},
      {"narrow link, black hole", kFourHops,
       "VOPA_PATH_LAB_MTU=1400 VOPA_PATH_LAB_MTU_OUTCOME='black hole'", 0, 0,
       WineCase::NarrowAndQuiet},
      {"late server", kFourHops, "VOPA_PATH_LAB_LATE=1", 0, 0, WineCase::Late},
      // Every link cut for five seconds in a window of sixteen: one dark stretch from hop 1, no
      // steady loss.
      {"every link cut", kFourHops, "VOPA_PATH_LAB_SECONDS=16 VOPA_PATH_LAB_DARK_FROM=1", 0, 0,
       WineCase::Dark, 1},
      // The provider's routers cut, the home router and the carrier-grade NAT still answering.
      {"the provider cut", kSixHops, "VOPA_PATH_LAB_SECONDS=16 VOPA_PATH_LAB_DARK_FROM=3", 0, 0,
       WineCase::Dark, 3},
      // 40 +- 30 ms on the link between the carrier-grade NAT and the data centre's router.
      {"jitter on a provider link", kFourHops, "VOPA_PATH_LAB_JITTER_FROM=3", 0, 0,
       WineCase::Jitter, 2},
  };
  for (const WineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Chain chain(true, c.links, c.lab == WineCase::Jitter ? c.from : -1);
    ASSERT_TRUE(chain.ok()) << "could not build the namespaces, links and routes";
    if (c.lossInto) {
      ASSERT_TRUE(chain.loseInto(c.lossInto, 20));
    }
    if (c.limitedHop) {
      ASSERT_TRUE(chain.rule(c.limitedHop, "output",
                             "icmp type time-exceeded limit rate over 20/minute drop"));
    }
    std::unique_ptr<LateEchoes> late;
    std::unique_ptr<Outage> outage;
    switch (c.lab) {
      case WineCase::Dark:
        outage = std::make_unique<Outage>(chain, c.from);
        ASSERT_TRUE(outage->ok()) << "could not count the probes reaching the home router";
        break;
      case WineCase::Jitter:  // the chain laid its delay line
        break;
      case WineCase::Late:
        late = std::make_unique<LateEchoes>(chain, 2.5, 25);
        ASSERT_TRUE(late->ok()) << "could not start the late echo responder";
        break;
      case WineCase::Plain:
        break;
      case WineCase::Silent:
        ASSERT_TRUE(chain.rule(2, "output", "icmp type time-exceeded drop"));
        break;
      case WineCase::NarrowAndQuiet:
        ASSERT_TRUE(chain.rule(2, "output", "icmp type destination-unreachable drop"));
        [[fallthrough]];
      case WineCase::Narrow:
        ASSERT_TRUE(chain.run(2, "ip link set " + chain.iface(2, 'a') + " mtu 1400"));
        ASSERT_TRUE(chain.run(3, "ip link set " + chain.iface(2, 'b') + " mtu 1400"));
        break;
    }
    const std::string env = "VOPA_PATH_LAB_TARGET=" + std::string(kServer) +
                            " VOPA_PATH_LAB_HOPS=" + std::to_string(chain.hops()) + " ";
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
