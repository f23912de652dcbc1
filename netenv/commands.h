// The diagnostic commands: the system's name lookup, echo and route-trace tools run side by side
// against the server host, each handing its whole output to the environment report.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netenv/facts.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/text.h"

namespace vopa::netenv {

// The outputs of the commands in the order they finish. push waits while the queue is full, pop
// while it is empty; the report makes it with room for three, one for each command, so no
// command ever waits to hand in its output.
class OutputQueue {
 public:
  explicit OutputQueue(size_t capacity) : capacity_(capacity) {}
  void push(std::string output);
  std::string pop();

 private:
  size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> outputs_;
};

// The longest a command may run before it is killed. The tools end on their own (50 echo
// requests take about 50 seconds; a route trace is bounded by its 30 hops, which on Windows can
// take six minutes when no hop answers), so this only keeps a tool that hangs from holding the
// report, and with it the end of the run, forever.
inline constexpr std::chrono::minutes kCommandLimit{10};

// Runs the program with its arguments to its end and puts everything it wrote to standard output
// and standard error into the queue, also when it could not start or failed. A failure to start
// and a non-zero exit status are logged as "<program> 運行失敗: <error>". `read`, when given, sees
// the output just before it is queued. Returns how it went.
CommandFacts runCommand(const std::string& program, const std::vector<std::string>& args,
                        OutputQueue& queue,
                        const std::function<void(const std::string& output)>& read = {});

// Told, with the program's name, when each command starts (finished false) and when it has ended
// (finished true, just before its output is handed in). The three commands run on threads of
// their own and call it at the same time, so it must be safe to call from several threads at once
// and must return quickly; every call has returned before runDiagnosticCommands returns.
using CommandObserver = std::function<void(const std::string& program, bool finished)>;

// The system's own network tools aimed at one host, in this order: a name lookup, 50 echo
// requests, and a route trace that does not look up the hops' names (digest_posix.cpp,
// digest_win32.cpp, beside the keywords of each system's tools).
// Windows: nslookup HOST, ping -n 50 HOST, tracert -d HOST.
// POSIX:   nslookup HOST, ping -c 50 HOST, traceroute -n HOST.
std::vector<platform::Command> networkToolCommands(const std::string& host);

// Where the echo tool stands among networkToolCommands.
inline constexpr size_t kEchoCommand = 1;
// And the route trace.
inline constexpr size_t kTraceCommand = 2;

// The loss the echo tool's statistics give, in percent: Windows "(6% loss)", on a Traditional
// Chinese Windows "(6% 遺失)", on a Simplified Chinese one "(6% 丢失)", Linux iputils
// "4% packet loss"; nullopt when the output holds none of them. The output is read as the tool
// wrote it, in UTF-8 or in the code page given (the console's, where the tools write in it).
std::optional<double> pingLossPercent(std::string_view output,
                                      unsigned codePage = platform::toolCodePage());

// The echo tool's round-trip statistics in milliseconds: Linux iputils "rtt min/avg/max/mdev =
// 0.045/0.060/0.083/0.012 ms", Windows "Minimum = 1ms, Maximum = 3ms, Average = 2ms" (in English
// or Traditional Chinese, in UTF-8 or the code page given); nullopt when none of them is there.
struct RoundTrip {
  double minMs = 0, meanMs = 0, maxMs = 0;
};
std::optional<RoundTrip> pingRoundTrip(std::string_view output,
                                       unsigned codePage = platform::toolCodePage());

// The route trace's hop lines (a line that starts with its hop number) and the last IPv4
// address the last of them names ("" when it names none: no answer at that hop).
struct TraceOutcome {
  int hops = 0;
  std::string lastAddress;
};
TraceOutcome traceOutcome(std::string_view output);

// Empty when the host can be given to the tools as their destination: a plain host name
// (letters, digits, hyphens and dots, not beginning with a hyphen) or an IPv4 address, so that no
// tool can read it as an option. Otherwise a text saying why not.
Error checkHost(const std::string& host);

struct DiagnosticRun {
  std::vector<std::string> outputs;       // in the order the commands finished
  std::vector<CommandFacts> commands;     // in the order they were started
  std::optional<double> pingLossPercent;  // off the echo tool's output
  std::optional<RoundTrip> pingRoundTrip;
  TraceOutcome trace;
};

// Starts the three commands at once against the host and returns their outputs in the order they
// finished, with what became of each. When the host fails checkHost no program is started: each
// command logs its failure with that error, is "refused" and contributes an empty output.
DiagnosticRun runDiagnosticCommands(const std::string& host, const CommandObserver& observer = {});

}  // namespace vopa::netenv
