/*
 * Runs the network diagnostic commands side by side and turns their output into facts.
 * runDiagnosticCommands checks the host, starts a task per command and collects one output from
 * each through an OutputQueue. Unless the host was refused, a task goes through runCommand and
 * execute, and the echo and trace outputs are parsed before they are pushed. The parsers keep no
 * state. Results are read only after the threads are joined, which is why they need no lock.
 */
#include "netenv/commands.h"

#include <algorithm>
#include <array>

#include <charconv>
#include <cstdio>
#include <system_error>
#include <thread>

#include "runlog/runlog.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace vopa::netenv {

const char* toText(ToolOutcome outcome) {
  switch (outcome) {
    case ToolOutcome::Finished:
      return "finished";
    case ToolOutcome::NotFound:
      return "not found";
    case ToolOutcome::Refused:
      return "refused";
    case ToolOutcome::Killed:
      return "killed after the limit";
    case ToolOutcome::FailedToStart:
      return "failed to start";
    case ToolOutcome::Signaled:
      return "ended by a signal";
    case ToolOutcome::Failed:
      break;
  }
  return "failed";
}

void OutputQueue::push(std::string output) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return outputs_.size() < capacity_; });
  outputs_.push_back(std::move(output));
  // Pushers and poppers wait on the same condition, so waking just one could wake the wrong side
  // and leave the other asleep.
  changed_.notify_all();
}

std::string OutputQueue::pop() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !outputs_.empty(); });
  std::string output = std::move(outputs_.front());
  outputs_.pop_front();
  changed_.notify_all();
  return output;
}

namespace {

void logFailure(const std::string& program, const Error& error) {
  runlog::log("%s 運行失敗: %v", program, error);
}

bool isHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

// kExited becomes Finished with no look at the exit status, which execute stores beside it.
// kFailed and any value the switch does not list end as Failed.
ToolOutcome outcomeOf(platform::ProgramEnd end) {
  switch (end) {
    case platform::ProgramEnd::kExited:
      return ToolOutcome::Finished;
    case platform::ProgramEnd::kSignaled:
      return ToolOutcome::Signaled;
    case platform::ProgramEnd::kNotFound:
      return ToolOutcome::NotFound;
    case platform::ProgramEnd::kRefused:
      return ToolOutcome::Refused;
    case platform::ProgramEnd::kKilled:
      return ToolOutcome::Killed;
    case platform::ProgramEnd::kFailedToStart:
      return ToolOutcome::FailedToStart;
    case platform::ProgramEnd::kFailed:
      break;
  }
  return ToolOutcome::Failed;
}

CommandFacts startFacts(const platform::Command& command) {
  std::string line = command.program;
  for (const auto& arg : command.args) line += " " + arg;
  // The host may be anything a broken descriptor held; the facts reach a console and a file.
  CommandFacts facts;
  facts.commandLine = visibleText(line);
  return facts;
}

// Runs the command to its end and logs its failure; the output is left to the caller.
CommandFacts execute(const platform::Command& command, std::string& output) {
  CommandFacts facts = startFacts(command);
  auto start = std::chrono::steady_clock::now();
  platform::ProgramResult result = platform::runProgram(command, kCommandLimit);
  facts.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result.error.empty()) logFailure(command.program, result.error);
  facts.outcome = outcomeOf(result.end);
  facts.exitStatus = result.exitStatus;
  // Has to be taken before the output is moved out below.
  facts.outputBytes = result.output.size();
  facts.error = result.error;
  output = std::move(result.output);
  return facts;
}

}  // namespace

CommandFacts runCommand(const std::string& program, const std::vector<std::string>& args,
                        OutputQueue& queue,
                        const std::function<void(const std::string& output)>& read) {
  std::string output;
  CommandFacts facts = execute({program, args}, output);
  // read sees the output before push moves it away. push blocks while the queue is full, so the
  // caller needs spare capacity or someone popping.
  if (read) read(output);
  queue.push(std::move(output));
  return facts;
}

