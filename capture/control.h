// Capture control: which interfaces to capture on, one capture task per interface for the
// diagnostic window, and the removal of capture files that recorded nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/task.h"
#include "platform/pcap.h"

namespace vopa::capture {

using InterfaceSource = std::function<std::pair<std::vector<platform::CaptureInterface>, Error>()>;

// The names of the interfaces to capture on: those the capture library lists whose name does not
// contain "Loopback". A failed listing and an empty result are logged; the run goes on.
std::vector<std::string> listInterfaces(
    const InterfaceSource& source = platform::listCaptureInterfaces);

// The capture tasks of one run.
class Captures {
 public:
  Captures() = default;
  ~Captures() { stop(); }
  Captures(const Captures&) = delete;
  Captures& operator=(const Captures&) = delete;

  // One task per interface, each on a thread of its own.
  void start(const std::vector<std::string>& interfaces);
  // Hands every task its stop token and returns once every task has ended. Tasks that ended by
  // themselves do not hold it up.
  void stop();

 private:
  struct Task {
    std::unique_ptr<StopSignal> stop;
    std::thread thread;
  };
  std::vector<Task> tasks_;
};

// Deletes the files of the folder whose name ends with "NET.db" and that hold only the 24-byte
// file header. Returns false when the folder cannot be listed (logged, after the pause).
bool removeEmptyCaptures(const std::string& folder);

}  // namespace vopa::capture
