/*
 * Runs the capture health program in process through runPcapHealth and checks its exit status and
 * the text it leaves in `out`. The status is 0 when the captures were read, 1 when one could not
 * be, and 2 when an option, the summary or the page stops the run. Captures come from smallCapture
 * as pcap files in a TempFolder, so the expected counts and times follow from its three frames a
 * port. Page tests hand in a PageWriter made of two callbacks, so no real page is written.
 */
#include "health/program.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/tshark_test.h"
#include "platform/files.h"
#include "tests/support/fake_tool.h"
#include "tests/support/wording.h"

namespace vopa::health {
namespace {

using namespace analysis;
using namespace analysis::test;
using platform::readWholeFile;
using testsupport::TempFolder;

// One handshake from 10.0.0.1 to 10.0.0.2:80 for each client port, 1.5 ms a frame, one after
// the other.
std::string smallCapture(const TempFolder& folder, std::vector<uint16_t> clientPorts = {40000}) {
  std::vector<TestFrame> frames;
  // Microseconds: 1500 a frame puts a lone handshake at 0, 1500 and 3000, and a second port's SYN
  // at 4500. The 3.0 ms and 1.5 ms expected in the tests below follow from this step.
  int64_t at = 0;
  for (uint16_t port : clientPorts) {
    Tcp syn;
    syn.sourcePort = port;
    syn.flags = kSyn;
    syn.seq = 100;
    Tcp synAck;
    synAck.sourcePort = 80;
    synAck.destinationPort = port;
    synAck.flags = kSyn | kAck;
    synAck.seq = 900;
    synAck.ack = 101;
    Tcp ack = syn;
    ack.flags = kAck;
    ack.seq = 101;
    ack.ack = 901;
    for (const Tcp& t : {syn, synAck, ack}) {
      // The source port alone decides the direction and so the two addresses, which is why a
      // client port must not be 80: the SYN-ACK would then seem to come from 10.0.0.1.
      bool fromClient = t.sourcePort == port;
      frames.push_back({at, ethernetBytes(0x0800, ipv4Bytes(tcpBytes(t), 6,
                                                            fromClient ? 0x0a000001 : 0x0a000002,
                                                            fromClient ? 0x0a000002 : 0x0a000001))});
      at += 1500;
    }
  }
  std::string path = folder.path() + "/small.pcap";
  // EXPECT and not ASSERT, since a fatal assertion needs a void function. The file name is fixed,
  // so a second call with the same folder would use the same path.
  EXPECT_TRUE(writeFile(path, pcapBytes(kLinkEthernet, frames)));
  return path;
}

TEST(PcapHealth, JsonDocumentForReadableAndUnreadableFiles) {
  TempFolder folder;
  std::string good = smallCapture(folder);
  std::string missing = folder.path() + "/missing.pcap";
  std::string out;
  EXPECT_EQ(runPcapHealth({good, missing}, out), 1);
  auto doc = nlohmann::json::parse(out);
  ASSERT_EQ(doc["files"].size(), 2u);
  // `f` and `c` are const, and operator[] on a const nlohmann::json does not insert: reading a key
  // that is not there is undefined, not null. Use contains() for a key that may be missing.
  const auto& f = doc["files"][0];
  EXPECT_EQ(f["file"], good);
  EXPECT_TRUE(f["error"].is_null());
  EXPECT_EQ(f["link_type"], 1);
  EXPECT_EQ(f["frames"], 3);
  EXPECT_EQ(f["tcp_frames"], 3);
  EXPECT_EQ(f["undecoded_frames"], 0);
  EXPECT_EQ(f["connections_not_tracked"], 0);
  EXPECT_EQ(f["connections_not_tracked_capped"], false);
  EXPECT_EQ(f["flags"].size(), 9u);
  ASSERT_EQ(f["connections"].size(), 1u);
  const auto& c = f["connections"][0];
  EXPECT_EQ(c["first_frame"], 1);
  EXPECT_EQ(c["client"], "10.0.0.1:40000");
  EXPECT_EQ(c["server"], "10.0.0.2:80");
  // From the SYN at 0 ms to the client's ACK at 3.0 ms. Each acknowledgement comes one frame after
  // what it answers, so the smallest round trip is 1.5 ms.
  EXPECT_DOUBLE_EQ(c["handshake_ms"].get<double>(), 3.0);
  EXPECT_DOUBLE_EQ(c["ack_rtt_ms"]["min"].get<double>(), 1.5);
  // The summary's own connection object, frames counted each way.
  EXPECT_EQ(c["frames"]["client"].get<int>() + c["frames"]["server"].get<int>(), 3);
  EXPECT_EQ(c["bytes"]["client"], 0);
  EXPECT_EQ(c["flags"].size(), 9u);
  EXPECT_EQ(c["ended_by"], "open");
  const auto& bad = doc["files"][1];
  EXPECT_EQ(bad["file"], missing);
  EXPECT_TRUE(bad["error"].is_string());
  EXPECT_FALSE(bad["error"].get<std::string>().empty());

  // The readable file alone gives 0, so the 1 above came from the missing one. `out` is used again
  // from run to run; the parse at the end works only because each run replaces its content.
  EXPECT_EQ(runPcapHealth({good}, out), 0);
  EXPECT_EQ(runPcapHealth({"--text", good}, out), 0);
  EXPECT_NE(out.find("10.0.0.1:40000"), std::string::npos);
  EXPECT_NE(out.find("3.0 ms"), std::string::npos);

  // A server named on the command line decides the sides, over the handshake.
  EXPECT_EQ(runPcapHealth({"--server", "10.0.0.1:40000", good}, out), 0);
  EXPECT_EQ(nlohmann::json::parse(out)["files"][0]["connections"][0]["client"], "10.0.0.2:80");
}

TEST(PcapHealth, FileNamesThatAreNotTextStayApartAndNeverReachTheTerminalRaw) {
  TempFolder folder;
  // None of the three files is created, as only the way their names are shown matters, hence
  // status 1 below. The character after each \x escape must not be a hex digit, or the compiler
  // would take it into the escape.
  const std::string escape = folder.path() + "/\x1b]0;owned\x07.pcap";
  const std::string latin1 = folder.path() + "/caf\xe9.pcap";  // two names that are not UTF-8,
  const std::string other = folder.path() + "/caf\xe8.pcap";   // the same once made text
  std::string out;
  // The text table spells control bytes and bytes that are not UTF-8 as \xNN, so this name cannot
  // set the terminal's title.
  EXPECT_EQ(runPcapHealth({"--text", escape, latin1}, out), 1);
  EXPECT_EQ(out.find_first_of("\x1b\x07"), std::string::npos) << out;
  EXPECT_NE(out.find("/\\x1b]0;owned\\x07.pcap\n"), std::string::npos) << out;
  EXPECT_NE(out.find("/caf\\xe9.pcap\n"), std::string::npos) << out;

  EXPECT_EQ(runPcapHealth({latin1, other, escape}, out), 1);
  auto files = nlohmann::json::parse(out)["files"];
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["file"], visibleText(latin1, latin1.size()));
  EXPECT_EQ(files[1]["file"], visibleText(other, other.size()));
  EXPECT_NE(files[0]["file"], files[1]["file"]);
  std::string hex = files[0]["file_hex"].get<std::string>();
  EXPECT_EQ(hex.size(), 2 * latin1.size());
  EXPECT_TRUE(hex.ends_with("2f636166e92e70636170")) << hex;  // "/caf\xe9.pcap"
  // A name that is text stays as given (JSON escapes its controls), and has no second form.
  EXPECT_EQ(files[2]["file"], escape);
  EXPECT_FALSE(files[2].contains("file_hex"));
}

// The run's own handshakes (40001 and 40002 here) told apart from the game's connection (40000),
// by the run's summary or by a list of ports: counted, not listed.
TEST(PcapHealth, TheRunsOwnHandshakesApartFromTheGames) {
  TempFolder folder;
  std::string capture = smallCapture(folder, {40001, 40000, 40002});
  std::string summary = folder.path() + "/summary.json";
  // One port comes from a probe and the other from a latency series, so both lists of the summary
  // must be read. The address and port 80 are the server side of the capture's handshakes.
  ASSERT_TRUE(writeFile(summary, R"({"program": {"name": "vopa-network-test"},
      "descriptor": {"port": 80}, "resolution": {"addresses": ["10.0.0.2"]},
      "probes": [{"address": "10.0.0.2", "local_port": 40002}],
      "latency": [{"address": "10.0.0.2", "local_ports": [40001]}]})"));
  // `own` is null where no option names the run's ports, and then `textLine` must be absent from
  // the table. An unmatched port such as 9 still gives an object, with zeros. Two handshakes of
  // three frames give the 6.
  struct Case {
    std::vector<std::string> options;
    std::vector<int> clientPorts;  // of the connections listed
    nlohmann::json own;
    std::string textLine;  // the table's line of them
  } cases[] = {
      {{}, {40001, 40000, 40002}, nullptr, "the run's own handshakes"},
      {{"--summary", summary}, {40000}, {{"connections", 2}, {"frames", 6}, {"reset", 0}},
       "  the run's own handshakes, left out: 2 connections, 6 frames, 0 with a reset\n"},
      {{"--local-ports", "40002,40001"}, {40000}, {{"connections", 2}, {"frames", 6}, {"reset", 0}},
       "  the run's own handshakes, left out: 2 connections, 6 frames, 0 with a reset\n"},
      {{"--local-ports", "40002"}, {40001, 40000}, {{"connections", 1}, {"frames", 3}, {"reset", 0}},
       "  the run's own handshakes, left out: 1 connection, 3 frames, 0 with a reset\n"},
      {{"--local-ports", "9"}, {40001, 40000, 40002}, {{"connections", 0}, {"frames", 0}, {"reset", 0}},
       "  the run's own handshakes, left out: 0 connections, 0 frames, 0 with a reset\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.options;
    arguments.push_back(capture);
    std::string out;
    ASSERT_EQ(runPcapHealth(arguments, out), 0) << out;
    auto file = nlohmann::json::parse(out)["files"][0];
    EXPECT_EQ(file["own_probes"], c.own) << out;
    std::vector<int> listed;
    for (const auto& connection : file["connections"])
      listed.push_back(std::stoi(connection["client"].get<std::string>().substr(9)));
    EXPECT_EQ(listed, c.clientPorts) << out;
    // The file's own figures stay the whole file's.
    EXPECT_EQ(file["frames"], 9);

    arguments.insert(arguments.begin(), "--text");
    ASSERT_EQ(runPcapHealth(arguments, out), 0);
    // Both sides are booleans: the line has to be there exactly when the JSON has an `own_probes`
    // object. The loop below does the same for each port against the JSON's list.
    EXPECT_EQ(out.find(c.textLine) != std::string::npos, !c.own.is_null()) << out;
    for (int port : {40000, 40001, 40002})
      EXPECT_EQ(out.find("10.0.0.1:" + std::to_string(port)) != std::string::npos,
                std::count(listed.begin(), listed.end(), port) == 1)
          << port << "\n" << out;
  }
}

TEST(PcapHealth, ASummaryThatCannotBeReadEndsTheProgramWithItsReason) {
  TempFolder folder;
  std::string capture = smallCapture(folder);
  std::string missing = folder.path() + "/summary.json";
  std::string other = folder.path() + "/other.json";
  ASSERT_TRUE(writeFile(other, R"({"program": {"name": "something else"}})"));
  // `firstLine` is only the start of what is said, since the system's own reason may follow it;
  // for a directory the wording after the option's name is left open.
  struct Case {
    std::string summary, firstLine;
  } cases[] = {
      {missing, "--summary: open " + missing + ": "},
      {other, "--summary: " + other + ": not the summary.json of a vopa-network-test run"},
      {folder.path(), "--summary: "},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(runPcapHealth({"--summary", c.summary, capture}, out), 2) << c.summary;
    // rfind from position 0 can match only at the start, so this means "starts with".
    EXPECT_EQ(out.rfind(c.firstLine, 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
}

TEST(PcapHealth, UsageErrors) {
  std::string out;
  EXPECT_EQ(runPcapHealth({}, out), 2);
  EXPECT_NE(out.find("usage: vopa-pcap-health"), std::string::npos);
  // The test creates no x.pcap, so status 2 and not 1 shows that an error in the options wins over
  // an unreadable capture.
  EXPECT_EQ(runPcapHealth({"--bogus", "x.pcap"}, out), 2);
  EXPECT_NE(out.find("--bogus"), std::string::npos);
  for (const char* server : {"10.0.0.2", "10.0.0.2:", "10.0.0.2:70000", "2001:db8::1:443",
                             "[2001:db8::1]", "game.example:443", "10.0.0.2:44x"}) {
    EXPECT_EQ(runPcapHealth({"--server", server, "x.pcap"}, out), 2) << server;
    EXPECT_NE(out.find("--server needs ADDRESS:PORT"), std::string::npos);
  }
  EXPECT_EQ(runPcapHealth({"x.pcap", "--server"}, out), 2);
  for (const char* ports : {"", "0", "40001,", "40001;40002", "65536"}) {
    EXPECT_EQ(runPcapHealth({"--local-ports", ports, "x.pcap"}, out), 2) << ports;
    EXPECT_EQ(out.rfind("--local-ports needs PORT,PORT,...", 0), 0u) << out;
    EXPECT_NE(out.find("usage: vopa-pcap-health"), std::string::npos);
  }
  EXPECT_EQ(runPcapHealth({"x.pcap", "--local-ports"}, out), 2);
  EXPECT_EQ(out.rfind("--local-ports needs", 0), 0u) << out;
  EXPECT_EQ(runPcapHealth({"x.pcap", "--summary"}, out), 2);
  EXPECT_EQ(out.rfind("--summary needs FILE", 0), 0u) << out;
  // --html takes a page's path, and is an option only where a writer of pages is handed in.
  PageWriter never{[](const std::string&, const std::vector<CaptureHealth>&) { return Error("not called"); },
                   [](const std::string&) { return false; }};
  for (const std::vector<std::string>& args : {std::vector<std::string>{"x.pcap", "--html"},
                                               std::vector<std::string>{"--html", "", "x.pcap"}}) {
    EXPECT_EQ(runPcapHealth(args, out, never), 2);
    EXPECT_EQ(out.rfind("--html needs OUT", 0), 0u) << out;
  }
  EXPECT_EQ(runPcapHealth({"--html", "page.html", "x.pcap"}, out), 2);
  EXPECT_EQ(out.rfind("unknown option: --html", 0), 0u) << out;
  // A page that cannot be written is the one line said, in place of the document.
  EXPECT_EQ(runPcapHealth({"--html", "page.html", "x.pcap"}, out, never), 2);
  EXPECT_EQ(out, "--html: not called\n");
}


// --html takes the word after it: a capture's name there, or a file that is not an earlier page,
// is refused before anything is read, in both languages, and the file stays as it was.
TEST(PcapHealth, APageIsNeverWrittenOverACaptureOrAnotherFile) {
  TempFolder folder;
  const std::string capture = smallCapture(folder);
  const std::string first = folder.path() + "/QV_GAME-a_NET.db", second = folder.path() + "/QV_GAME-b_NET.db";
  const std::string notes = folder.path() + "/notes.txt", earlier = folder.path() + "/health.html";
  std::string bytes = readWholeFile(capture).first;
  for (const std::string& path : {first, second}) ASSERT_TRUE(writeFile(path, bytes));
  ASSERT_TRUE(writeFile(notes, "mine"));
  ASSERT_TRUE(writeFile(earlier, "PAGE"));
  // The writer only records the path it is given, and its second callback says whether a file is
  // an earlier page, here one that holds just "PAGE". The files' real contents can therefore be
  // compared at the end.
  std::vector<std::string> written;
  PageWriter writer{[&](const std::string& path, const std::vector<CaptureHealth>&) {
                      written.push_back(path);
                      return Error();
                    },
                    [](const std::string& path) { return readWholeFile(path).first == "PAGE"; }};
  // The cases reach a refusal in different ways: a second capture taken for the page, a capture's
  // extension in either letter case though no such file exists, and a name without an extension
  // that is also given as a capture.
  struct Case {
    std::vector<std::string> arguments;
    const char* said;  // in the refusal's English line; empty: the page is written
  } cases[] = {
      {{"--html", first, second}, "is a capture's name"},
      {{"--html", folder.path() + "/trace.PCAPNG", capture}, "is a capture's name"},
      {{"--html", folder.path() + "/x.pcap", capture}, "is a capture's name"},
      {{"--text", "--html", capture, capture}, "is a capture's name"},
      {{"--html", folder.path() + "/given", folder.path() + "/given"}, "is a capture's name"},
      {{"--html", notes, capture}, "exists and is not a page vopa-pcap-health wrote"},
      {{"--html", earlier, capture}, ""},
      {{"--html", folder.path() + "/new.html", capture}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    written.clear();
    std::string out;
    const int status = runPcapHealth(c.arguments, out, writer);
    if (*c.said) {
      EXPECT_EQ(status, 2);
      EXPECT_TRUE(written.empty());
      // The refusal starts with a Chinese line and an English one follows; the wording check gets
      // only the text up to the first newline.
      EXPECT_EQ(out.rfind("--html 後面接的是要寫入的頁面，「", 0), 0u) << out;
      for (const auto& fault : testsupport::wordingFaults(out.substr(0, out.find('\n')))) ADD_FAILURE() << fault;
      EXPECT_NE(out.find("\n--html takes the page to write, and \""), std::string::npos) << out;
      EXPECT_NE(out.find(c.said), std::string::npos) << out;
      EXPECT_NE(out.find("usage: vopa-pcap-health"), std::string::npos);
    } else {
      EXPECT_EQ(status, 0) << out;
      // arguments[1] is the page only when --html comes first, so a case that expects a page must
      // begin with it.
      EXPECT_EQ(written, std::vector<std::string>{c.arguments[1]});
    }
  }
  EXPECT_EQ(readWholeFile(first).first, bytes);
  EXPECT_EQ(readWholeFile(capture).first, bytes);
  EXPECT_EQ(readWholeFile(notes).first, "mine");
}

}  // namespace
}  // namespace vopa::health
