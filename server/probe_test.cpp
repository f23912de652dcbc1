/*
 * Exercises the server probe end to end: turning a host name into IPv4 addresses, connecting to
 * each one, and reducing the outcomes to accepted addresses, a path target and a logged verdict.
 * Loopback listeners stand in for servers that hold, close, refuse, reset or ignore a connection,
 * so the outcomes come from real sockets. The later tests build their results by hand instead,
 * because they check decisions and wording, not networking. Most tests walk a table of cases, and
 * a hook on the run log's console collects what was logged.
 */
#include "server/probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "runlog/runlog.h"
#include "tests/support/loopback_listener.h"

namespace vopa::server {
namespace {

using testsupport::LoopbackListener;

// Collects the messages of the run log's entries, without their time stamps.
class LogCapture {
 public:
  LogCapture() {
    // The hook holds this object's address, so the object must stay where it is while installed.
    // The min() matters for an entry shorter than the 20-character stamp: substr throws when its
    // start lies past the end, whereas a start equal to the size gives an empty message.
    runlog::setConsole([this](std::string_view entry) {
      // "YYYY/MM/DD HH:MM:SS " comes before every message.
      messages_.emplace_back(entry.substr(std::min<size_t>(entry.size(), 20)));
      return true;
    });
  }
  // Unhooks the lambda before messages_ is destroyed; an entry logged later would otherwise be
  // written into a dead vector.
  ~LogCapture() { runlog::setConsole(nullptr); }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
};

// The form is told by length and prefix: 4 bytes are IPv4 as they stand, and 16 bytes count only
// when ten zero bytes and two 0xff bytes come first. Every other form is dropped without a gap or
// an error, including arrays of 0, 3 or 15 bytes.
TEST(Ipv4Addresses, KeepsIpv4FormsInOrderWithDuplicates) {
  using platform::RawAddress;
  const RawAddress v4{10, 20, 30, 40};
  // The last four bytes are the IPv4 address, so this one comes out as 192.0.2.7.
  const RawAddress mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 7};
  const RawAddress loopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const RawAddress global6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const RawAddress compatible{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 0, 2, 8};     // ::c000:208
  const RawAddress halfMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0, 192, 0, 2, 9};  // one 0xff
  // Ends like a mapped address, but its tenth byte is 1: all ten leading bytes have to be zero,
  // not just the ff ff before the address.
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
  // The last case gives v4 twice and expects it twice: removing duplicates is left to
  // acceptedAddresses.
  for (const auto& c : cases) EXPECT_EQ(ipv4Addresses(c.in), c.out);
}

// Only numeric hosts and invalid ones are used, so the expectations do not depend on what a name
// server answers.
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
      // The resolver would see "127.0.0.1" alone and answer for another host than the one named.
      {std::string("127.0.0.1\0evil.example", 22), {}, true},
  };
  for (const auto& c : cases) {
    HostAddresses found = getIPsFromDomain(c.host);
    EXPECT_EQ(found.addresses, c.addresses) << c.host;
    EXPECT_EQ(!found.error.empty(), c.fails) << c.host << ": " << found.error;
  }
  // The IPv6 address is kept in resolved although addresses is empty. That difference lets a
  // caller tell a host without IPv4 from one that never resolved.
  EXPECT_EQ(getIPsFromDomain("::1").resolved, std::vector<std::string>{"::1"});
  EXPECT_NE(getIPsFromDomain("").error.find("no such host"), std::string::npos);
  // The length 22 is 9 characters, the NUL and 12 more; without it the string constructor would
  // stop at the NUL. Byte 10 in the message counts from one, as the NUL stands at index 9.
  EXPECT_EQ(getIPsFromDomain(std::string("127.0.0.1\0evil.example", 22)).error,
            "lookup 127.0.0.1\\x00evil.example: the host name is not valid: it holds \"\\x00\" "
            "at byte 10");
}

TEST(CheckPort, LoopbackPortsAndInvalidPorts) {
  LoopbackListener holding(LoopbackListener::Mode::Hold);
  LoopbackListener closing(LoopbackListener::Mode::Close);
  LoopbackListener refusing(LoopbackListener::Mode::Refuse);
  ASSERT_NE(holding.port(), 0);
  ASSERT_NE(closing.port(), 0);
  ASSERT_NE(refusing.port(), 0);
  // Kept as int64_t so that adding or subtracting 65536 gives a number really out of range. With
  // port 5000 the cases would be 70536 and -60536, and both become 5000 again when cut to 16 bits.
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
  // Only connected or not is compared here; which class a failure gets is checked in the
  // ProbeServer cases.
  for (const auto& c : cases) {
    EXPECT_EQ(checkPort("127.0.0.1", c.port).outcome == ConnectClass::Connected, c.reachable)
        << c.port;
  }
}

