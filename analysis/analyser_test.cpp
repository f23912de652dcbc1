#include "analysis/analyser.h"

#include <gtest/gtest.h>

#include <limits>

#include "analysis/tshark_test.h"
#include "tests/support/fake_tool.h"

namespace vopa::analysis {
namespace {

using namespace test;
using testsupport::TempFolder;

constexpr uint32_t kClientIsn = 1000, kServerIsn = 5000;

// One segment of a test conversation: who sends it, its flags, its sequence and ACK numbers
// relative to each side's initial number, payload, window and time.
struct Step {
  char from;  // 'c' client (10.0.0.1:40000), 's' server (10.0.0.2:80)
  uint8_t flags;
  uint32_t seq, ack;
  uint32_t payload = 0;
  uint16_t window = 1000;
  int64_t atUs = 0;
  std::string options = "";
};

TestFrame frameOf(const Step& s, uint16_t serverPort = 80) {
  bool client = s.from == 'c';
  Tcp t;
  t.sourcePort = client ? 40000 : serverPort;
  t.destinationPort = client ? serverPort : 40000;
  t.seq = (client ? kClientIsn : kServerIsn) + s.seq;
  t.ack = (s.flags & kAck) ? (client ? kServerIsn : kClientIsn) + s.ack : 0;
  t.flags = s.flags;
  t.window = s.window;
  t.payload = s.payload;
  t.options = s.options;
  std::string ip = ipv4Bytes(tcpBytes(t), 6, client ? 0x0a000001 : 0x0a000002,
                             client ? 0x0a000002 : 0x0a000001);
  return {s.atUs, ethernetBytes(0x0800, ip)};
}

uint32_t addStep(Analyser& analyser, const Step& s, int64_t startSeconds = 1700000000,
                 uint16_t serverPort = 80) {
  TestFrame f = frameOf(s, serverPort);
  return analyser.add(Frame{startSeconds + f.microseconds / 1000000,
                            (f.microseconds % 1000000) * 1000,
                            static_cast<uint32_t>(f.bytes.size()), f.bytes});
}

std::vector<Step> handshake() {
  return {{'c', kSyn, 0, 0, 0, 1000, 0},
          {'s', kSyn | kAck, 0, 1, 0, 1000, 10000},
          {'c', kAck, 1, 1, 0, 1000, 20000}};
}

std::vector<Step> withHandshake(std::vector<Step> rest) {
  auto all = handshake();
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

struct FlagCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::pair<int, std::string>> marked;  // 1-based frame and flag name
};

constexpr uint8_t kPA = kPsh | kAck;

std::vector<FlagCase> flagCases() {
  return {
      {"retransmission_after_timeout",
       withHandshake({{'c', kPA, 1, 1, 100, 1000, 30000}, {'c', kPA, 1, 1, 100, 1000, 330000}}),
       {{5, "retransmission"}}},
      {"fast_retransmission_after_three_duplicate_acks",
       withHandshake({{'c', kPA, 1, 1, 100, 1000, 30000},
                      {'c', kPA, 101, 1, 100, 1000, 30100},
                      {'c', kPA, 201, 1, 100, 1000, 30200},
                      {'s', kAck, 1, 101, 0, 1000, 40000},
                      {'s', kAck, 1, 101, 0, 1000, 40100},
                      {'s', kAck, 1, 101, 0, 1000, 40200},
                      {'c', kPA, 101, 1, 100, 1000, 41000}}),
       {{8, "duplicate_ack"}, {9, "duplicate_ack"}, {10, "retransmission"},
        {10, "fast_retransmission"}}},
      {"spurious_retransmission_of_acknowledged_data",
       withHandshake({{'c', kPA, 1, 1, 100, 1000, 30000},
                      {'s', kAck, 1, 101, 0, 1000, 40000},
                      {'c', kPA, 1, 1, 100, 1000, 300000}}),
       {{6, "retransmission"}, {6, "spurious_retransmission"}}},
      {"out_of_order_within_three_milliseconds",
       withHandshake({{'c', kPA, 101, 1, 100, 1000, 30000}, {'c', kPA, 1, 1, 100, 1000, 31000}}),
       {{4, "lost_segment"}, {5, "out_of_order"}}},
      {"late_hole_filler_is_a_retransmission",
       withHandshake({{'c', kPA, 101, 1, 100, 1000, 30000}, {'c', kPA, 1, 1, 100, 1000, 60000}}),
       {{4, "lost_segment"}, {5, "retransmission"}}},
      {"zero_window_and_its_probe",
       withHandshake({{'s', kAck, 1, 1, 0, 0, 30000},
                      {'c', kPA, 1, 1, 1, 1000, 40000},
                      {'s', kAck, 1, 1, 0, 0, 50000}}),
       {{4, "zero_window"}, {6, "zero_window"}}},
      {"keep_alive",
       withHandshake({{'c', kPA, 1, 1, 10, 1000, 30000},
                      {'s', kAck, 1, 11, 0, 1000, 40000},
                      {'c', kAck, 10, 1, 0, 1000, 5000000},
                      {'s', kAck, 1, 11, 0, 1000, 5010000}}),
       {{6, "keep_alive"}}},
      {"reset_counted_never_lost",
       withHandshake({{'c', kPA, 1, 1, 10, 1000, 30000}, {'s', kRst, 50, 0, 0, 0, 40000}}),
       {{5, "reset"}}},
      {"ack_of_unseen_data_makes_a_later_resend_fast",
       withHandshake({{'s', kPA, 1, 1, 50, 1000, 30000},
                      {'s', kPA, 51, 1, 50, 1000, 35000},
                      {'c', kPA, 1, 51, 100, 1000, 40000},
                      {'s', kAck, 101, 109, 0, 1000, 41000},
                      {'s', kPA, 51, 109, 50, 1000, 42000}}),
       {{8, "retransmission"}, {8, "fast_retransmission"}}},
      {"an_unseen_ack_counts_only_until_the_other_side_acks_anew",
       withHandshake({{'s', kPA, 1, 1, 100, 1000, 30000},
                      {'s', kAck, 101, 51, 0, 1000, 31000},
                      {'c', kAck, 1, 51, 0, 1000, 100000},
                      {'s', kPA, 51, 1, 50, 1000, 101000}}),
       {{7, "retransmission"}}},
      {"data_after_a_probe_byte_is_new",
       withHandshake({{'c', kAck, 1, 1, 1, 1000, 30000}, {'c', kPA, 1, 1, 100, 1000, 5030000}}),
       {}},
      // The SYN/ACK's window of 100 counts as 400 once it offers a shift of 2.
      {"syn_windows_are_compared_scaled",
       {{'c', kSyn, 0, 0, 0, 1000, 0, "\x01\x03\x03\x07"},
        {'s', kSyn | kAck, 0, 1, 0, 100, 10000, "\x01\x03\x03\x02"},
        {'s', kAck, 1, 1, 0, 100, 20000}},
       {{3, "duplicate_ack"}}},
  };
}

TEST(Analyser, MarksEachFlagOnTheFramesExpected) {
  for (const auto& c : flagCases()) {
    SCOPED_TRACE(c.name);
    Analyser analyser(kLinkEthernet);
    std::vector<std::pair<int, std::string>> got;
    int number = 0;
    for (const auto& s : c.steps) {
      ++number;
      uint32_t marks = addStep(analyser, s);
      for (const auto& [name, on] : markNames(marks, (s.flags & kRst) != 0))
        if (on) got.emplace_back(number, name);
    }
    auto expected = c.marked;
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(analyser.result().connections.size(), 1u);
  }
}

// The same conversations read by tshark: every frame marked the same.
TEST(Analyser, AgreesWithTsharkFrameByFrame) {
  if (platform::findProgram("tshark").first.empty()) GTEST_SKIP() << "tshark is not installed";
  TempFolder folder;
  for (const auto& c : flagCases()) {
    SCOPED_TRACE(c.name);
    std::vector<TestFrame> frames;
    for (const auto& s : c.steps) frames.push_back(frameOf(s));
    std::string path = folder.path() + "/" + c.name + ".pcap";
    ASSERT_TRUE(writeFile(path, pcapBytes(kLinkEthernet, frames)));
    auto verdicts = tsharkFrames(path);
    ASSERT_TRUE(verdicts && verdicts->size() == frames.size());
    Analyser analyser(kLinkEthernet);
    for (size_t i = 0; i < frames.size(); ++i) {
      uint32_t marks = addStep(analyser, c.steps[i]);
      EXPECT_EQ(markNames(marks, (c.steps[i].flags & kRst) != 0), (*verdicts)[i].flags)
          << "frame " << i + 1;
    }
  }
}

TEST(Analyser, AProbeSeenWithoutItsHandshakeIsStillTheRunsOwn) {
  // Only the end of a connection whose local port (here the lower one, 80) the run used for a
  // probe: that side is the client, whatever the ports.
  AnalyserOptions options;
  options.probePorts = {80};
  Analyser analyser(kLinkEthernet, options);
  addStep(analyser, {'c', kPA, 1, 1, 100, 1000, 0});
  addStep(analyser, {'s', kRst | kAck, 1, 101, 0, 1000, 10000});
  CaptureHealth h = analyser.result();
  ASSERT_EQ(h.connections.size(), 1u);
  EXPECT_EQ(h.connections[0].client, "10.0.0.2:80");
  EXPECT_TRUE(h.connections[0].probe);
}

std::vector<Step> figuresConversation() {
  return withHandshake({{'c', kPA, 1, 1, 100, 1000, 30000},
                              {'s', kAck, 1, 101, 0, 1000, 50000},
                              {'s', kPA, 1, 101, 40, 1000, 60000},
                              {'c', kPA, 101, 41, 100, 1000, 70000},
                              // The client waits 400 ms and sends the same again: a stall.
                              {'c', kPA, 101, 41, 100, 1000, 470000},
                              {'s', kAck, 41, 201, 0, 1000, 480000},
                              {'c', kFin | kAck, 201, 41, 0, 1000, 490000}});
}

// The timestamps option (padded to a whole word) with the given sender's value.
std::string stamped(uint32_t value) {
  std::string o = "\x01\x01\x08\x0a";
  for (int shift = 24; shift >= 0; shift -= 8) o += static_cast<char>((value >> shift) & 0xff);
  return o + std::string(4, '\0');
}

// Beside the player, the server's segments lost on the way never appear: a later one opens a
// hole, and the copy sent again fills it, often too soon for tshark to call it a retransmission.
// The client's own data sent twice is loss on the way out.
TEST(Analyser, LossIsCountedPerDirection) {
  Analyser analyser(kLinkEthernet);
  // The handshake takes 20 ms.
  for (const auto& s : withHandshake({
           {'c', kPA, 1, 1, 10, 1000, 25000},
           {'s', kPA, 1, 1, 100, 1000, 30000},
           {'s', kPA, 101, 1, 100, 1000, 80000},
           // 201-300 lost on the way: the next opens a hole, filled 50 ms later.
           {'s', kPA, 301, 1, 100, 1000, 180000},
           {'c', kAck, 11, 201, 0, 1000, 181000},
           {'s', kPA, 201, 1, 100, 1000, 230000},
           // 401-500 overtaken on the way, stamped before the segment that passed it: nothing
           // was lost.
           {'s', kPA, 501, 1, 100, 1000, 300000, stamped(20)},
           {'s', kPA, 401, 1, 100, 1000, 301000, stamped(19)},
           // 601-700 arrived but the capture missed it: the client acknowledges it.
           {'s', kPA, 701, 1, 100, 1000, 400000},
           {'c', kAck, 11, 801, 0, 1000, 401000},
           // The client's data sent again, now acknowledged.
           {'c', kPA, 1, 801, 10, 1000, 450000},
           {'s', kAck, 801, 11, 0, 1000, 460000},
           // 801-900 never came while the capture ran.
           {'s', kPA, 901, 11, 100, 1000, 500000},
           // An acknowledgement shows 1001-1100 lost; the copy sent again fills it.
           {'s', kAck, 1101, 11, 0, 1000, 510000},
           {'s', kPA, 1001, 11, 100, 1000, 560000},
           // The client's 11-20 sent again 4 ms after 21-30, within the handshake's time: out of
           // order to tshark, yet the client's own segments cannot overtake each other before
           // the capture beside it.
           {'c', kPA, 11, 801, 10, 1000, 600000},
           {'c', kPA, 21, 801, 10, 1000, 601000},
           {'c', kPA, 11, 801, 10, 1000, 605000},
       }))
    addStep(analyser, s);
  CaptureHealth h = analyser.result();
  ASSERT_EQ(h.connections.size(), 1u);
  const ConnectionFacts& c = h.connections[0];
  EXPECT_EQ(h.flags.outOfOrder, 2u);  // 401-500 and the client's 11-20
  EXPECT_EQ(c.clientDataFrames, 5u);
  EXPECT_EQ(c.clientResentFrames, 2u);
  EXPECT_DOUBLE_EQ(c.lostToServerPercent, 40.0);
  EXPECT_EQ(c.serverDataFrames, 9u);
  EXPECT_EQ(c.serverMissingFrames, 3u);  // the two filled holes and the one still open
  EXPECT_DOUBLE_EQ(c.lostToClientPercent, 100.0 / 3);
}

// A freeze: the time one side sent nothing while the other waited for it, however the silence
// ended.
TEST(Analyser, FreezesNameTheSideThatWentSilent) {
  std::vector<Step> steady;  // the server's data every 50 ms, each acknowledged
  for (uint32_t k = 0; k < 10; ++k) {
    steady.push_back({'s', kPA, 1 + 100 * k, 1, 100, 1000, 30000 + 50000 * k});
    steady.push_back({'c', kAck, 1, 101 + 100 * k, 0, 1000, 31000 + 50000 * k});
  }
  auto then = [&](std::vector<Step> rest) {
    std::vector<Step> all = withHandshake(steady);
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    double longest;
    std::string silent;
    uint64_t freezes;
  };
  const Case cases[] = {
      {"the client's data stands unanswered for 3.1 s",
       withHandshake({{'c', kPA, 1, 1, 10, 1000, 30000},
                      {'s', kAck, 1, 11, 0, 1000, 40000},
                      {'c', kPA, 11, 1, 10, 1000, 100000},
                      {'c', kPA, 21, 1, 10, 1000, 200000},
                      {'s', kAck, 1, 31, 0, 1000, 3200000}}),
       3.1, "server", 1},
      // The client sends nothing of its own: the server's stream broke off, and what ends the
      // silence shows its data was lost on the way.
      {"the server's stream resumes past a hole", then({{'s', kPA, 1101, 1, 100, 1000, 3480000}}),
       3.0, "server", 1},
      {"the server's stream resumes far behind its pace",
       then({{'s', kPA, 1001, 1, 100, 1000, 3480000}}), 3.0, "server", 1},
      {"the server's data waits 2 s for the client",
       withHandshake({{'s', kPA, 1, 1, 100, 1000, 30000}, {'c', kAck, 1, 101, 0, 1000, 2030000}}),
       2.0, "client", 1},
      {"nobody waits through an idle minute",
       withHandshake({{'c', kPA, 1, 1, 10, 1000, 30000},
                      {'s', kAck, 1, 11, 0, 1000, 40000},
                      {'c', kPA, 11, 1, 10, 1000, 60040000},
                      {'s', kAck, 1, 21, 0, 1000, 60050000}}),
       0.01, "server", 0},
      {"the capture ends while the client still waits",
       withHandshake({{'c', kPA, 1, 1, 10, 1000, 30000},
                      {'c', kPA, 1, 1, 10, 1000, 1030000},
                      {'c', kPA, 1, 1, 10, 1000, 3030000}}),
       3.0, "server", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Analyser analyser(kLinkEthernet);
    for (const auto& s : c.steps) addStep(analyser, s);
    CaptureHealth h = analyser.result();
    ASSERT_EQ(h.connections.size(), 1u);
    const ConnectionFacts& f = h.connections[0];
    EXPECT_NEAR(f.longestFreezeS, c.longest, 1e-9);
    EXPECT_EQ(f.freezeSilentSide, c.silent);
    EXPECT_EQ(f.freezes, c.freezes);
  }
}

// A game connection open before the capture started, so without its handshake, and the
// player's port (40000) below the game's (64717). The server's data is lost and sent again 4 s
// later; the player's computer resets the connection.
TEST(Analyser, AConnectionOpenBeforeTheCaptureIsOrientedByTheKnownServer) {
  const std::vector<Step> steps = {
      {'c', kPA, 1, 1, 10, 1000, 0},           {'s', kPA, 1, 11, 100, 1000, 10000},
      {'c', kAck, 11, 101, 0, 1000, 20000},    {'s', kPA, 101, 11, 100, 1000, 30000},
      {'c', kPA, 11, 101, 10, 1000, 1020000},  {'c', kPA, 21, 101, 10, 1000, 2020000},
      {'c', kPA, 31, 101, 10, 1000, 3020000},  {'s', kPA, 101, 41, 100, 1000, 4030000},
      {'c', kRst | kAck, 41, 201, 0, 0, 4040000}};
  struct Case {
    const char* name;
    bool serverKnown;
    std::string client, endedBy;
    double clientSilence, serverSilence;
    bool serverSilenceEndedByResend;
    uint64_t bytesFromClient;
  };
  const Case cases[] = {
      {"server known", true, "10.0.0.1:40000", "client_rst", 1.02, 4.0, true, 40},
      // Only the ports to go by: the higher one is taken for the client, and all is backwards.
      {"ports only", false, "10.0.0.2:64717", "server_rst", 4.0, 1.02, false, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnalyserOptions options;
    if (c.serverKnown) options.servers.push_back(*serverEndpoint("10.0.0.2", 64717));
    Analyser analyser(kLinkEthernet, options);
    for (const auto& s : steps) addStep(analyser, s, 1700000000, 64717);
    CaptureHealth h = analyser.result();
    ASSERT_EQ(h.connections.size(), 1u);
    const ConnectionFacts& f = h.connections[0];
    EXPECT_EQ(f.client, c.client);
    EXPECT_STREQ(toText(f.endedBy), c.endedBy.c_str());
    EXPECT_NEAR(f.longestSilenceClientS, c.clientSilence, 1e-9);
    EXPECT_NEAR(f.longestSilenceServerS, c.serverSilence, 1e-9);
    EXPECT_EQ(f.serverSilenceEndedByRetransmission, c.serverSilenceEndedByResend);
    EXPECT_EQ(f.clientSilenceEndedByRetransmission, !c.serverSilenceEndedByResend);
    EXPECT_EQ(f.bytesFromClient, c.bytesFromClient);
    EXPECT_EQ(f.stalls, 1u);
  }
}

// A SYN answered by a reset is a refused attempt, never a connection the server broke off; a reset
// after the handshake is.
TEST(Analyser, ASynAnsweredByAResetIsARefusalNotAReset) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    EndedBy ended;
  } cases[] = {
      {"refused", {{'c', kSyn, 0, 0, 0, 1000, 0}, {'s', kRst | kAck, 0, 1, 0, 0, 100}},
       EndedBy::Refused},
      {"refused twice, the SYN sent again",
       {{'c', kSyn, 0, 0, 0, 1000, 0}, {'s', kRst | kAck, 0, 1, 0, 0, 100},
        {'c', kSyn, 0, 0, 0, 1000, 1000000}, {'s', kRst | kAck, 0, 1, 0, 0, 1000100}},
       EndedBy::Refused},
      {"reset after the handshake", withHandshake({{'s', kRst | kAck, 1, 1, 0, 0, 30000}}),
       EndedBy::ServerRst},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnalyserOptions options;
    options.servers.push_back(*serverEndpoint("10.0.0.2", 80));
    Analyser analyser(kLinkEthernet, options);
    for (const auto& s : c.steps) addStep(analyser, s);
    CaptureHealth h = analyser.result();
    ASSERT_FALSE(h.connections.empty());
    EXPECT_EQ(h.connections[0].endedBy, c.ended);
  }
}

TEST(Analyser, ServerEndpointsAreAddressLiteralsAndPorts) {
  auto v6 = serverEndpoint("2001:db8::1", 443);
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(endpointText(v6->address, v6->port), "[2001:db8::1]:443");
  EXPECT_FALSE(serverEndpoint("game.example", 443).has_value());
  EXPECT_FALSE(serverEndpoint("10.0.0.2", 0).has_value());
  EXPECT_FALSE(serverEndpoint("10.0.0.2", 65536).has_value());
}

TEST(Analyser, ConnectionFigures) {
  AnalyserOptions options;
  options.probePorts = {40000};
  Analyser analyser(kLinkEthernet, options);
  for (const auto& s : figuresConversation()) addStep(analyser, s);
  CaptureHealth h = analyser.result();
  ASSERT_EQ(h.connections.size(), 1u);
  const ConnectionFacts& c = h.connections[0];
  EXPECT_EQ(c.firstFrame, 1u);
  EXPECT_EQ(c.client, "10.0.0.1:40000");
  EXPECT_EQ(c.server, "10.0.0.2:80");
  EXPECT_TRUE(c.probe);
  ASSERT_TRUE(c.handshakeMs.has_value());
  EXPECT_DOUBLE_EQ(*c.handshakeMs, 20.0);
  // ACK round trips: SYN/ACK 10 ms (the SYN), 10 ms (the handshake's ACK of the SYN/ACK),
  // 20 ms (first data), 10 ms (the server's data, acknowledged by the client's data).
  EXPECT_EQ(c.ackRtt.samples, 5u);
  EXPECT_DOUBLE_EQ(c.ackRtt.minMs, 10.0);
  EXPECT_EQ(c.framesFromClient, 6u);
  EXPECT_EQ(c.framesFromServer, 4u);
  EXPECT_EQ(c.bytesFromClient, 300u);
  EXPECT_EQ(c.bytesFromServer, 40u);
  EXPECT_DOUBLE_EQ(c.resentPercent, 25.0);
  EXPECT_NEAR(c.longestSilenceClientS, 0.4, 1e-9);
  EXPECT_TRUE(c.clientSilenceEndedByRetransmission);
  EXPECT_EQ(c.stalls, 1u);
  EXPECT_EQ(c.endedBy, EndedBy::ClientFin);
  EXPECT_EQ(h.flags.retransmission, 1u);
  auto [probes, game] = splitProbes(h, {40000});
  EXPECT_EQ(probes.size(), 1u);
  EXPECT_TRUE(game.empty());
}

// pcapng time stamps reach centuries past 2262, where nanoseconds since 1970 no longer fit in 64
// bits: the same conversation gives the same figures whenever it happened.
TEST(Analyser, TimesFarFrom1970GiveTheSameFigures) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t starts[] = {0, 1700000000, 9300000000 /* 2264 */, 18446744073 /* 2554 */,
                            kMax / 1000, kMax - 10, -kMax};
  for (int64_t start : starts) {
    SCOPED_TRACE(start);
    Analyser analyser(kLinkEthernet);
    for (const auto& s : figuresConversation()) addStep(analyser, s, start);
    CaptureHealth h = analyser.result();
    ASSERT_EQ(h.connections.size(), 1u);
    const ConnectionFacts& c = h.connections[0];
    // tshark keeps no handshake time for a SYN at the very start of 1970.
    if (start == 0) EXPECT_FALSE(c.handshakeMs.has_value());
    else EXPECT_EQ(c.handshakeMs, std::optional<double>(20.0));
    EXPECT_EQ(c.ackRtt.samples, 5u);
    EXPECT_DOUBLE_EQ(c.ackRtt.minMs, 10.0);
    EXPECT_NEAR(c.longestSilenceClientS, 0.4, 1e-9);
    EXPECT_EQ(c.stalls, 1u);
    EXPECT_EQ(h.flags.retransmission, 1u);
  }
}

// Frames centuries apart in one file: the later one is held about 146 years from 1970, so the
// silence between them is long, never wrapped into a small or negative one.
TEST(Analyser, ATimeCenturiesAwayIsHeldNotWrapped) {
  Analyser analyser(kLinkEthernet);
  for (const auto& s : handshake()) addStep(analyser, s);
  addStep(analyser, {'c', kPA, 1, 1, 100, 1000, 0}, std::numeric_limits<int64_t>::max());
  CaptureHealth h = analyser.result();
  ASSERT_EQ(h.connections.size(), 1u);
  constexpr double kYear = 365.25 * 86400;
  EXPECT_GT(h.connections[0].longestSilenceClientS, 90 * kYear);
  EXPECT_LT(h.connections[0].longestSilenceClientS, 147 * kYear);
}

TEST(Analyser, NewSynOnTheSamePortsIsANewConnectionAndTheCapHolds) {
  AnalyserOptions options;
  options.maxConnections = 2;
  Analyser analyser(kLinkEthernet, options);
  auto add = [&](const Step& s) { addStep(analyser, s); };
  for (const auto& s : handshake()) add(s);
  Step again{'c', kSyn, 7777, 0, 0, 1000, 1000000};
  add(again);  // a different initial sequence number: the ports are reused
  again.seq = 9999;
  add(again);  // a third connection, over the cap of two
  add(again);
  CaptureHealth h = analyser.result();
  ASSERT_EQ(h.connections.size(), 2u);
  EXPECT_EQ(h.connections[1].firstFrame, 4u);
  EXPECT_EQ(h.connectionsNotTracked, 1u);
  EXPECT_EQ(h.framesNotTracked, 2u);
  EXPECT_EQ(h.frames, 6u);
  EXPECT_EQ(h.tcpFrames, 6u);
}

// Beyond the connections tracked, address pairs are counted up to their own limit; past it the
// count says it is a floor.
TEST(Analyser, UntrackedConnectionsAreCountedUpToTheirLimitThenMarkedAFloor) {
  struct Case {
    int pairsBeyondTheCap;
    uint64_t counted;
    bool capped;
  };
  for (const Case& c : {Case{2, 2, false}, Case{3, 2, true}}) {
    SCOPED_TRACE(c.pairsBeyondTheCap);
    AnalyserOptions options;
    options.maxConnections = 1;
    options.maxUntrackedPairs = 2;
    Analyser analyser(kLinkEthernet, options);
    for (int i = 0; i <= c.pairsBeyondTheCap; ++i) {
      // Two frames of each pair: one seen again is never a new one.
      for (int again = 0; again < 2; ++again) {
        Tcp t;
        t.sourcePort = static_cast<uint16_t>(40000 + i);
        t.flags = kSyn;
        std::string bytes = ethernetBytes(0x0800, ipv4Bytes(tcpBytes(t), 6, 0x0a000001, 0x0a000002));
        analyser.add(Frame{1700000000, 0, static_cast<uint32_t>(bytes.size()), bytes});
      }
    }
    CaptureHealth h = analyser.result();
    EXPECT_EQ(h.connections.size(), 1u);
    EXPECT_EQ(h.connectionsNotTracked, c.counted);
    EXPECT_EQ(h.connectionsNotTrackedCapped, c.capped);
  }
}

// Hundreds of connections at once, their frames interleaved, sharing ports and addresses:
// each frame must reach its own connection and side, whichever way the lookup finds it.
TEST(Analyser, ManyConnectionsAtOnceKeepTheirOwnFigures) {
  constexpr int kConnections = 300;
  Analyser analyser(kLinkEthernet);
  int64_t us = 0;
  auto send = [&](int c, bool fromClient, uint32_t seq, uint32_t ack, uint32_t payload) {
    Tcp t;
    uint32_t client = 0x0a000100u + static_cast<uint32_t>(c / 3);
    uint32_t server = 0x0a000001u + static_cast<uint32_t>(c % 2);
    uint16_t clientPort = static_cast<uint16_t>(40000 + c % 3);
    uint16_t serverPort = 7000;
    t.sourcePort = fromClient ? clientPort : serverPort;
    t.destinationPort = fromClient ? serverPort : clientPort;
    t.seq = seq;
    t.ack = ack;
    t.flags = kPA;
    t.payload = payload;
    std::string ip = ipv4Bytes(tcpBytes(t), 6, fromClient ? client : server,
                               fromClient ? server : client);
    std::string bytes = ethernetBytes(0x0800, ip);
    us += 1000;
    analyser.add(Frame{1700000000 + us / 1000000, (us % 1000000) * 1000,
                       static_cast<uint32_t>(bytes.size()), bytes});
  };
  // Round after round, every connection sends once from each side; in the third round the
  // connections whose number is a multiple of 5 send their client's previous segment again.
  for (int round = 0; round < 4; ++round)
    for (int c = 0; c < kConnections; ++c) {
      uint32_t clientSeq = 1000 + 10 * static_cast<uint32_t>(round);
      if (round == 2 && c % 5 == 0) clientSeq -= 10;
      send(c, true, clientSeq, 9000 + 20 * static_cast<uint32_t>(round), 10);
      send(c, false, 9000 + 20 * static_cast<uint32_t>(round), clientSeq + 10, 20);
    }
  CaptureHealth h = analyser.result();
  ASSERT_EQ(h.connections.size(), static_cast<size_t>(kConnections));
  for (int c = 0; c < kConnections; ++c) {
    const ConnectionFacts& f = h.connections[static_cast<size_t>(c)];
    SCOPED_TRACE(f.client + " " + f.server);
    EXPECT_EQ(f.clientPort, 40000 + c % 3);
    EXPECT_EQ(f.serverPort, 7000);
    EXPECT_EQ(f.framesFromClient, 4u);
    EXPECT_EQ(f.framesFromServer, 4u);
    EXPECT_EQ(f.bytesFromClient, 40u);
    EXPECT_EQ(f.bytesFromServer, 80u);
    EXPECT_EQ(f.flags.retransmission, c % 5 == 0 ? 1u : 0u);
  }
  EXPECT_EQ(h.flags.retransmission, static_cast<uint64_t>(kConnections / 5));
}

}  // namespace
}  // namespace vopa::analysis

