#include "netenv/report.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "netenv/report_test.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/fake_tool.h"

namespace vopa::netenv {
namespace {

using testsupport::TempFolder;

// What both builds do to every line; the keywords of each build have tables of their own
// (digest_posix_test.cpp, digest_win32_test.cpp).
TEST(DigestLines, DropsEmptyLinesAndTrimsTheRest) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"Request timed out.\n目的地主機無法連線。\n", {"Request timed out.", "目的地主機無法連線。"}},
      {"  1    <1 ms    <1 ms    <1 ms  127.0.0.1\r\n",
       {"1    <1 ms    <1 ms    <1 ms  127.0.0.1"}},
      {"\xe3\x80\x80wide\xc2\xa0\n", {"wide"}},  // U+3000 and U+00A0
      {"\xff"
       "bad byte \xfe\n",
       {"\xff"
        "bad byte \xfe"}},  // invalid UTF-8 stays
      {"\n\r\n \t\n\nlast", {"last"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(digestLines(c.content), c.lines) << c.content;
}

TEST_F(ReportTest, HoldsTheOutputsAndThePublicAddressAndShowsTheDigest) {
  auto commands = networkToolCommands("127.0.0.1");
  // The name lookup is missing, the echo fails, the route trace works.
  std::string ping = "Pinging 127.0.0.1\r\nReply from 127.0.0.1: bytes=32 time<1ms TTL=128\r\n";
  std::string trace =
      "Tracing route to 127.0.0.1 over a maximum of 30 hops\r\n\r\n  1  <1 ms  127.0.0.1\r\n\r\n"
      "Trace complete.\r\n";
  testsupport::installFakeTool(tools_, commands[1].program, {.output = ping, .exitCode = 3});
  testsupport::installFakeTool(tools_, commands[2].program, {.output = trace});

  ReportFacts facts = checkNetworkEnv("127.0.0.1", "http://public-address.test/ip", {},
                                      answer(" 198.51.100.7\r\n"), report_);

  EXPECT_EQ(fetched_, std::vector<std::string>{"http://public-address.test/ip"});
  std::string content = testsupport::readFile(report_);
  const std::string last = "Your IP: [198.51.100.7]\n";
  ASSERT_TRUE(endsWith(content, last)) << content;
  // Which of the two tools finished first is up to them; the missing one, an empty line, is
  // among the three in any case.
  std::vector<std::string> outputs = {"\n", ping + "\n", trace + "\n"};
  std::sort(outputs.begin(), outputs.end());
  bool matched = false;
  do {
    matched = matched || content == outputs[0] + outputs[1] + outputs[2] + last;
  } while (std::next_permutation(outputs.begin(), outputs.end()));
  EXPECT_TRUE(matched) << content;

  // The digest goes to the console only, after the failure entries.
  std::vector<std::string> shown;
  for (const auto& line : digestLines(content)) shown.push_back(line + "\n");
  std::vector<std::string> console = this->console();
  ASSERT_GE(console.size(), shown.size());
  EXPECT_EQ(
      std::vector<std::string>(console.end() - static_cast<long>(shown.size()), console.end()),
      shown);
  EXPECT_EQ(shown.back(), "Your IP: [198.51.100.7]\n");
  EXPECT_NE(file().find(" " + commands[1].program + " 運行失敗: exit status 3\n"),
            std::string::npos);
  EXPECT_NE(file().find(" " + commands[0].program + " 運行失敗: exec: "), std::string::npos);
  EXPECT_EQ(file().find("Pinging"), std::string::npos);
  EXPECT_EQ(file().find("Your IP"), std::string::npos);

  // The facts hold the commands in the order they were started, whatever order they finished
  // in (their details have tests beside runDiagnosticCommands).
  std::vector<std::string> outcomes;
  for (const auto& f : facts.commands) outcomes.push_back(toText(f.outcome));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"not found", "finished", "finished"}));
  EXPECT_EQ(facts.commands[1].exitStatus, 3);
  EXPECT_EQ(facts.commands[2].outputBytes, trace.size());
  EXPECT_EQ(facts.commands[1].error, "exit status 3");
  EXPECT_EQ(facts.publicAddress, "198.51.100.7");
  EXPECT_EQ(facts.publicAddressError, "");
  EXPECT_EQ(facts.pingLossPercent, std::nullopt);  // the stand-in printed no statistics
}

