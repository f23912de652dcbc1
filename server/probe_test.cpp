#include "server/probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/runlog.h"
#include "tests/support/loopback_listener.h"

namespace vopa::server {
namespace {

using testsupport::LoopbackListener;

// Collects the messages of the run log's entries, without their time stamps.
class LogCapture {
 public:
  LogCapture() {
    runlog::setConsole([this](std::string_view entry) {
      // "YYYY/MM/DD HH:MM:SS " comes before every message.
      messages_.emplace_back(entry.substr(std::min<size_t>(entry.size(), 20)));
      return true;
    });
  }
  ~LogCapture() { runlog::setConsole(nullptr); }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
};

TEST(Ipv4Addresses, KeepsIpv4FormsInOrderWithDuplicates) {
  using platform::RawAddress;
  const RawAddress v4{10, 20, 30, 40};
  const RawAddress mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 7};
  const RawAddress loopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const RawAddress global6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const RawAddress compatible{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 0, 2, 8};     // ::c000:208
  const RawAddress halfMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0, 192, 0, 2, 9};  // one 0xff
  const RawAddress nonZeroPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0xff, 1, 2, 3, 4};
  struct Case {
    std::vector<RawAddress> in;
    std::vector<std::string> out;
  } cases[] = {
      {{v4}, {"10.20.30.40"}},
      {{mapped}, {"192.0.2.7"}},
      {{RawAddress{255, 255, 255, 255}, RawAddress{0, 0, 0, 0}}, {"255.255.255.255", "0.0.0.0"}},
      {{loopback6, global6, compatible, halfMapped, nonZeroPrefix}, {}},
      {{RawAddress{1, 2, 3}, RawAddress{}, RawAddress(15, 0)}, {}},
      {{global6, v4, loopback6, mapped, v4}, {"10.20.30.40", "192.0.2.7", "10.20.30.40"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ipv4Addresses(c.in), c.out);
}

TEST(GetIPsFromDomain, LiteralsAndEmptyHost) {
  struct Case {
    std::string host;
    std::vector<std::string> addresses;
    bool fails;
  } cases[] = {
      {"127.0.0.1", {"127.0.0.1"}, false},
      {"::1", {}, false},  // IPv6 only: nothing to probe, but no failure
      {"::ffff:127.0.0.2", {"127.0.0.2"}, false},
      {"", {}, true},
  };
  for (const auto& c : cases) {
    auto [addresses, err] = getIPsFromDomain(c.host);
    EXPECT_EQ(addresses, c.addresses) << c.host;
    EXPECT_EQ(!err.empty(), c.fails) << c.host << ": " << err;
  }
  EXPECT_NE(getIPsFromDomain("").second.find("no such host"), std::string::npos);
}

TEST(CheckPort, LoopbackPortsAndInvalidPorts) {
  LoopbackListener holding(LoopbackListener::Mode::Hold);
  LoopbackListener closing(LoopbackListener::Mode::Close);
  LoopbackListener refusing(LoopbackListener::Mode::Refuse);
  ASSERT_NE(holding.port(), 0);
  ASSERT_NE(closing.port(), 0);
  ASSERT_NE(refusing.port(), 0);
  const int64_t open = holding.port();
  struct Case {
    int64_t port;
    bool reachable;
  } cases[] = {
      {open, true},
      {closing.port(), true},
      {refusing.port(), false},
      {0, false},
      {-1, false},
      {65536, false},
      // These would reach the open port if the port were narrowed before being checked.
      {open + 65536, false},
      {open - 65536, false},
  };
  for (const auto& c : cases) EXPECT_EQ(checkPort("127.0.0.1", c.port), c.reachable) << c.port;
}

TEST(ProbeServer, ListsFailedProbesAndLogsResolutionFailure) {
  LoopbackListener holding(LoopbackListener::Mode::Hold);
  LoopbackListener refusing(LoopbackListener::Mode::Refuse);
  ASSERT_NE(holding.port(), 0);
  ASSERT_NE(refusing.port(), 0);
  const std::string closed = "127.0.0.1:" + std::to_string(refusing.port());
  struct Case {
    std::string host;
    int64_t port;
    std::vector<std::string> unreachable;
    bool anyAddress;
    size_t logged;  // entries: the resolution failure is the only thing phase 5 logs
  } cases[] = {
      {"127.0.0.1", holding.port(), {}, true, 0}, {"127.0.0.1", refusing.port(), {closed}, true, 0},
      {"127.0.0.1", 0, {"127.0.0.1:0"}, true, 0}, {"::1", holding.port(), {}, false, 0},
      {"", holding.port(), {}, false, 2},
  };
  for (const auto& c : cases) {
    LogCapture log;
    ProbeResult result = probeServer(c.host, c.port);
    EXPECT_EQ(result.unreachable, c.unreachable) << c.host << " " << c.port;
    EXPECT_EQ(result.anyAddress, c.anyAddress) << c.host << " " << c.port;
    ASSERT_EQ(log.messages().size(), c.logged) << c.host << " " << c.port;
    if (c.logged) {
      std::string err = getIPsFromDomain(c.host).second;
      EXPECT_EQ(log.messages()[0], "無法獲取IP: " + err + "\n");
      EXPECT_EQ(log.messages()[1], "DNS resolve fail: " + err + "\n");
    }
  }
}

TEST(LogVerdict, PairForEachOutcome) {
  struct Case {
    ProbeResult result;
    std::vector<std::string> messages;
  } cases[] = {
      {{{}, true}, {"連接埠工作正常\n", "Port connect success\n"}},
      {{{"10.20.30.40:5000"}, true},
       {"連接埠 5000 在以下IP位址未開放或無法訪問: [10.20.30.40:5000]\n",
        "Port 5000 seems closed: [10.20.30.40:5000]\n"}},
      {{{"10.20.30.40:5000", "10.20.30.41:5000", "10.20.30.40:5000"}, true},
       {"連接埠 5000 在以下IP位址未開放或無法訪問: "
        "[10.20.30.40:5000 10.20.30.41:5000 10.20.30.40:5000]\n",
        "Port 5000 seems closed: [10.20.30.40:5000 10.20.30.41:5000 10.20.30.40:5000]\n"}},
      {{{}, false},
       {"連接埠 5000 未能測試: 伺服器主機沒有IPv4位址\n",
        "Port 5000 not tested: the server host has no IPv4 address\n"}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    logVerdict(5000, c.result);
    EXPECT_EQ(log.messages(), c.messages);
  }
}

}  // namespace
}  // namespace vopa::server