std::optional<double> pingLossPercent(std::string_view output, unsigned codePage) {
  if (!isValidUtf8(output)) {
    std::string text = platform::decodeCodePage(output, codePage);
    // Recursing only on changed text keeps output that decodes to itself from looping forever; it
    // is then searched as it stands.
    if (text != output) return pingLossPercent(text, codePage);
  }
  for (std::string_view marker : {"% loss)", "% packet loss", "% 遺失)", "% 丢失)"}) {
    size_t at = output.find(marker);
    if (at == std::string_view::npos) continue;
    // In "25% packet loss" at is the percent sign and from walks back to the 2, so 25 is parsed.
    // The number must reach exactly to the sign and be at most 100: "1.2.3%" stops after 1.2 and
    // is passed over.
    size_t from = at;
    while (from > 0 &&
           ((output[from - 1] >= '0' && output[from - 1] <= '9') || output[from - 1] == '.'))
      --from;
    double percent = 0;
    auto [end, problem] = std::from_chars(output.data() + from, output.data() + at, percent);
    if (from < at && problem == std::errc() && end == output.data() + at && percent <= 100)
      return percent;
  }
  return std::nullopt;
}

namespace {

// The number right after `label` (blanks skipped), or nullopt.
std::optional<double> numberAfter(std::string_view text, std::string_view label) {
  // For "Average = 12ms" and the label "Average =" this skips the blank and returns 12, as parsing
  // stops at the unit. Only the label's first occurrence is tried.
  size_t at = text.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  at += label.size();
  while (at < text.size() && text[at] == ' ') ++at;
  double v = 0;
  auto [end, problem] = std::from_chars(text.data() + at, text.data() + text.size(), v);
  if (problem != std::errc() || end == text.data() + at) return std::nullopt;
  return v;
}

}  // namespace

std::optional<RoundTrip> pingRoundTrip(std::string_view output, unsigned codePage) {
  if (!isValidUtf8(output)) {
    std::string text = platform::decodeCodePage(output, codePage);
    if (text != output) return pingRoundTrip(text, codePage);
  }
  // Linux: "rtt min/avg/max/mdev = 0.045/0.060/0.083/0.012 ms".
  if (size_t at = output.find("min/avg/max"); at != std::string_view::npos) {
    size_t eq = output.find("= ", at);
    if (eq != std::string_view::npos) {
      double v[3];
      const char* p = output.data() + eq + 2;
      const char* end = output.data() + output.size();
      // The example above gives 0.045, 0.060 and 0.083; each step skips the slash, and the fourth
      // figure is left unread. A bad number ends the search without trying the labels below.
      for (int i = 0; i < 3; ++i) {
        auto [next, problem] = std::from_chars(p, end, v[i]);
        if (problem != std::errc()) return std::nullopt;
        p = next < end && *next == '/' ? next + 1 : next;
      }
      return RoundTrip{v[0], v[1], v[2]};
    }
  }
  for (auto labels : {std::array<std::string_view, 3>{"Minimum =", "Average =", "Maximum ="},
                      std::array<std::string_view, 3>{"最小值 =", "平均 =", "最大值 ="}}) {
    // All three must come from the same language's set; a partial set counts as no answer.
    auto lo = numberAfter(output, labels[0]), mean = numberAfter(output, labels[1]),
         hi = numberAfter(output, labels[2]);
    if (lo && mean && hi) return RoundTrip{*lo, *mean, *hi};
  }
  return std::nullopt;
}