// A tool's escape sequence reaches the report as it wrote it, and the console only made visible.
TEST_F(ReportTest, ShowsAToolsControlCharactersOnTheConsoleAsEscapes) {
  auto commands = networkToolCommands("127.0.0.1");
  const std::string trace = " 1  \x1b[31m127.0.0.1\x1b[0m\xc2\x9b" "2J\x07\r\n";
  testsupport::installFakeTool(tools_, commands[2].program, {.output = trace});
  checkNetworkEnv("127.0.0.1", "http://public-address.test/ip", {}, answer("198.51.100.7"),
                  report_);
  EXPECT_NE(testsupport::readFile(report_).find(trace), std::string::npos);
  std::vector<std::string> console = this->console();
  EXPECT_NE(std::find(console.begin(), console.end(),
                      "1  \\x1b[31m127.0.0.1\\x1b[0m\\xc2\\x9b2J\\x07\n"),
            console.end());
  for (const auto& text : console) EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

// With no tool on PATH the report is three empty lines and the address line; what stood at the
// report path before is gone, and an address that could not be had stays empty.
TEST_F(ReportTest, ReplacesAnEarlierReportAndShowsAnEmptyAddress) {
  struct Case {
    bool earlierIsFolder;
    std::string body;
    Error error;
    std::string last;
  } cases[] = {
      {false, "203.0.113.1", "", "Your IP: [203.0.113.1]\n"},
      {false, "", "", "Your IP: []\n"},
      {true, " \r\n", "", "Your IP: []\n"},
      {false, "", "Get \"http://public-address.test/ip\": connection refused", "Your IP: []\n"},
      // An answer from the network is made visible and bounded before anything shows it.
      {false, "\x1b]0;owned\x07\x1b[2J198.51.100.7\n", "",
       "Your IP: [\\x1b]0;owned\\x07\\x1b[2J198.51.100.7]\n"},
      {false, std::string(5000, '7'), "",
       "Your IP: [" + std::string(kPublicAddressLimit, '7') + "...]\n"},
  };
  for (const auto& c : cases) {
    if (c.earlierIsFolder) {
      platform::createFolders(report_, 0755);
    } else {
      testsupport::writeFile(report_, "earlier report\n");
    }
    ReportFacts facts = checkNetworkEnv("127.0.0.1", "http://public-address.test/ip", {},
                                        answer(c.body, c.error), report_);
    EXPECT_EQ(testsupport::readFile(report_), "\n\n\n" + c.last);
    EXPECT_EQ(console().back(), c.last);
    EXPECT_EQ("Your IP: [" + facts.publicAddress + "]\n", c.last);
    EXPECT_EQ(facts.publicAddressError, c.error);
  }
}

// The status line follows the public-address request as it does the tools: it starts once the
// three tools have ended and is told before the report is written.
TEST_F(ReportTest, TheObserverHearsOfThePublicAddressRequestAfterTheTools) {
  std::mutex mutex;
  std::vector<std::string> heard;
  auto observer = [&](const std::string& what, bool finished) {
    std::lock_guard lock(mutex);
    heard.push_back(what + (finished ? " ended" : " started"));
  };
  PublicAddressFetch fetch = [&](const std::string&) {
    std::lock_guard lock(mutex);
    heard.push_back("fetched");
    return PublicAnswer{"203.0.113.1", {}};
  };
  checkNetworkEnv("127.0.0.1", "http://public-address.test/ip", observer, fetch, report_);
  ASSERT_EQ(heard.size(), 6u + 3u);
  EXPECT_EQ(std::count_if(heard.begin(), heard.begin() + 6,
                          [](const std::string& h) { return endsWith(h, " ended"); }),
            3);
  EXPECT_EQ(std::vector<std::string>(heard.begin() + 6, heard.end()),
            (std::vector<std::string>{std::string(kPublicAddressStep) + " started", "fetched",
                                      std::string(kPublicAddressStep) + " ended"}));
}

TEST_F(ReportTest, ReportThatCannotBeReadBackIsSaidOnTheConsoleOnly) {
  std::string report = platform::joinPath(platform::joinPath(tmp_.path(), "missing"), kReportName);
  checkNetworkEnv("127.0.0.1", "http://public-address.test/ip", {}, answer("203.0.113.1"), report);
  std::string message = console().back();
  EXPECT_TRUE(startsWith(message, "無法讀取日誌檔案 " + report + ": ")) << message;
  EXPECT_FALSE(endsWith(message, "\n"));
  EXPECT_EQ(file().find("無法讀取日誌檔案"), std::string::npos);
  // Why it could not be written is said once before, on the console only as well.
  EXPECT_EQ(writeFailures(report), 1u);
  EXPECT_EQ(file().find(report), std::string::npos);
}

// A body cut short keeps what arrived and says why it is not whole; no answer says why not.
TEST(PublicAnswer, KeepsWhatArrivedAndSaysWhyItIsNotWhole) {
  struct Case {
    platform::HttpResult answer;
    std::string body;
    Error error;
  } cases[] = {
      {{"198.51.100.7\n", "", ""}, "198.51.100.7\n", ""},
      {{"198.51", "", "time limit of 1m0s reached while reading"},
       "198.51",
       "time limit of 1m0s reached while reading"},
      {{"", "Get \"http://a/\": time limit of 1m0s reached", ""},
       "",
       "Get \"http://a/\": time limit of 1m0s reached"},
      {{"", "", "the connection ended after 0 of 12 bytes of the body"},
       "",
       "the connection ended after 0 of 12 bytes of the body"},
  };
  for (const auto& c : cases) {
    auto [body, error] = publicAnswer(c.answer);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(error, c.error);
  }
}

TEST(MoveFile, MovesIntoTheFolderReplacingAnEarlierFile) {
  TempFolder tmp;
  std::string source = platform::joinPath(tmp.path(), kReportName);
  std::string work = platform::joinPath(platform::joinPath(tmp.path(), "new"), "work");
  std::string target = platform::joinPath(work, kReportName);

  testsupport::writeFile(source, "first\n");
  EXPECT_EQ(moveFile(source, work), "");  // the folder is made
  EXPECT_EQ(testsupport::readFile(target), "first\n");
  EXPECT_NE(platform::fileSize(source).second, "");

  testsupport::writeFile(source, "second\n");
  EXPECT_EQ(moveFile(source, work), "");
  EXPECT_EQ(testsupport::readFile(target), "second\n");

  EXPECT_NE(moveFile(source, work), "");  // nothing left to move
  EXPECT_EQ(testsupport::readFile(target), "second\n");
}

}  // namespace
}  // namespace vopa::netenv