// The handshake was made, so the port is open, however soon the server's reset follows it: also
// when the reset is there before the probe looks, which some of these attempts see (more of
// them when 16 run at once and the prober is the slower side).
TEST(CheckPort, AServerThatAcceptsAndResetsAtOnceIsConnected) {
  LoopbackListener resetting(LoopbackListener::Mode::Reset);
  ASSERT_NE(resetting.port(), 0);
  // Whether the reset wins the race varies from run to run, so one attempt would prove little.
  for (int i = 0; i < 50; ++i) {
    ProbeFact p = checkPort("127.0.0.1", resetting.port());
    ASSERT_EQ(p.outcome, ConnectClass::Connected) << "attempt " << i << ": " << p.error;
    EXPECT_EQ(p.error, "");
  }
  // The same address 160 times gives ten rounds at the default 16 in parallel, which loads the
  // prober enough to meet early resets.
  std::vector<ProbeFact> side = probeAddresses(std::vector<std::string>(160, "127.0.0.1"),
                                               resetting.port());
  for (size_t i = 0; i < side.size(); ++i)
    ASSERT_EQ(side[i].outcome, ConnectClass::Connected) << "probe " << i << ": " << side[i].error;
}

// A hostile resolver's 2,000 addresses, all but two silent (their handshakes go unanswered): the
// probes run side by side, the phase ends at its bound, and every address has its fact in the
// order given, whatever order the probes ended in. The addresses are told apart by the connector,
// which sends every probe to a loopback listener.
TEST(ProbeAddresses, BoundedSideBySideAndInTheAddressesOrder) {
  using namespace std::chrono_literals;
  // A default-made schedule pins the real limits; the run below shortens them to keep the test
  // quick.
  const ProbeSchedule product;
  EXPECT_EQ(product.limit, 5s);
  EXPECT_EQ(product.phase, 30s);
  EXPECT_EQ(product.parallel, 16u);

  LoopbackListener ignoring(LoopbackListener::Mode::Ignore);
  LoopbackListener holding(LoopbackListener::Mode::Hold);
  LoopbackListener refusing(LoopbackListener::Mode::Refuse);
  ASSERT_NE(ignoring.port(), 0);
  ASSERT_NE(holding.port(), 0);
  ASSERT_NE(refusing.port(), 0);
  std::vector<std::string> addresses;
  for (int i = 0; i < 2000; ++i)
    addresses.push_back(format("127.%d.%d.%d", 1 + i / 65536, i / 256 % 256, i % 256));
  // Atomic because the connector runs on several probing threads at once.
  std::atomic<int> running{0}, most{0};
  ProbeSchedule schedule;
  schedule.limit = 300ms;
  schedule.phase = 1s;
  // Replaces only the address and port. The limit and the cancel flag go through to the real
  // connect unchanged, so the timing under test is still the schedule's.
  schedule.connect = [&](const std::string& address, uint16_t, std::chrono::milliseconds limit,
                         const std::atomic<bool>* cancel) {
    // The first address is silent, so the next two end before it.
    uint16_t port = address == addresses[1]   ? holding.port()
                    : address == addresses[2] ? refusing.port()
                                              : ignoring.port();
    int now = ++running;
    // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends once
    // another thread has stored as much or more: with now 5 and seen 3, a rival's 6 makes 5 > 6
    // false.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    platform::ConnectAttempt a = platform::connectTcpTimed("127.0.0.1", port, limit, cancel);
    --running;
    return a;
  };
  const auto start = std::chrono::steady_clock::now();
  std::vector<ProbeFact> facts = probeAddresses(addresses, 5000, schedule);
  // Only a guard against a hang: one after the other, the probes would take 600 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

  ASSERT_EQ(facts.size(), addresses.size());
  for (size_t i = 0; i < facts.size(); ++i) ASSERT_EQ(facts[i].address, addresses[i]) << i;
  EXPECT_EQ(facts[0].outcome, ConnectClass::TimedOut) << facts[0].error;
  EXPECT_EQ(facts[1].outcome, ConnectClass::Connected) << facts[1].error;
  EXPECT_EQ(facts[2].outcome, ConnectClass::Refused) << facts[2].error;
  // In a 1 s phase, 300 ms probes can start about four rounds of 16, some 64 in all. That leaves
  // more than 1,900 of the 2,000 unprobed, well clear of the 1,800 asked for below.
  size_t notProbed = 0;
  for (size_t i = 3; i < facts.size(); ++i) {
    const ProbeFact& f = facts[i];
    ASSERT_TRUE(f.outcome == ConnectClass::TimedOut || f.outcome == ConnectClass::NotProbed)
        << i << ": " << f.error;
    if (f.outcome == ConnectClass::NotProbed) {
      ++notProbed;
      // The text names port 5000, as passed to probeAddresses, and not a listener's port, which
      // only the connector knows.
      EXPECT_EQ(f.error, "connect " + f.address +
                             ":5000: not probed within the probe phase's limit of 1s");
      EXPECT_EQ(f.connectMs, 0);
    }
  }
  // At most 16 at a time for a second of 300 ms probes: a few dozen probed, the rest not.
  EXPECT_GT(notProbed, 1800u);
  EXPECT_LE(most.load(), 16);
  // Without this, a prober that ran one probe at a time would also satisfy the upper bound.
  EXPECT_GT(most.load(), 1);
}

