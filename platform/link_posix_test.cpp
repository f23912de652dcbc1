/*
 * Tests the Linux interface reading in two stages. The parsers and kindOf are first given literal
 * texts and values; then readLinksBelow runs over a small imitation of the system's folders, which
 * Root builds, so the results do not depend on the interfaces of the machine running the tests.
 * The route table kRoute serves both stages: a change to one of its rows can alter the expected
 * gateways in either.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/link.h"
#include "platform/link_detail.h"
#include "tests/support/fake_tool.h"

namespace vopa::platform::linkdetail {
namespace {

using testsupport::TempFolder;
using testsupport::writeFile;

// /proc/net/route as the kernel writes it: eth0's default at metric 100 and a worse one at 200,
// wlan0's at 600, a route without a gateway, a default route that is down, a heading.
constexpr const char* kRoute =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "eth0\t00000000\tFE01A8C0\t0003\t0\t0\t200\t00000000\t0\t0\t0\n"
    "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
    "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "eth1\t00000000\t010010AC\t0002\t0\t0\t50\t00000000\t0\t0\t0\n"
    "wg0\t0000000A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n";

TEST(LinuxLinkParsers, DefaultGatewayPerInterfaceAtTheLowestMetric) {
  auto g = defaultGateways(kRoute);
  // Addresses are stored with their bytes reversed: 0101A8C0 reads C0 A8 01 01, which is
  // 192.168.1.1. The row at metric 200 loses to it, and eth1 is absent despite its metric of 50,
  // since its route is not up.
  EXPECT_EQ(g,
            (std::map<std::string, std::string>{{"eth0", "192.168.1.1"}, {"wlan0", "10.0.0.1"}}));
  EXPECT_TRUE(defaultGateways("").empty());
  // A row with the wrong shape must be passed over.
  EXPECT_TRUE(defaultGateways("eth0\tnot\ta\troute\n").empty());
}

TEST(LinuxLinkParsers, WirelessSignalAndQuality) {
  constexpr const char* kWireless =
      "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
      " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
      " wlan0: 0000   54.  -56.  -256        0      0      0      0      0        0\n"
      "wlp2s0: 0000   70.  -30.  -256        0      0      0      0      0        0\n"
      " wlan1: 0000    0.  -256.  -256       0      0      0      0      0        0\n";
  auto w = wirelessLinks(kWireless);
  // Three entries from five lines: neither heading may become an interface.
  ASSERT_EQ(w.size(), 3u);
  // 54 on the scale of 70 is 77 percent. The fields left empty here are not in the file.
  EXPECT_EQ(w["wlan0"], (WifiLink{-56, 77, {}, "", {}}));
  // This name starts at the margin while the others are indented, so both layouts are covered.
  EXPECT_EQ(w["wlp2s0"], (WifiLink{-30, 100, {}, "", {}}));
  EXPECT_EQ(w["wlan1"], (WifiLink{{}, 0, {}, "", {}}));  // not associated: no level
}

TEST(LinuxLinkParsers, NameserversInOrder) {
  // Covers a tab as separator, a line commented out with a semicolon, and a last line that has
  // neither an address nor a newline.
  EXPECT_EQ(nameservers("# generated\nsearch lan\nnameserver 192.168.1.1\n"
                        "nameserver\t2001:db8::53\n;nameserver 10.9.9.9\noptions edns0\n"
                        "nameserver"),
            (std::vector<std::string>{"192.168.1.1", "2001:db8::53"}));
  EXPECT_TRUE(nameservers("").empty());
}

TEST(LinuxLinkParsers, SpeedInBitsPerSecond) {
  // Texts come with and without the final newline, as the parser trims them. The empty text stands
  // for a file that could not be read, and "-1" is a valid number that must still not become a
  // speed.
  struct Case {
    const char* text;
    std::optional<uint64_t> bps;
  } cases[] = {{"1000\n", 1000000000ull},
               {"10000", 10000000000ull},
               {"-1\n", {}},
               {"0", {}},
               {"", {}},
               {"fast", {}}};
  for (const auto& c : cases) EXPECT_EQ(speedBps(c.text), c.bps) << c.text;
}

TEST(LinuxLinkParsers, KindFromSysfs) {
  struct Case {
    const char* name;
    // Filled in the order type, devtype, wireless, tunFlags, device. Several rows share type 1 and
    // differ only in the later fields, which pins the order of the checks in kindOf: the Wi-Fi
    // card has a device too, yet must not come out as Ethernet.
    SysfsKind sysfs;
    LinkKind kind;
  } cases[] = {
      {"network card", {1, "", false, false, true}, LinkKind::Ethernet},
      {"veth or bridge", {1, "", false, false, false}, LinkKind::Virtual},
      {"bridge", {1, "bridge", false, false, false}, LinkKind::Virtual},
      {"wifi card", {1, "wlan", true, false, true}, LinkKind::Wifi},
      {"wifi by its wireless folder", {1, "", true, false, true}, LinkKind::Wifi},
      {"tap (OpenVPN)", {1, "", false, true, false}, LinkKind::Tunnel},
      {"tun", {65534, "", false, true, false}, LinkKind::Tunnel},
      {"wireguard", {65534, "wireguard", false, false, false}, LinkKind::Tunnel},
      {"ppp", {512, "", false, false, false}, LinkKind::Tunnel},
      {"gre", {778, "", false, false, false}, LinkKind::Tunnel},
      {"mobile modem", {519, "", false, false, true}, LinkKind::Mobile},
      {"mobile by devtype", {1, "wwan", false, false, true}, LinkKind::Mobile},
      {"infiniband", {32, "", false, false, true}, LinkKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(kindOf(c.sysfs), c.kind) << c.name;
}

// A system's files below a folder of the test's own.
class Root {
 public:
  // `files` maps a file's name to its text. `folders` are entries whose mere presence counts, such
  // as "device", so an empty folder is enough for them.
  void iface(const std::string& name, const std::map<std::string, std::string>& files,
             std::initializer_list<const char*> folders = {}) {
    std::string dir = folder_.folder("sys/class/net/" + name);
    for (const auto& [file, text] : files) writeFile(dir + "/" + file, text);
    for (const char* f : folders) std::filesystem::create_directories(dir + "/" + f);
  }
  // The path is given without a leading slash, relative to the test's root.
  void file(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(
        std::filesystem::path(folder_.path() + "/" + path).parent_path());
    writeFile(folder_.path() + "/" + path, text);
  }
  // Handed to readLinksBelow as its root.
  const std::string& path() const { return folder_.path(); }

 private:
  TempFolder folder_;
};

TEST(LinuxLinkTable, ReadsEveryInterface) {
  Root root;
  // No ifindex file here, so the index would read as 0.
  root.iface("lo", {{"type", "772\n"}, {"operstate", "unknown\n"}, {"flags", "0x9\n"}});
  // The plain case: every file present, and "up" settles the state without the flags.
  root.iface("eth0",
             {{"type", "1\n"},
              {"ifindex", "2\n"},
              {"operstate", "up\n"},
              {"flags", "0x1003\n"},
              {"speed", "1000\n"},
              {"mtu", "1500\n"}},
             {"device"});
  // Has no speed file, as a missing figure must not disturb the rest. DEVTYPE is one line of
  // several in uevent.
  root.iface("wlan0",
             {{"type", "1\n"},
              {"ifindex", "3\n"},
              {"operstate", "up\n"},
              {"uevent", "DEVTYPE=wlan\nINTERFACE=wlan0\nIFINDEX=3\n"},
              {"mtu", "1500\n"}},
             {"device", "wireless"});
  // 0x91 has its lowest bit, IFF_UP, set; with the state "unknown" that bit decides.
  root.iface("wg0", {{"type", "65534\n"},
                     {"ifindex", "4\n"},
                     {"operstate", "unknown\n"},
                     {"flags", "0x91\n"},
                     {"mtu", "1420\n"},
                     {"uevent", "DEVTYPE=wireguard\n"}});
  // The counterpart of eth0: same type and hardware, but down and with an unknown speed.
  root.iface("eth1",
             {{"type", "1\n"},
              {"ifindex", "5\n"},
              {"operstate", "down\n"},
              {"flags", "0x1002\n"},
              {"speed", "-1\n"},
              {"mtu", "1500\n"}},
             {"device"});
  root.file("proc/net/route", kRoute);
  root.file("proc/net/wireless",
            "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
            " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
            " wlan0: 0000   35.  -75.  -256        0      0      0      0      0        0\n");
  root.file("etc/resolv.conf", "nameserver 192.168.1.1\n");

  // From here on the files are joined by interface name.
  LinkTable t = readLinksBelow(root.path());
  ASSERT_TRUE(t.error.empty()) << t.error;
  EXPECT_EQ(t.dnsServers, std::vector<std::string>{"192.168.1.1"});
  // Must stop the test on a mismatch, as the references below index all five entries.
  ASSERT_EQ(t.interfaces.size(), 5u);  // sorted by name
  const InterfaceLink &eth0 = t.interfaces[0], &eth1 = t.interfaces[1], &lo = t.interfaces[2],
                      &wg0 = t.interfaces[3], &wlan0 = t.interfaces[4];
  EXPECT_TRUE(lo.loopback);
  EXPECT_EQ(lo.kind, LinkKind::Virtual);
  EXPECT_FALSE(eth0.loopback);
  EXPECT_EQ(eth0.name, "eth0");
  EXPECT_EQ(eth0.index, 2u);
  EXPECT_EQ(eth0.kind, LinkKind::Ethernet);
  EXPECT_TRUE(eth0.active);
  EXPECT_EQ(eth0.speedBps, 1000000000ull);
  EXPECT_EQ(eth0.mtu, 1500);
  EXPECT_EQ(eth0.gateway, "192.168.1.1");
  // Not even an empty WifiLink for a wired card.
  EXPECT_FALSE(eth0.wifi);
  EXPECT_FALSE(eth1.active);
  EXPECT_FALSE(eth1.speedBps);
  EXPECT_EQ(wg0.kind, LinkKind::Tunnel);
  EXPECT_TRUE(wg0.active);  // "unknown" but administratively up: a tunnel has no carrier to say
  EXPECT_EQ(wg0.mtu, 1420);
  EXPECT_EQ(wg0.gateway, "");
  EXPECT_EQ(wlan0.kind, LinkKind::Wifi);
  EXPECT_EQ(wlan0.gateway, "10.0.0.1");
  // Checked with ASSERT because the next lines dereference it.
  ASSERT_TRUE(wlan0.wifi);
  EXPECT_EQ(wlan0.wifi->signalDbm, -75);
  // 35 of 70: (3500 + 35) / 70 = 50 in whole numbers.
  EXPECT_EQ(wlan0.wifi->qualityPercent, 50);
}

TEST(LinuxLinkTable, MissingFilesLeaveTheirPartsEmpty) {
  Root root;
  // Only the type and the wireless entry exist: no operstate, no mtu, and none of the files under
  // /proc and /etc.
  root.iface("wlan0", {{"type", "1\n"}}, {"wireless"});
  LinkTable t = readLinksBelow(root.path());
  ASSERT_TRUE(t.error.empty()) << t.error;
  ASSERT_EQ(t.interfaces.size(), 1u);
  EXPECT_EQ(t.interfaces[0].kind, LinkKind::Wifi);
  // Set but without figures; an empty optional would fail this comparison.
  EXPECT_EQ(t.interfaces[0].wifi, WifiLink{});
  EXPECT_FALSE(t.interfaces[0].active);
  EXPECT_FALSE(t.interfaces[0].mtu);
  EXPECT_TRUE(t.dnsServers.empty());

  // Without the interface folder itself there is nothing to list, and that is reported as an
  // error, unlike the missing files above.
  LinkTable none = readLinksBelow(root.path() + "/nowhere");
  EXPECT_TRUE(none.interfaces.empty());
  // Only the beginning is compared, since the system's own message follows it and its wording may
  // vary.
  EXPECT_NE(none.error.find("list " + root.path() + "/nowhere/sys/class/net: "), std::string::npos)
      << none.error;
}

}  // namespace
}  // namespace vopa::platform::linkdetail
