// Capture control: which interfaces to capture on, one capture task per interface for the
// diagnostic window, and the removal of capture files that recorded nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/facts.h"
#include "capture/task.h"
#include "platform/pcap.h"

namespace vopa::capture {

using InterfaceSource = std::function<std::pair<std::vector<platform::CaptureInterface>, Error>()>;

// The interfaces to capture on, as the capture library lists them: those whose name does not
// contain "Loopback" and that the library does not flag loopback. A failed listing and an empty result are logged; the run goes on. The
// listing's error, if any, goes to listError when given, and its cause to listCause.
std::vector<platform::CaptureInterface> listInterfaces(
    const InterfaceSource& source = platform::listCaptureInterfaces, Error* listError = nullptr,
    CaptureFailureCause* listCause = nullptr);

// The capture tasks of one run.
class Captures {
 public:
  Captures() = default;
  ~Captures() { stop(); }
  Captures(const Captures&) = delete;
  Captures& operator=(const Captures&) = delete;

  // One task per interface, each on a thread of its own; what happens to an interface is timed
  // from origin (the window's start). bufferBytes[i], where given, is interface i's kernel buffer.
  void start(const std::vector<platform::CaptureInterface>& interfaces,
             std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now(),
             const std::vector<int>& bufferBytes = {});
  // Hands every task its stop token and returns once every task has ended, with what each task
  // did, in the order they were started (a task whose thread could not start included). Tasks
  // that ended by themselves do not hold it up.
  std::vector<CaptureFacts> stop();

 private:
  struct Task {
    std::unique_ptr<StopSignal> stop;
    std::unique_ptr<CaptureFacts> facts;  // filled by the task's thread when it ends
    std::thread thread;
  };
  std::vector<Task> tasks_;
};

// Deletes the files of the folder whose name ends with "NET.db" and that hold only the 24-byte
// file header, and marks the facts of those files as removed. Returns false when the folder
// cannot be listed (logged, after the pause).
bool removeEmptyCaptures(const std::string& folder, std::vector<CaptureFacts>* facts = nullptr);

// The capture file the task wrote and kept, joined to the folder; empty when there is none.
std::string keptCaptureFile(const std::string& folder, const CaptureFacts& facts);

}  // namespace vopa::capture
