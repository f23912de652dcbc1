#include "netenv/commands.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "app/runlog.h"
#include "platform/process.h"

namespace vopa::netenv {

void OutputQueue::push(std::string output) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return outputs_.size() < capacity_; });
  outputs_.push_back(std::move(output));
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

// The host as it can be shown in one log line: control bytes and bytes outside ASCII written as
// \xNN, so a host from a broken descriptor cannot break the line or the console.
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

bool isHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

}  // namespace

void runCommand(const std::string& program, const std::vector<std::string>& args,
                OutputQueue& queue) {
  platform::ProgramResult result = platform::runProgram({program, args}, kCommandLimit);
  if (!result.error.empty()) logFailure(program, result.error);
  queue.push(std::move(result.output));
}

Error checkHost(const std::string& host) {
  // An IPv4 address in dotted form consists of the same characters, so one rule covers both.
  bool plain = !host.empty() && host[0] != '-';
  for (char c : host) plain = plain && isHostCharacter(c);
  if (plain) return {};
  return "the server host \"" + printable(host) +
         "\" is neither a plain host name nor an IPv4 address";
}

std::vector<std::string> runDiagnosticCommands(const std::string& host) {
  OutputQueue queue(3);
  Error hostError = checkHost(host);
  std::vector<std::thread> tasks;
  size_t tasksStarted = 0;
  for (const auto& command : platform::networkToolCommands(host)) {
    ++tasksStarted;
    auto task = [&queue, hostError, command] {
      if (!hostError.empty()) {
        logFailure(command.program, hostError);
        queue.push({});
        return;
      }
      runCommand(command.program, command.args, queue);
    };
    try {
      tasks.emplace_back(task);
    } catch (const std::system_error&) {
      // No thread to be had: the command runs here instead. The queue has room for every
      // output, so this cannot block; the report only takes longer.
      task();
    }
  }
  std::vector<std::string> outputs;
  for (size_t i = 0; i < tasksStarted; ++i) outputs.push_back(queue.pop());
  // Each task's last step is its push, so every one of them is ending by now.
  for (auto& t : tasks) t.join();
  return outputs;
}

}  // namespace vopa::netenv
