/*
 * Exercises the diagnostic commands with fake tools in place of the system's own, and feeds the
 * output readers fixed texts. The fixture points PATH at a temporary folder and collects what the
 * run log sends to the console, so a test installs its tools there, runs one command or all three,
 * then compares queue, facts and console text. Tests of overlap and order rest on files the fake
 * tools share with the test: a journal they write to and a gate each one waits for. The host check
 * and the statistics readers need neither fixture nor processes and are driven by tables.
 */
#include "netenv/commands.h"

#include <gtest/gtest.h>

#include <array>

#include <algorithm>
#include <mutex>
#include <thread>

#include "runlog/runlog.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/fake_tool.h"

namespace vopa::netenv {
namespace {

using testsupport::FakeTool;
using testsupport::ScopedEnvironment;
using testsupport::TempFolder;

// Captures what the run log writes to the console.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback can run on the threads of several commands at once, so it appends under the
    // same lock that console() takes to copy the text out.
    runlog::setConsole([this](std::string_view bytes) {
      std::lock_guard lock(mutex_);
      console_ += bytes;
      return true;
    });
  }
  // TearDown runs before the fixture's members are destroyed, so the callback that captured this
  // is replaced while mutex_ and console_ still exist.
  void TearDown() override { runlog::setConsole(nullptr); }
  std::string console() {
    std::lock_guard lock(mutex_);
    return console_;
  }

  // The order of these three members matters: tools_ is created through tmp_ and path_ takes its
  // value from tools_, and members are initialized in the order they are declared.
  TempFolder tmp_;
  std::string tools_ = tmp_.folder("tools");
  ScopedEnvironment path_{"PATH", tools_};

 private:
  std::mutex mutex_;
  std::string console_;
};

TEST_F(CommandsTest, FailuresAreLoggedAndTheOutputAlwaysReachesTheQueue) {
  testsupport::installFakeTool(tools_, "fails",
                               {.output = "partial\r\n", .errorOutput = "oops\n", .exitCode = 3});
  testsupport::installFakeTool(tools_, "works", {.output = "fine\n"});
  // An entry begins with the blank before the program's name and is searched for anywhere in the
  // new text, so whatever the log puts in front is not compared. The one for "missing" stops after
  // "found in ", leaving the rest of that message open.
  struct Case {
    std::string program, output, entry;
  } cases[] = {
      {"fails", "partial\r\noops\n", " fails 運行失敗: exit status 3\n"},
      {"missing", "", " missing 運行失敗: exec: \"missing\": executable file not found in "},
      {"works", "fine\n", ""},
  };
  for (const auto& c : cases) {
    // The console text grows across the cases; remembering its length lets each case look only at
    // what its own command logged.
    size_t before = console().size();
    OutputQueue queue(3);
    // Runs on this thread, with pop called afterwards: the push must find room in the queue, or
    // the test would wait forever.
    runCommand(c.program, {"127.0.0.1"}, queue);
    EXPECT_EQ(queue.pop(), c.output) << c.program;
    std::string logged = console().substr(before);
    if (c.entry.empty()) {
      EXPECT_EQ(logged, "") << c.program;
    } else {
      EXPECT_NE(logged.find(c.entry), std::string::npos) << logged;
    }
  }
}

