#include "report/capture_page.h"

#include <gtest/gtest.h>

#include <regex>

#include "analysis/read_file.h"
#include "analysis/tshark_test.h"
#include "report/html.h"
#include "tests/support/fake_tool.h"
#include "tests/support/page_text.h"
#include "tests/support/wording.h"

namespace vopa::report {
namespace {

using namespace analysis::test;
using analysis::kAck;
using analysis::kLinkEthernet;
using analysis::kSyn;

using testsupport::countOf;

// The bars or lines of the path of that class (its M commands); -1 without the path.
int startsOf(const std::string& chart, const std::string& cls) { return testsupport::pathCommands(chart, cls, "M"); }

struct Shape {
  const char* name;
  int games;    // game connections, each from its own port to 10.0.0.2:443
  int seconds;  // each sends both ways once a second for this long
  int probes;   // the run's own handshakes (from port 50000 up), left out
  int resentAt; // the second in which the client's segment is sent again; -1: never
};

// A capture of that shape: handshakes at the start, then a 100-byte segment from the client at
// .1 s into each second (acknowledged 20 ms later) and 50 bytes from the server at .5 s.
analysis::CaptureHealth captureOf(const testsupport::TempFolder& folder, const Shape& s) {
  std::vector<TestFrame> frames;
  auto add = [&](int64_t us, const Tcp& t, bool fromClient) {
    frames.push_back({us, ethernetBytes(0x0800, ipv4Bytes(tcpBytes(t), 6, fromClient ? 0x0a000001 : 0x0a000002,
                                                           fromClient ? 0x0a000002 : 0x0a000001))});
  };
  auto segment = [](uint16_t from, uint16_t to, uint8_t flags, uint32_t seq, uint32_t ack, uint32_t payload = 0) {
    Tcp t;
    t.sourcePort = from;
    t.destinationPort = to;
    t.flags = flags;
    t.seq = seq;
    t.ack = ack;
    t.payload = payload;
    return t;
  };
  std::vector<uint16_t> ports;
  for (int i = 0; i < s.games; ++i) ports.push_back(static_cast<uint16_t>(40000 + i));
  for (int i = 0; i < s.probes; ++i) ports.push_back(static_cast<uint16_t>(50000 + i));
  int64_t at = 0;
  for (uint16_t p : ports) {
    add(at, segment(p, 443, kSyn, 100, 0), true);
    add(at + 1000, segment(443, p, kSyn | kAck, 900, 101), false);
    add(at + 2000, segment(p, 443, kAck, 101, 901), true);
    at += 3000;
  }
  std::vector<uint32_t> clientSeq(ports.size(), 101), serverSeq(ports.size(), 901);
  for (int second = 0; second < s.seconds; ++second) {
    for (int i = 0; i < s.games; ++i) {
      uint16_t p = ports[size_t(i)];
      int64_t base = int64_t(second) * 1000000 + 100000 + i * 1000;
      uint32_t& c = clientSeq[size_t(i)];
      uint32_t& v = serverSeq[size_t(i)];
      add(base, segment(p, 443, kAck, c, v, 100), true);
      if (second == s.resentAt) add(base + 300000, segment(p, 443, kAck, c, v, 100), true);
      add(base + (second == s.resentAt ? 320000 : 20000), segment(443, p, kAck, v, c + 100), false);
      c += 100;
      add(base + 400000, segment(443, p, kAck, v, c, 50), false);
      add(base + 420000, segment(p, 443, kAck, c, v + 50), true);
      v += 50;
    }
  }
  std::string path = folder.path() + "/" + s.name + ".pcap";
  EXPECT_TRUE(writeFile(path, pcapBytes(kLinkEthernet, frames)));
  analysis::AnalyserOptions options;
  options.timeEveryConnection = true;
  for (int i = 0; i < s.probes; ++i) options.probePorts.insert(static_cast<uint16_t>(50000 + i));
  return analysis::analyseFile(path, options);
}

constexpr Shape kShapes[] = {
    {"one", 1, 5, 0, -1},
    {"two-with-probes", 2, 12, 3, 4},
    {"handshakes-only", 0, 0, 2, -1},
};

TEST(CapturePage, ShowsEachFilesGameConnectionsSecondBySecond) {
  testsupport::TempFolder folder;
  std::vector<analysis::CaptureHealth> files;
  for (const Shape& s : kShapes) files.push_back(captureOf(folder, s));
  // A name as hostile as a file name can be: markup, a quote and a byte that is not UTF-8.
  files[0].file = "<script>alert(1)</script>'\xff.pcap";
  const std::string page = capturePage(files);

  EXPECT_TRUE(isValidUtf8(page));
  EXPECT_NE(page.find("<html lang=\"zh-Hant\">"), std::string::npos);
  EXPECT_EQ(countOf(page, "<section class=\"capture\""), std::size(kShapes));
  for (size_t n = 1; n <= std::size(kShapes); ++n) {
    const Shape& s = kShapes[n - 1];
    SCOPED_TRACE(s.name);
    const std::string id = std::to_string(n);
    size_t from = page.find("<section class=\"capture\" id=\"file-" + id + "\"");
    ASSERT_NE(from, std::string::npos);
    const std::string section = page.substr(from, page.find("</section>", from) - from);
    ASSERT_EQ(files[n - 1].error, "");
    // The table lists the game connections, the run's own handshakes left out.
    EXPECT_EQ(countOf(section, "<tr class=\"connection\">"), size_t(s.games));
    EXPECT_EQ(section.find("id=\"game-connections-" + id + "\"") != std::string::npos, s.games > 0);
    // One bar each way and one round trip a second, over the connection's seconds only.
    const int expected = s.games ? s.seconds : -1;
    EXPECT_EQ(section.find("<svg class=\"chart\" id=\"capture-" + id + "\"") != std::string::npos, s.games > 0);
    EXPECT_EQ(startsOf(section, "game-to-server"), expected);
    EXPECT_EQ(startsOf(section, "game-from-server"), expected);
    EXPECT_EQ(startsOf(section, "game-max-rtt"), s.games ? 1 : -1);  // one unbroken line
    EXPECT_EQ(countOf(section, "<text x=\"") > 0, s.games > 0);
    EXPECT_EQ(startsOf(section, "game-resent"), s.resentAt >= 0 ? 1 : -1);
  }

  // The focus's data carries each chart's seconds under the chart's id.
  size_t charts = 0;
  for (const Shape& s : kShapes) charts += s.games > 0;
  EXPECT_EQ(countOf(page, "[\"capture-"), charts);
  EXPECT_EQ(countOf(page, "id=\"page-data\""), 1u);
  // What came from outside never opens an element; bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;&#39;\xef\xbf\xbd.pcap"), std::string::npos);
  // Nothing is fetched: no source, link or stylesheet address.
  EXPECT_FALSE(std::regex_search(page, std::regex("<[^>]*\\b(src|href)\\s*=", std::regex::icase)));
  EXPECT_EQ(page.find("url("), std::string::npos);
  EXPECT_EQ(page.find("@import"), std::string::npos);
  // The page's own Chinese keeps to the glossary.
  std::regex zh("<t?span lang=\"zh-Hant\">([^<]*)</t?span>");
  for (std::sregex_iterator m(page.begin(), page.end(), zh), end; m != end; ++m)
    for (const auto& fault : testsupport::wordingFaults((*m)[1].str())) ADD_FAILURE() << (*m)[1] << ": " << fault;
}


// A page is known as one this writer wrote by how it begins, whatever its files; anything else at
// the path (the run's report.html, a capture, a cut page, nothing) is not one.
TEST(CapturePage, KnowsItsOwnPagesOnly) {
  testsupport::TempFolder folder;
  const std::string page = folder.path() + "/health.html";
  ASSERT_EQ(writeCapturePage(page, {}), "");
  EXPECT_TRUE(isCapturePage(page));
  const std::string written = capturePage({});
  struct Case {
    const char* name;
    std::string bytes;
  } others[] = {
      {"report.html", detail::pageStart("網路測試報告", "Network test report")},
      {"a capture", pcapBytes(kLinkEthernet, {})},
      {"a cut page", written.substr(0, written.find("</title>") - 1)},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.path() + "/other";
    ASSERT_TRUE(writeFile(path, c.bytes));
    EXPECT_FALSE(isCapturePage(path));
  }
  EXPECT_FALSE(isCapturePage(folder.path() + "/missing.html"));
}

}  // namespace
}  // namespace vopa::report
