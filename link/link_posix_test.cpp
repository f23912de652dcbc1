#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "link/link.h"
#include "tests/support/fake_tool.h"

namespace vopa::link {
namespace {

int shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// The home network of a player's computer, in namespaces of the test's own: the computer at
// 192.168.1.10/24 on one end of a veth pair, its router at 192.168.1.1 on the other, the default
// route through it, and resolv.conf naming the router (ip netns exec puts /etc/netns/NS/resolv.conf
// in place of the system's).
class HomeNetwork {
 public:
  HomeNetwork()
      : computer_("vopa-link-" + std::to_string(getpid())),
        router_("vopa-link-gw-" + std::to_string(getpid())),
        veth_(("vlink" + std::to_string(getpid())).substr(0, 15)),
        resolv_("/etc/netns/" + computer_) {
    ok_ = shell("ip netns add " + computer_) == 0 && shell("ip netns add " + router_) == 0 &&
          shell("ip link add " + veth_ + " netns " + computer_ + " type veth peer name r" +
                veth_.substr(0, 14) + " netns " + router_) == 0 &&
          shell("ip -n " + computer_ + " addr add 192.168.1.10/24 dev " + veth_) == 0 &&
          shell("ip -n " + router_ + " addr add 192.168.1.1/24 dev r" + veth_.substr(0, 14)) == 0 &&
          shell("ip -n " + computer_ + " link set " + veth_ + " up") == 0 &&
          shell("ip -n " + router_ + " link set r" + veth_.substr(0, 14) + " up") == 0 &&
          shell("ip -n " + computer_ + " route add default via 192.168.1.1") == 0;
    std::error_code ec;
    std::filesystem::create_directories(resolv_, ec);
    testsupport::writeFile(resolv_ + "/resolv.conf", "nameserver 192.168.1.1\n");
  }
  ~HomeNetwork() {
    shell("ip netns del " + computer_);
    shell("ip netns del " + router_);
    std::error_code ec;
    std::filesystem::remove_all(resolv_, ec);
  }
  bool ok() const { return ok_; }
  const std::string& computer() const { return computer_; }
  const std::string& veth() const { return veth_; }

 private:
  std::string computer_, router_, veth_, resolv_;
  bool ok_ = false;
};

// Runs inside the home network only, started there by LinkLab.NamesTheVethItsMtuAndGateway (the
// system's interface files, /sys and /proc/net, show the namespace of the process that reads them,
// so the reading needs a process of its own inside): VOPA_LINK_LAB names the veth.
TEST(LinkLab, InsideTheHomeNetwork) {
  const char* veth = std::getenv("VOPA_LINK_LAB");
  if (!veth)
    GTEST_SKIP() << "runs only inside the namespace LinkLab.NamesTheVethItsMtuAndGateway makes";
  const platform::RouteInterface route = platform::routeInterface("203.0.113.10");
  EXPECT_EQ(route.name, veth);
  LinkFacts f = checkLink("203.0.113.10", route);
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(f.target, "203.0.113.10");
  EXPECT_EQ(f.interfaceName, veth);
  // A veth has no hardware of its own: the system shows it among the virtual devices.
  EXPECT_EQ(f.kind, LinkKind::Virtual);
  EXPECT_EQ(f.mtu, 1500);
  EXPECT_EQ(f.gateway, "192.168.1.1");
  EXPECT_EQ(f.dnsServers, std::vector<std::string>{"192.168.1.1"});
  EXPECT_FALSE(f.wifi);
  EXPECT_TRUE(f.others.empty());  // loopback is never listed
  // Nothing routes to an address outside the home network's own once the default route is gone.
  ASSERT_EQ(shell(std::string("ip route del default")), 0);
  LinkFacts unrouted = checkLink("203.0.113.10", platform::routeInterface("203.0.113.10"));
  EXPECT_EQ(unrouted.interfaceName, "");
  EXPECT_NE(unrouted.error.find("route to 203.0.113.10: "), std::string::npos) << unrouted.error;
  EXPECT_EQ(unrouted.others.size(), 1u);
}

TEST(LinkLab, NamesTheVethItsMtuAndGateway) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  HomeNetwork home;
  ASSERT_TRUE(home.ok()) << "could not build the home network";
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string command = "ip netns exec " + home.computer() + " env VOPA_LINK_LAB=" + home.veth() +
                        " " + self + " --gtest_filter=LinkLab.InsideTheHomeNetwork 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) output.append(buffer, n);
  int status = pclose(p);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

}  // namespace
}  // namespace vopa::link
