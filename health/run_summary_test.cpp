/*
 * Checks how the run's ports and the server's endpoints are read from a summary.json, and how a
 * typed port list is parsed. summaryWith puts a test's own latency and probes lists into an
 * otherwise complete document, which runSummaryOf, or readRunSummary by way of a file, then takes
 * apart. The last test starts from RunFacts and goes through summary::toJson, so it fails when the
 * writer and the reader no longer agree on the fields.
 */
#include "health/run_summary.h"

#include <gtest/gtest.h>

#include "analysis/tshark_test.h"
#include "findings/rules.h"
#include "summary/summary.h"
#include "tests/support/fake_tool.h"

namespace vopa::health {
namespace {

// The fields of a run's summary.json that name its own ports and the game server, as the run
// writes them (the round trip through the writer itself is the last test here).
std::string summaryWith(const std::string& latency, const std::string& probes,
                        const std::string& program = R"({"name": "vopa-network-test"})") {
  return R"({"schema_version": 3, "program": )" + program +
         R"(, "descriptor": {"port": 64717}, "resolution": {"addresses": ["10.0.0.2", "2001:db8::2"]},
            "probes": )" +
         probes + R"(, "latency": )" + latency + "}";
}

TEST(RunSummary, TheRunsOwnPortsAndTheServersAddresses) {
  RunSummary got = runSummaryOf(summaryWith(
      R"([{"address": "10.0.0.2", "local_ports": [40001, 40002]}, {"local_ports": []}])",
      R"([{"address": "10.0.0.2", "local_port": 40003}, {"address": "10.0.0.3", "local_port": null}])"));
  EXPECT_EQ(got.error, "");
  // The series' ports, then the probes' (0 for one without a socket); the resolver's addresses,
  // then the probes'; the descriptor's port. readAsTheRun decides from these as the run does.
  EXPECT_EQ(got.traffic.localPorts, (std::vector<uint16_t>{40001, 40002, 40003, 0}));
  EXPECT_EQ(got.traffic.serverAddresses,
            (std::vector<std::string>{"10.0.0.2", "2001:db8::2", "10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(got.traffic.gamePort, 64717);
}

TEST(RunSummary, WhatIsNotARunsSummarySaysWhy) {
  // Both lists are valid, so in each case that uses them the one faulty argument must cause the
  // error.
  const std::string ok = R"([{"address": "10.0.0.2", "local_port": 40003}])";
  const std::string series = R"([{"local_ports": [40001]}])";
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "not JSON"},
      {"{\"program\": ", "not JSON"},
      {"[1, 2]", "not the summary.json of a vopa-network-test run"},
      {summaryWith(series, ok, R"({"name": "other"})"), "not the summary.json of a vopa"},
      {summaryWith("{}", ok), "summary.json's latency is not a list"},
      {summaryWith(series, "null"), "summary.json's probes is not a list"},
      {summaryWith("[{}]", ok), "summary.json's latency[0].local_ports is not a list"},
      {summaryWith(R"([{"local_ports": [1, 0]}])", ok), "latency[0].local_ports[1] is not a port"},
      {summaryWith(R"([{"local_ports": [65536]}])", ok), "latency[0].local_ports[0] is not a port"},
      {summaryWith(R"([{"local_ports": ["40001"]}])", ok), "local_ports[0] is not a port"},
      {summaryWith(series, R"([{"address": "10.0.0.2", "local_port": -1}])"),
       "probes[0].local_port is not a port (1 to 65535) or null"},
      {summaryWith(series, R"([{"local_port": 40003}])"), "probes[0].address is not a text"},
  };
  for (const auto& c : cases) {
    RunSummary got = runSummaryOf(c.text);
    EXPECT_NE(got.error.find(c.error), std::string::npos) << c.text << "\n" << got.error;
    // No half-read result: in the case of [1, 0], port 1 was already stored when 0 was refused,
    // and still the lists come back empty.
    EXPECT_TRUE(got.traffic.localPorts.empty() && got.traffic.serverAddresses.empty()) << c.text;
  }
}

TEST(RunSummary, AFileThatCannotBeReadNamesItself) {
  testsupport::TempFolder folder;
  const std::string missing = folder.path() + "/summary.json";
  EXPECT_NE(readRunSummary(missing).error.find("open " + missing + ": "), std::string::npos);
  const std::string bad = folder.path() + "/bad.json";
  ASSERT_TRUE(analysis::test::writeFile(bad, "{"));
  EXPECT_EQ(readRunSummary(bad).error, bad + ": not JSON");
  const std::string good = folder.path() + "/good.json";
  ASSERT_TRUE(analysis::test::writeFile(good, summaryWith(R"([{"local_ports": [40001]}])", "[]")));
  RunSummary got = readRunSummary(good);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.traffic.localPorts, std::vector<uint16_t>{40001});
}

TEST(RunSummary, PortLists) {
  // An entry may have at most five characters: "00080" passes as 80, while "4294967297" is refused
  // by its length, as it would wrap to 1 in the 32-bit sum. One bad entry empties the whole set,
  // so 40001 is lost in "40001,".
  struct Case {
    const char* text;
    std::set<uint16_t> ports;
    const char* error;
  } cases[] = {
      {"40001", {40001}, ""},
      {"40001,40002,40001", {40001, 40002}, ""},
      {"1,65535,00080", {1, 80, 65535}, ""},
      {"", {}, "\"\" is not a port"},
      {"40001,", {}, "\"\" is not a port"},
      {",40001", {}, "\"\" is not a port"},
      {"40001, 40002", {}, "\" 40002\" is not a port"},
      {"0", {}, "\"0\" is not a port"},
      {"65536", {}, "\"65536\" is not a port"},
      {"4294967297", {}, "\"4294967297\" is not a port"},
      {"40001-40009", {}, "\"40001-40009\" is not a port"},
  };
  for (const auto& c : cases) {
    PortList got = parsePortList(c.text);
    EXPECT_EQ(got.ports, c.ports) << c.text;
    // find("") gives 0, so for a good list this line always holds; the next one is what shows that
    // no error was set.
    EXPECT_NE(got.error.find(c.error), std::string::npos) << c.text << ": " << got.error;
    EXPECT_EQ(got.error.empty(), std::string(c.error).empty()) << c.text;
  }
}

// vopa-pcap-health --summary reads back what the run wrote: the same values the run reads its own
// captures with, so both tell the run's handshakes and the server's endpoints apart alike.
TEST(RunSummary, ReadBackFromTheSummaryTheRunWrote) {
  facts::RunFacts f;
  f.descriptor.port = 64717;
  f.resolution.addresses = {"10.0.0.1", "2001:db8::1"};
  // The refused probe has no local port, held as 0. The reader turns away a 0 in the JSON, so the
  // empty error below also shows that toJson does not write it as 0.
  f.probes = {{"10.0.0.1", server::ConnectClass::Connected, 1.25, "", 40100},
              {"10.0.0.2", server::ConnectClass::Refused, 0.5, "connection refused", 0}};
  server::LatencyFacts l;
  l.address = "10.0.0.1";
  l.localPorts = {40001, 40002};
  f.latency = {l};
  RunSummary got = runSummaryOf(summary::toJson(f, diagnosis::conclude(f)));
  const analysis::RunTraffic want = facts::runTraffic(f);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.traffic.localPorts, want.localPorts);
  EXPECT_EQ(got.traffic.serverAddresses, want.serverAddresses);
  EXPECT_EQ(got.traffic.gamePort, want.gamePort);
  // A fixed list beside the comparison with runTraffic, so that a mistake shared by both would
  // still show: the series' ports first, then the probes'.
  EXPECT_EQ(got.traffic.localPorts, (std::vector<uint16_t>{40001, 40002, 40100, 0}));
}

}  // namespace
}  // namespace vopa::health
