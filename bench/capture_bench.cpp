// Runs one capture task on an interface until SIGINT or SIGTERM, in the current folder, the way
// the program does during its window, then prints the library's counters. Used by
// bench/capture_bench.py to measure the task's cost.
#include <signal.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "capture/task.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: %s INTERFACE\n", argv[0]);
    return 2;
  }
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGINT);
  sigaddset(&wanted, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &wanted, nullptr);  // the task's threads inherit the mask

  vopa::capture::StopSignal stop;
  vopa::capture::CaptureFacts facts;
  std::thread task([&] { facts = vopa::capture::capturePackets(argv[1], stop); });
  int got = 0;
  sigwait(&wanted, &got);
  stop.deliver();
  task.join();
  // What the library counted, so a loss can be told apart: the kernel's buffer or the task.
  auto count = [](const std::optional<uint64_t>& n) { return n ? std::to_string(*n) : "unknown"; };
  std::printf("received %s dropped_by_buffer %s\n", count(facts.received).c_str(),
              count(facts.droppedByBuffer).c_str());
  return 0;
}