// The three commands run at the same time, and their outputs arrive in the order they finish.
// Each stand-in waits for a gate of its own, so the test decides that order.
TEST_F(CommandsTest, CommandsOverlapAndOutputsArriveInFinishingOrder) {
  std::string journal = platform::joinPath(tmp_.path(), "journal");
  auto commands = networkToolCommands("127.0.0.1");
  ASSERT_EQ(commands.size(), 3u);
  for (const auto& c : commands) {
    testsupport::installFakeTool(tools_, c.program,
                                 {.output = c.program + " output\n",
                                  .journal = journal,
                                  .gate = platform::joinPath(tmp_.path(), c.program + ".go")});
  }
  OutputQueue queue(3);
  std::vector<std::thread> tasks;
  // Each thread gets its own copy of the command, since c refers to a different element on every
  // turn, while all share the queue by reference; the joins below keep it alive long enough.
  for (const auto& c : commands)
    tasks.emplace_back([&queue, c] { runCommand(c.program, c.args, queue); });

  // All three have started while none of them could finish yet.
  auto starts = [&] {
    std::string j = testsupport::readFile(journal);
    size_t n = 0;
    // Resuming one character past each match moves the search on to the next "start "; without the
    // + 1 it would find the same one endlessly.
    for (size_t at = j.find("start "); at != std::string::npos; at = j.find("start ", at + 1)) ++n;
    return n;
  };
  // EXPECT rather than ASSERT: returning here would destroy threads that are still joinable, which
  // ends the whole process. After a failure the gates below are still opened and the threads
  // joined.
  EXPECT_TRUE(testsupport::waitFor([&] { return starts() == 3; }))
      << testsupport::readFile(journal);

  // Let them finish last-started first: the queue follows the finishing order.
  for (int i : {2, 0, 1}) {
    // Creating the gate file releases one tool, and the pop that follows waits for its output
    // before the next gate opens. With 2, 0, 1 the route trace comes out first, then the name
    // lookup, then the echo tool.
    testsupport::writeFile(platform::joinPath(tmp_.path(), commands[i].program + ".go"), "");
    EXPECT_EQ(queue.pop(), commands[i].program + " output\n");
  }
  for (auto& t : tasks) t.join();
  // Checked after the joins, when no command can still add a failure entry.
  EXPECT_EQ(console(), "");
}

TEST(CheckHost, AcceptsOnlyPlainHostNamesAndIPv4Addresses) {
  for (std::string host : {"example.com", "game-1.example.net", "203.0.113.5", "localhost", "a"})
    EXPECT_EQ(checkHost(host), "") << host;
  // Besides option-like beginnings, the refused hosts cover the empty string, blanks and control
  // characters, a letter outside ASCII, a bracketed IPv6 address and a host with a port.
  for (std::string host : {"-n", "-oProxy=x", "/etc/passwd", "", "a b", "a;b", "x\ny", "b\xc3\xa4r",
                           "[::1]", "host:80"})
    EXPECT_NE(checkHost(host), "") << host;
  // The refused host is quoted with its newline written as \x0a, so the message stays on one line.
  EXPECT_EQ(checkHost("-x\n"),
            "the server host \"-x\\x0a\" is neither a plain host name nor an IPv4 address");
}

// A host that a tool could read as an option starts no tool at all: three failures, three empty
// outputs.
TEST_F(CommandsTest, HostThatLooksLikeAnOptionStartsNoTool) {
  std::string journal = platform::joinPath(tmp_.path(), "journal");
  // Only the program names are used from this list, so the host given here does not matter.
  auto commands = networkToolCommands("x");
  for (const auto& c : commands)
    testsupport::installFakeTool(tools_, c.program, {.output = "ran\n", .journal = journal});
  for (std::string host : {"-f", "/c"}) {
    size_t before = console().size();
    DiagnosticRun run = runDiagnosticCommands(host);
    EXPECT_EQ(run.outputs, (std::vector<std::string>{"", "", ""})) << host;
    for (const auto& f : run.commands) EXPECT_STREQ(toText(f.outcome), "refused") << host;
    std::string logged = console().substr(before);
    for (const auto& c : commands) {
      std::string entry = " " + c.program + " 運行失敗: the server host \"" + host +
                          "\" is neither a plain host name nor an IPv4 address\n";
      EXPECT_NE(logged.find(entry), std::string::npos) << logged;
    }
  }
  // The tools were installed with this journal, so an empty one shows that none of them ran for
  // either host.
  EXPECT_EQ(testsupport::readFile(journal), "");
}