// Runs resolution and probing together. Port 0 still yields a probe, with outcome Other and an
// entry in unreachable, while a host without IPv4 yields no probes and leaves unreachable empty.
TEST(ProbeServer, ListsFailedProbesAndLogsResolutionFailure) {
  LoopbackListener holding(LoopbackListener::Mode::Hold);
  LoopbackListener refusing(LoopbackListener::Mode::Refuse);
  ASSERT_NE(holding.port(), 0);
  ASSERT_NE(refusing.port(), 0);
  const std::string closed = "127.0.0.1:" + std::to_string(refusing.port());
  const std::string nul("127.0.0.1\0evil.example", 22);
  struct Case {
    std::string host;
    int64_t port;
    std::vector<std::string> unreachable;
    bool anyAddress;
    std::vector<std::string> resolved;  // every address as text
    std::vector<ConnectClass> probes;   // the outcome of each probe
    size_t logged;  // entries: resolving and probing log nothing but a failed resolution
  } cases[] = {
      {"127.0.0.1", holding.port(), {}, true, {"127.0.0.1"}, {ConnectClass::Connected}, 0},
      {"127.0.0.1", refusing.port(), {closed}, true, {"127.0.0.1"}, {ConnectClass::Refused}, 0},
      {"127.0.0.1", 0, {"127.0.0.1:0"}, true, {"127.0.0.1"}, {ConnectClass::Other}, 0},
      {"::1", holding.port(), {}, false, {"::1"}, {}, 0},
      {"::ffff:127.0.0.1",
       holding.port(),
       {},
       true,
       {"::ffff:127.0.0.1"},
       {ConnectClass::Connected},
       0},
      {"", holding.port(), {}, false, {}, {}, 2},
      {nul, holding.port(), {}, false, {}, {}, 2},
  };
  for (const auto& c : cases) {
    // Made anew for each case and before the call, so the count below covers this case's entries
    // alone.
    LogCapture log;
    ProbeResult result = probeServer(c.host, c.port);
    EXPECT_EQ(result.unreachable, c.unreachable) << c.host << " " << c.port;
    EXPECT_EQ(result.anyAddress, c.anyAddress) << c.host << " " << c.port;
    EXPECT_EQ(result.resolution.addresses, c.resolved) << c.host;
    // Resolves again while the log is still being captured, so the expected counts also require
    // getIPsFromDomain to log nothing itself; the entries are probeServer's.
    EXPECT_EQ(result.resolution.error, getIPsFromDomain(c.host).error) << c.host;
    ASSERT_EQ(result.probes.size(), c.probes.size()) << c.host << " " << c.port;
    for (size_t i = 0; i < c.probes.size(); ++i) {
      const ProbeFact& p = result.probes[i];
      EXPECT_EQ(p.address, "127.0.0.1");
      EXPECT_EQ(p.outcome, c.probes[i]) << c.host << " " << c.port << ": " << p.error;
      EXPECT_EQ(p.error.empty(), p.outcome == ConnectClass::Connected) << p.error;
      // A port the probe never tried has no connect time; every attempt made has one.
      EXPECT_EQ(p.connectMs > 0, c.port != 0) << c.port;
    }
    ASSERT_EQ(log.messages().size(), c.logged) << c.host << " " << c.port;
    if (c.logged) {
      std::string err = getIPsFromDomain(c.host).error;
      // One failure is logged as two entries, Traditional Chinese first and then English, both
      // carrying the same error text.
      EXPECT_EQ(log.messages()[0], "無法獲取IP: " + err + "\n");
      EXPECT_EQ(log.messages()[1], "DNS resolve fail: " + err + "\n");
    }
  }
}

