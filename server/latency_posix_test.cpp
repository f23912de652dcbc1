// The handshake series against servers the Linux side gives it: the Windows build's under Wine
// against a server outside Wine, and both builds' across a lab where first packets are lost.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "server/latency_lab_test.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/windows_tests.h"

namespace vopa::server {
namespace {

// This program's listener accepts and resets each connection at once, sooner than Wine reports
// the handshake to the Windows build in many of the attempts: each was made all the same.
TEST(LatencySeries, UnderWineAServerThatResetsSoonerThanWineLooksCountsAsSuccess) {
  testsupport::LoopbackListener resetting(testsupport::LoopbackListener::Mode::Reset);
  ASSERT_NE(resetting.port(), 0);
  testsupport::WindowsTestRun run = testsupport::runWindowsTests(
      "LatencySeries.AServerThatAcceptsAndResetsAtOnceCountsAsSuccess",
      "VOPA_RESET_PORT=" + std::to_string(resetting.port()));
  std::system(("rm -rf " + testsupport::windowsTestPrefix()).c_str());
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

int shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// A player's computer behind its home router, and the game server beyond it, each in a network
// namespace the test makes and removes, with no route out of the lab: the player 192.168.1.10,
// the router 192.168.1.1 and 203.0.113.1, the server 203.0.113.10, where an nftables rule drops
// a fifth of the SYNs that arrive for the game port.
class SynLab {
 public:
  static constexpr const char* kServer = "203.0.113.10";
  static constexpr uint16_t kPort = 64717;

  SynLab() {
    const std::string id = std::to_string(getpid());
    const char* names[] = {"player", "router", "server"};
    for (int n = 0; n < 3; ++n) ns_[n] = std::string("vopa-syn-") + names[n] + "-" + id;
    bool ok = true;
    for (int n = 0; n < 3 && ok; ++n)
      ok = shell("ip netns add " + ns_[n]) == 0 && run(n, "ip link set lo up");
    // Link 0 joins the player and the router, link 1 the router and the server; the router is
    // .1 on both, the player and the server .10.
    const std::string nets[] = {"192.168.1.", "203.0.113."};
    for (int i = 0; i < 2 && ok; ++i) {
      const int router = 1, host = i == 0 ? 0 : 2;
      ok = shell("ip link add " + iface(i, 'r') + " netns " + ns_[router] +
                 " type veth peer name " + iface(i, 'h') + " netns " + ns_[host]) == 0 &&
           run(router, "ip addr add " + nets[i] + "1/24 dev " + iface(i, 'r')) &&
           run(host, "ip addr add " + nets[i] + "10/24 dev " + iface(i, 'h')) &&
           run(router, "ip link set " + iface(i, 'r') + " up") &&
           run(host, "ip link set " + iface(i, 'h') + " up") &&
           run(host, "ip route add default via " + nets[i] + "1");
    }
    // The player's system resends SYNs on Windows' doubling schedule, which the handshake time's
    // steps read, where Linux would wait a second for each of its first few resends.
    if (access("/proc/sys/net/ipv4/tcp_syn_linear_timeouts", F_OK) == 0)
      ok = ok && run(0, "sysctl -qw net.ipv4.tcp_syn_linear_timeouts=0");
    ok = ok && run(1, "sysctl -qw net.ipv4.ip_forward=1") &&
         run(2, "nft add table inet lab") &&
         run(2, "nft add chain inet lab labinput '{ type filter hook input priority 0; }'") &&
         run(2, "nft add rule inet lab labinput tcp dport " + std::to_string(kPort) +
                    " 'tcp flags & (syn | ack) == syn' numgen random mod 100 '<' 20 counter drop");
    // The server listens from a socket made inside its namespace; the kernel makes every
    // handshake on its own, and the backlog holds far more than the series' attempts.
    ok = ok && inside(2, [this] {
      listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(kPort);
      inet_pton(AF_INET, kServer, &at.sin_addr);
      return listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
             listen(listener_, 1024) == 0;
    });
    ok_ = ok;
  }
  ~SynLab() {
    if (listener_ >= 0) close(listener_);
    for (const std::string& ns : ns_) shell("ip netns del " + ns);
  }
  bool ok() const { return ok_; }
  const std::string& ns(int node) const { return ns_[node]; }

  bool run(int node, const std::string& command) const {
    return shell("ip netns exec " + ns_[node] + " " + command) == 0;
  }
  // Runs `work` on a thread inside node n's namespace, so the sockets it makes belong there.
  bool inside(int node, const std::function<bool()>& work) const {
    bool done = false;
    std::thread t([&] {
      int fd = open(("/run/netns/" + ns_[node]).c_str(), O_RDONLY | O_CLOEXEC);
      bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
      if (fd >= 0) close(fd);
      done = entered && work();
    });
    t.join();
    return done;
  }
  // The SYNs the server's rule has dropped so far; -1 when nft would not say.
  int droppedSyns() const {
    FILE* p = popen(("ip netns exec " + ns_[2] + " nft list chain inet lab labinput").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[1024];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, got);
    pclose(p);
    size_t at = text.find("counter packets ");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 16);
  }

 private:
  std::string iface(int link, char side) const {
    return std::string("vs") + char('0' + link) + side + std::to_string(getpid());
  }
  std::string ns_[3];
  int listener_ = -1;
  bool ok_ = false;
};

#define REQUIRE_SYN_LAB()                                                                 \
  do {                                                                                    \
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";                   \
    if (shell("ip -V") != 0) GTEST_SKIP() << "the ip tool (iproute2) is not installed";   \
    if (shell("nft --version") != 0) GTEST_SKIP() << "nft (nftables) is not installed";   \
  } while (0)

// The series from the player's computer, with Linux's own count of each attempt's resent SYNs:
// it is the count of the SYNs the server's rule dropped, and the handshake time's steps read the
// same count from every attempt's time.
TEST(SynLab, LostFirstPacketsAreCountedBySystemAndSteps) {
  REQUIRE_SYN_LAB();
  SynLab lab;
  ASSERT_TRUE(lab.ok()) << "could not build the namespaces, links, routes and the server";
  struct Seen {
    double ms;
    int resends;
  };
  std::vector<Seen> seen;
  std::mutex seenLock;
  LatencySchedule schedule = synLabSchedule();
  schedule.connect = [&](const std::string& address, uint16_t port,
                         std::chrono::milliseconds limit, const std::atomic<bool>* cancel) {
    platform::ConnectAttempt a = platform::connectTcpTimed(address, port, limit, cancel);
    if (a.outcome == platform::ConnectOutcome::Connected) {
      std::lock_guard lock(seenLock);
      seen.push_back({std::chrono::duration<double, std::milli>(a.elapsed).count(),
                      a.synResends.value_or(-1)});
    }
    return a;
  };
  LatencyFacts f;
  ASSERT_TRUE(lab.inside(0, [&] {
    LatencySeries series({SynLab::kServer}, SynLab::kPort, schedule);
    series.start();
    series.waitForEnd();
    f = series.results().at(0);
    return true;
  }));
  std::printf("%s", synLabLine(f).c_str());
  expectLossNotSlowness(f);
  EXPECT_EQ(f.synResendsEstimated, 0);  // Linux counts them on the socket
  EXPECT_EQ(lab.droppedSyns(), f.synResends + kSynsOfATimedOutLabAttempt * f.timedOut);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.resends, synResendsFromTime(s.ms, *f.withoutLoss.medianMs)) << s.ms << " ms";
  }
}

// The Windows build under Wine in the same lab: Wine's sockets are Linux's, but it gives no count,
// so the build reads the lost first packets from the handshake times' steps, and they are the
// SYNs the rule dropped all the same.
TEST(SynLab, WindowsBuildUnderWine) {
  REQUIRE_SYN_LAB();
  SynLab lab;
  ASSERT_TRUE(lab.ok()) << "could not build the namespaces, links, routes and the server";
  testsupport::WindowsTestRun run = testsupport::runWindowsTests(
      "SynLabWine.LostFirstPacketsReadAsLoss",
      "VOPA_SYN_LAB_TARGET=" + std::string(SynLab::kServer) +
          " VOPA_SYN_LAB_PORT=" + std::to_string(SynLab::kPort),
      "ip netns exec " + lab.ns(0));
  shell("rm -rf " + testsupport::windowsTestPrefix());
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  std::printf("%s", run.output.c_str());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
  int resends = -1, timedOut = -1;
  const size_t at = run.output.find("syn-lab: ");
  ASSERT_NE(at, std::string::npos) << run.output;
  ASSERT_EQ(std::sscanf(run.output.c_str() + at,
                        "syn-lab: attempts %*d connected %*d timed-out %d lost %*d resends %d",
                        &timedOut, &resends),
            2);
  EXPECT_EQ(lab.droppedSyns(), resends + kSynsOfATimedOutLabAttempt * timedOut);
}

}  // namespace
}  // namespace vopa::server