namespace vopa::analysis {
namespace {

// The game connection second by second from the window's start, half a second before its first
// frame: the server's data and the client's ACK round trips (10 and 50 ms) in second 0; a hole in the server's
// data and the client's data in second 1; the client's data unanswered for 2.2 s (a freeze over
// seconds 1 to 3) and sent again in second 3.
TEST(Analyser, KeepsTheGameConnectionsSecondsFromTheWindowsStart) {
  const std::vector<Step> steps = withHandshake({
      {'s', kPA, 1, 1, 100, 1000, 30000},
      {'c', kAck, 1, 101, 0, 1000, 40000},
      {'s', kPA, 101, 1, 100, 1000, 100000},
      {'c', kAck, 1, 201, 0, 1000, 150000},
      {'s', kPA, 301, 1, 100, 1000, 550000},
      {'c', kPA, 1, 201, 10, 1000, 800000},
      {'c', kPA, 1, 201, 10, 1000, 2700000},
      {'s', kAck, 401, 11, 0, 1000, 3000000},
  });
  AnalyserOptions timed;
  timed.servers = {*serverEndpoint("10.0.0.2", 80)};
  timed.windowStartNs = int64_t{1699999999} * 1000000000 + 500000000;
  AnalyserOptions probe = timed;
  probe.probePorts = {40000};
  AnalyserOptions otherServer = timed;
  otherServer.servers = {*serverEndpoint("10.0.0.3", 80)};
  AnalyserOptions noWindow = timed;
  noWindow.windowStartNs.reset();
  AnalyserOptions short1 = timed;
  short1.maxSeconds = 2;
  struct Case {
    const char* name;
    AnalyserOptions options;
    std::vector<int64_t> seconds;
  } cases[] = {
      {"the game's connection", timed, {0, 1, 2, 3}},
      {"the run's own handshake", probe, {}},
      {"another server's connection", otherServer, {}},
      {"no window given", noWindow, {}},
      {"seconds past the limit", short1, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Analyser analyser(kLinkEthernet, c.options);
    for (const auto& s : steps) addStep(analyser, s);
    CaptureHealth h = analyser.result();
    ASSERT_EQ(h.connections.size(), 1u);
    const auto& seconds = h.connections[0].seconds;
    std::vector<int64_t> numbers;
    for (const auto& s : seconds) numbers.push_back(s.second);
    EXPECT_EQ(numbers, c.seconds);
    if (seconds.size() < 2) continue;
    EXPECT_EQ(seconds[0].bytesFromServer, 200u);
    EXPECT_EQ(seconds[0].bytesFromClient, 0u);
    ASSERT_TRUE(seconds[0].maxRttMs.has_value());
    EXPECT_NEAR(*seconds[0].maxRttMs, 50.0, 1e-9);
    EXPECT_FALSE(seconds[0].freeze);
    EXPECT_EQ(seconds[1].bytesFromServer, 100u);
    EXPECT_EQ(seconds[1].serverMissing, 1u);
    EXPECT_EQ(seconds[1].bytesFromClient, 10u);
    EXPECT_EQ(seconds[1].clientResent, 0u);
    EXPECT_TRUE(seconds[1].freeze);
    if (seconds.size() < 4) continue;
    EXPECT_TRUE(seconds[2].freeze);
    EXPECT_EQ(seconds[2].bytesFromClient + seconds[2].bytesFromServer, 0u);
    EXPECT_EQ(seconds[3].clientResent, 1u);
    EXPECT_EQ(seconds[3].bytesFromClient, 10u);
    EXPECT_TRUE(seconds[3].freeze);
  }
}


// A connection whose frames alternate between two times 2^32-2 s apart (a damaged or crafted
// file): each ACK ends a freeze of 136 years. Only the seconds kept are marked, every one of
// them, and the analysis does not walk the years between.
TEST(Analyser, AFreezeYearsLongMarksOnlyTheSecondsKept) {
  AnalyserOptions options;
  options.timeEveryConnection = true;
  options.windowStartNs = int64_t{1} * 1000000000;
  options.maxSeconds = 5;
  Analyser analyser(kLinkEthernet, options);
  const int64_t early = 1, late = early + (int64_t{1} << 32) - 2;
  auto add = [&](const Step& s, int64_t seconds) {
    TestFrame f = frameOf(s);
    analyser.add(Frame{seconds, 0, static_cast<uint32_t>(f.bytes.size()), f.bytes});
  };
  for (uint32_t i = 0; i < 20; ++i) {
    add({'s', kAck, 1, 1 + i}, early);
    add({'c', kPA, 1 + i, 1, 1}, early);
    add({'s', kAck, 1, 2 + i}, late);
  }
  CaptureHealth h = analyser.result();
  ASSERT_EQ(h.connections.size(), 1u);
  std::vector<int64_t> frozen;
  for (const auto& s : h.connections[0].seconds)
    if (s.freeze) frozen.push_back(s.second);
  EXPECT_EQ(frozen, (std::vector<int64_t>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace vopa::analysis