TEST(AcceptedAddresses, ConnectedOnesOnceInOrderUpToTheLimit) {
  auto result = [](std::vector<std::pair<std::string, ConnectClass>> probes) {
    ProbeResult r;
    for (auto& [address, outcome] : probes) r.probes.push_back({address, outcome, 1.0, ""});
    return r;
  };
  const auto ok = ConnectClass::Connected;
  const auto no = ConnectClass::Refused;
  struct Case {
    ProbeResult result;
    std::vector<std::string> accepted;
  } cases[] = {
      {result({}), {}},
      {result({{"10.0.0.1", no}, {"10.0.0.2", ok}}), {"10.0.0.2"}},
      {result({{"10.0.0.1", ok}, {"10.0.0.1", ok}, {"10.0.0.2", ok}}), {"10.0.0.1", "10.0.0.2"}},
      {result({{"10.0.0.1", ok},
               {"10.0.0.2", ok},
               {"10.0.0.3", no},
               {"10.0.0.4", ok},
               {"10.0.0.5", ok},
               {"10.0.0.6", ok}}),
       {"10.0.0.1", "10.0.0.2", "10.0.0.4", "10.0.0.5"}},
  };
  for (const auto& c : cases) EXPECT_EQ(acceptedAddresses(c.result), c.accepted);
}

// An address that refused or timed out is still worth tracing, so the first probed one serves when
// none connected. Without probes the target is empty, and the resolution error decides which of
// two fixed reasons is given; its own text is not repeated.
TEST(PathTarget, FirstAcceptedElseFirstProbedElseWhyNone) {
  auto result = [](std::vector<std::pair<std::string, ConnectClass>> probes,
                   std::string resolutionError = "") {
    ProbeResult r;
    for (auto& [address, outcome] : probes) r.probes.push_back({address, outcome, 1.0, ""});
    r.resolution.error = std::move(resolutionError);
    return r;
  };
  const auto ok = ConnectClass::Connected;
  const auto no = ConnectClass::TimedOut;
  struct Case {
    ProbeResult result;
    std::string target, error;
  } cases[] = {
      {result({{"10.0.0.1", no}, {"10.0.0.2", ok}}), "10.0.0.2", ""},
      {result({{"10.0.0.1", no}, {"10.0.0.2", no}}), "10.0.0.1", ""},
      {result({}, "no such host"), "", "the server host name could not be resolved"},
      {result({}), "", "the server host has no IPv4 address"},
  };
  for (const auto& c : cases) {
    auto [target, error] = pathTarget(c.result);
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(error, c.error);
  }
}

// The summary writes these texts as each probe's outcome, so changing one changes its JSON as
// well.
TEST(ConnectClassText, EveryClass) {
  struct Case {
    ConnectClass c;
    std::string text;
  } cases[] = {
      {ConnectClass::Connected, "connected"}, {ConnectClass::Refused, "refused"},
      {ConnectClass::TimedOut, "timed out"},  {ConnectClass::Unreachable, "unreachable"},
      {ConnectClass::Other, "other"},         {ConnectClass::NotProbed, "not probed"},
  };
  for (const auto& c : cases) EXPECT_EQ(toText(c.c), c.text);
}

TEST(LogVerdict, PairForEachOutcome) {
  // Leaves probes empty: the verdict has to follow from the unreachable list, anyAddress and the
  // resolution error alone.
  auto result = [](std::vector<std::string> unreachable, bool anyAddress,
                   std::string resolutionError = "") {
    ProbeResult r;
    r.unreachable = std::move(unreachable);
    r.anyAddress = anyAddress;
    r.resolution.error = std::move(resolutionError);
    return r;
  };
  struct Case {
    ProbeResult result;
    std::vector<std::string> messages;
  } cases[] = {
      {result({}, true), {"連接埠工作正常\n", "Port connect success\n"}},
      {result({"10.20.30.40:5000"}, true),
       {"連接埠 5000 在以下IP位址未開放或無法訪問: [10.20.30.40:5000]\n",
        "Port 5000 seems closed: [10.20.30.40:5000]\n"}},
      {result({"10.20.30.40:5000", "10.20.30.41:5000", "10.20.30.40:5000"}, true),
       {"連接埠 5000 在以下IP位址未開放或無法訪問: "
        "[10.20.30.40:5000 10.20.30.41:5000 10.20.30.40:5000]\n",
        "Port 5000 seems closed: [10.20.30.40:5000 10.20.30.41:5000 10.20.30.40:5000]\n"}},
      // Resolved, to IPv6 addresses only.
      {result({}, false),
       {"連接埠 5000 未能測試: 伺服器主機沒有IPv4位址\n",
        "Port 5000 not tested: the server host has no IPv4 address\n"}},
      // Never resolved: nothing is known of its addresses.
      {result({}, false, "lookup bad: no such host"),
       {"連接埠 5000 未能測試: 無法解析伺服器主機名稱\n",
        "Port 5000 not tested: the server host name could not be resolved\n"}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    logVerdict(5000, decideVerdict(c.result));
    // Comparing the whole list checks the wording, the order of the two languages and that nothing
    // else was logged. An address listed twice as unreachable is also printed twice.
    EXPECT_EQ(log.messages(), c.messages);
  }
}

}  // namespace
}  // namespace vopa::server
