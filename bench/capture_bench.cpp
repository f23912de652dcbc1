// Runs one capture task on an interface until SIGINT or SIGTERM, in the current folder, the way
// the program does during its window. Used by bench/capture_bench.py to measure the task's cost.
#include <signal.h>

#include <cstdio>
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
  std::thread task([&] { vopa::capture::capturePackets(argv[1], stop); });
  int got = 0;
  sigwait(&wanted, &got);
  stop.deliver();
  task.join();
  return 0;
}