TraceOutcome traceOutcome(std::string_view output) {
  TraceOutcome outcome;
  size_t from = 0;
  while (from < output.size()) {
    size_t end = output.find('\n', from);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = trimSpace(output.substr(from, end - from));
    from = end + 1;
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    // A hop line begins with its number and a blank, so a "traceroute to" heading and empty lines
    // are skipped.
    if (digits == 0 || digits == line.size() || line[digits] != ' ') continue;
    ++outcome.hops;
    // Cleared for each hop, so that a last line such as "5  * * *" leaves no address rather than
    // that of hop 4.
    outcome.lastAddress.clear();
    // The last dotted quad of the line: the hop's address (tracert puts it last, traceroute
    // -n first, with nothing but times after it).
    size_t i = digits;
    while (i < line.size()) {
      size_t j = i;
      while (j < line.size() && ((line[j] >= '0' && line[j] <= '9') || line[j] == '.')) ++j;
      std::string_view token = line.substr(i, j - i);
      if (parseIpv4(token)) outcome.lastAddress = std::string(token);
      // A character that is neither digit nor dot moves i on by one, as otherwise the loop would
      // stand still.
      i = j == i ? i + 1 : j;
    }
  }
  return outcome;
}

// An empty host fails, and so does a leading '-', which a tool could take for an option. A colon
// is not accepted either, so IPv6 literals are refused.
Error checkHost(const std::string& host) {
  // An IPv4 address in dotted form consists of the same characters, so one rule covers both.
  bool plain = !host.empty() && host[0] != '-';
  for (char c : host) plain = plain && isHostCharacter(c);
  if (plain) return {};
  return "the server host \"" + visibleText(host, host.size(), Visible::PlainAscii) +
         "\" is neither a plain host name nor an IPv4 address";
}

DiagnosticRun runDiagnosticCommands(const std::string& host, const CommandObserver& observer) {
  // The capacity must not be below the number of commands: a task run on this thread pushes before
  // the pops begin.
  OutputQueue queue(3);
  Error hostError = checkHost(host);
  std::vector<platform::Command> commands = networkToolCommands(host);
  // One slot per command, each written by its own task only and read after every task has ended.
  std::vector<CommandFacts> facts(commands.size());
  std::optional<double> loss;
  std::optional<RoundTrip> roundTrip;
  TraceOutcome trace;
  std::vector<std::thread> tasks;
  for (size_t i = 0; i < commands.size(); ++i) {
    // i is captured by value because the loop changes it; the rest is by reference and outlives
    // the threads, which are joined below. The observer can be called from several threads at
    // once.
    auto task = [&queue, &hostError, &commands, &facts, &loss, &roundTrip, &trace, &observer, i] {
      const platform::Command& command = commands[i];
      if (observer) observer(command.program, false);
      // The observer hears of the end just before the output is handed in.
      auto read = [&, i](const std::string& output) {
        if (i == kEchoCommand) {
          loss = pingLossPercent(output);
          roundTrip = pingRoundTrip(output);
        }
        if (i == kTraceCommand) trace = traceOutcome(output);
        if (observer) observer(command.program, true);
      };
      if (hostError.empty()) {
        facts[i] = runCommand(command.program, command.args, queue, read);
        return;
      }
      logFailure(command.program, hostError);
      facts[i] = startFacts(command);
      facts[i].outcome = ToolOutcome::Refused;
      facts[i].error = hostError;
      if (observer) observer(command.program, true);
      // An empty output still has to be pushed, or the pops below would wait forever for it.
      queue.push(std::string());
    };
    std::thread worker;
    if (platform::startThread(worker, task).empty()) {
      tasks.push_back(std::move(worker));
    } else {
      // No thread to be had: the command runs here instead. The queue has room for every
      // output, so this cannot block; the report only takes longer.
      task();
    }
  }
  DiagnosticRun run;
  // Outputs arrive in the order the tasks finish, so run.outputs[i] need not belong to
  // commands[i].
  for (size_t i = 0; i < commands.size(); ++i) run.outputs.push_back(queue.pop());
  // Each task's last step is its push, so every one of them is ending by now.
  for (auto& t : tasks) t.join();
  run.commands = std::move(facts);
  run.pingLossPercent = loss;
  run.pingRoundTrip = roundTrip;
  run.trace = trace;
  return run;
}

}  // namespace vopa::netenv