TEST(PingRoundTrip, ReadsTheWindowsAndTheLinuxStatistics) {
  struct Case {
    std::string output;
    // The mean stands in the middle although the Windows line gives it last: "Minimum = 1ms,
    // Maximum = 3ms, Average = 2ms" must come out as 1, 2, 3.
    std::optional<std::array<double, 3>> ms;  // min, mean, max
  } cases[] = {
      {"rtt min/avg/max/mdev = 0.045/0.060/0.083/0.012 ms\n", {{0.045, 0.060, 0.083}}},
      {"round-trip min/avg/max = 1.5/2.5/3.5 ms\n", {{1.5, 2.5, 3.5}}},
      {"    Minimum = 1ms, Maximum = 3ms, Average = 2ms\r\n", {{1, 2, 3}}},
      {"    最小值 = 10ms，最大值 = 30ms，平均 = 20ms\r\n", {{10, 20, 30}}},
      {"Request timed out.\r\n", std::nullopt},
      {"rtt min/avg/max/mdev = garbage", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // 65001 is the UTF-8 code page; naming it keeps the result from depending on the console of
    // the machine that runs the test.
    auto rt = pingRoundTrip(c.output, 65001);
    ASSERT_EQ(rt.has_value(), c.ms.has_value()) << c.output;
    if (!rt) continue;
    EXPECT_DOUBLE_EQ(rt->minMs, (*c.ms)[0]) << c.output;
    EXPECT_DOUBLE_EQ(rt->meanMs, (*c.ms)[1]) << c.output;
    EXPECT_DOUBLE_EQ(rt->maxMs, (*c.ms)[2]) << c.output;
  }
}

TEST(TraceOutcome, CountsHopLinesAndNamesTheLastAddress) {
  // The headings mention hops and the destination's address but do not start with a hop number, so
  // they must not count. In the Windows case hop 2 has no answer: the count is 2, yet the last
  // address is empty rather than hop 1's 10.0.0.1.
  struct Case {
    std::string output;
    int hops;
    std::string last;
  } cases[] = {
      {"traceroute to 203.0.113.5 (203.0.113.5), 30 hops max, 60 byte packets\n"
       " 1  10.0.0.1  0.300 ms  0.250 ms  0.240 ms\n"
       " 2  203.0.113.5  1.100 ms  1.000 ms  0.900 ms\n",
       2, "203.0.113.5"},
      {"Tracing route to 203.0.113.5 over a maximum of 30 hops\r\n\r\n"
       "  1    <1 ms    <1 ms    <1 ms  10.0.0.1\r\n"
       "  2     *        *        *     Request timed out.\r\n\r\nTrace complete.\r\n",
       2, ""},
      {"nothing at all\n", 0, ""},
  };
  for (const auto& c : cases) {
    TraceOutcome t = traceOutcome(c.output);
    EXPECT_EQ(t.hops, c.hops) << c.output;
    EXPECT_EQ(t.lastAddress, c.last) << c.output;
  }
}

TEST(PingLossPercent, ReadsTheWindowsAndTheLinuxStatistics) {
  // The cases without a value are near misses: no blank after the percent sign in the Chinese
  // form, no digits before it, a lone point, and 250, which is beyond 100 percent.
  struct Case {
    std::string output;
    std::optional<double> percent;
  } cases[] = {
      {"    Packets: Sent = 50, Received = 47, Lost = 3 (6% loss),\r\n", 6},
      {"    Packets: Sent = 4, Received = 0, Lost = 4 (100% loss),\r\n", 100},
      {"50 packets transmitted, 48 received, 4% packet loss, time 49071ms\n", 4},
      {"3 packets transmitted, 1 received, 66.6667% packet loss, time 2003ms\n", 66.6667},
      {"50 packets transmitted, 0 received, +50 errors, 100% packet loss, time 49ms\n", 100},
      {"    封包: 已傳送 = 4，已收到 = 4, 已遺失 = 0 (0% 遺失)，\r\n", 0},
      {"    数据包: 已发送 = 50，已接收 = 47，丢失 = 3 (6% 丢失)，\r\n", 6},
      {"已遺失 = 0 (0%遺失)\r\n", std::nullopt},
      {"no statistics at all\n", std::nullopt},
      {"% packet loss\n", std::nullopt},
      {"(.% loss)", std::nullopt},
      {"(250% loss)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pingLossPercent(c.output), c.percent) << c.output;
}

#ifdef _WIN32
// A Chinese Windows console's ping writes its statistics in the console's code page.
TEST(PingLossPercent, ReadsTheStatisticsInTheConsolesCodePage) {
  // Some literals are split, as in "\xb0" "e", because a hex escape takes in every hex digit that
  // follows; unsplit, the letter would become part of the escape.
  struct Case {
    unsigned codePage;
    std::string output;
    std::optional<double> percent;
  } cases[] = {
      // 封包: 已傳送 = 50，已收到 = 47, 已遺失 = 3 (6% 遺失)，
      {950,
       "    \xab\xca\xa5]: \xa4w\xb6\xc7\xb0" "e = 50\xa1" "A\xa4w\xa6\xac\xa8\xec = 47, "
       "\xa4w\xbf\xf2\xa5\xa2 = 3 (6% \xbf\xf2\xa5\xa2)\xa1" "A\r\n",
       6},
      // 数据包: 已发送 = 50，已接收 = 47，丢失 = 3 (6% 丢失)，
      {936,
       "    \xca\xfd\xbe\xdd\xb0\xfc: \xd2\xd1\xb7\xa2\xcb\xcd = 50\xa3\xac\xd2\xd1\xbd\xd3\xca\xd5 = "
       "47\xa3\xac\xb6\xaa\xca\xa7 = 3 (6% \xb6\xaa\xca\xa7)\xa3\xac\r\n",
       6},
      {950, "    Packets: Sent = 4, Received = 0, Lost = 4 (100% loss),\r\n", 100},
      {950, "(6% \xbf\xf2)\r\n", std::nullopt},  // half the word
  };
  for (const auto& c : cases)
    EXPECT_EQ(pingLossPercent(c.output, c.codePage), c.percent) << c.codePage << " " << c.output;
}
#endif

// Each command's facts stand in the order the commands were started: how it ended, its command
// line and its output's size; the observer hears each start and each end, from the commands'
// own threads.
TEST_F(CommandsTest, FactsOfEachCommandAndTheObserverCalls) {
  auto commands = networkToolCommands("127.0.0.1");
  // The echo tool below prints this and exits with status 1, so the loss of 4 percent must be read
  // even from a command that reports failure.
  std::string echo = "50 packets transmitted, 48 received, 4% packet loss, time 49071ms\n";
  testsupport::installFakeTool(tools_, commands[kEchoCommand].program,
                               {.output = echo, .exitCode = 1});
  testsupport::installFakeTool(tools_, commands[2].program, {.output = "hop\n"});
  // The name lookup only a relative PATH entry supplies: refused, not run.
  testsupport::installFakeTool(tmp_.folder("rel"), commands[0].program, {});
  // The PATH entry "rel" is resolved against the current folder, so this must be the parent of the
  // folder the name lookup was just installed in.
  testsupport::ScopedCurrentFolder current(tmp_.path());
  ScopedEnvironment path("PATH", tools_ + testsupport::pathListSeparator() + "rel");

  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> calls;
  DiagnosticRun run =
      runDiagnosticCommands("127.0.0.1", [&](const std::string& program, bool finished) {
        // The observer is called from the commands' threads, so the list needs the lock here; it
        // is read without one below because every call has returned by the time the run does.
        std::lock_guard lock(mutex);
        calls.emplace_back(program, finished);
      });

  // A refused command has no exit status and no output, while one that ran to its end counts as
  // finished whatever its status: 1 gives an error text, 0 leaves it empty. The 4 bytes are "hop"
  // and its newline.
  struct Expected {
    std::string outcome;
    std::optional<int64_t> exitStatus;
    uint64_t outputBytes;
    std::string error;
  } expected[] = {
      {"refused", std::nullopt, 0,
       "exec: \"" + commands[0].program +
           "\": cannot run executable found relative to current directory"},
      {"finished", 1, echo.size(), "exit status 1"},
      {"finished", 0, 4, ""},
  };
  ASSERT_EQ(run.commands.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const CommandFacts& f = run.commands[i];
    std::string line = commands[i].program;
    for (const auto& arg : commands[i].args) line += " " + arg;
    EXPECT_EQ(f.commandLine, line);
    EXPECT_EQ(toText(f.outcome), expected[i].outcome) << i;
    EXPECT_EQ(f.exitStatus, expected[i].exitStatus) << i;
    EXPECT_EQ(f.outputBytes, expected[i].outputBytes) << i;
    EXPECT_EQ(f.error, expected[i].error) << i;
  }
  EXPECT_EQ(run.pingLossPercent, 4);

  // Per program: its start, then its end; three programs, six calls.
  ASSERT_EQ(calls.size(), 6u);
  // Calls of different programs may interleave, so only the order within one program is checked.
  // Finding both calls for each of three programs among exactly six also rules out duplicates.
  for (const auto& c : commands) {
    auto start = std::find(calls.begin(), calls.end(), std::pair{c.program, false});
    auto end = std::find(calls.begin(), calls.end(), std::pair{c.program, true});
    EXPECT_TRUE(start < end && end != calls.end()) << c.program;
  }
}

}  // namespace
}  // namespace vopa::netenv
