// The diagnostic commands: the system's name lookup, echo and route-trace tools run side by side
// against the server host, each handing its whole output to the environment report.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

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
// and a non-zero exit status are logged as "<program> 運行失敗: <error>".
void runCommand(const std::string& program, const std::vector<std::string>& args,
                OutputQueue& queue);

// Empty when the host can be given to the tools as their destination: a plain host name
// (letters, digits, hyphens and dots, not beginning with a hyphen) or an IPv4 address, so that no
// tool can read it as an option. Otherwise a text saying why not.
Error checkHost(const std::string& host);

// Starts the three commands at once against the host and returns their outputs in the order they
// finished. When the host fails checkHost no program is started: each command logs its failure
// with that error and contributes an empty output.
std::vector<std::string> runDiagnosticCommands(const std::string& host);

}  // namespace vopa::netenv
