// What each capture task did, as plain facts for the run's summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vopa::capture {

// The TCP ports the capture records (the filter names them): traffic on any other port is never
// in a capture file.
inline constexpr uint16_t kCapturedPorts[] = {64717, 64017};

// When something happened to an interface during the window: the second from the window's start
// and the local clock time (as in the summary's times).
struct InterfaceEvent {
  int64_t second = 0;
  std::string localTime;
};

// Why an interface the library listed was not captured on.
enum class LeftOutReason {
  Down,       // switched off or without a link when the capture started
  OverLimit,  // beyond the most interfaces one run captures on
};
// "down", "over_limit".
inline const char* toText(LeftOutReason reason) {
  return reason == LeftOutReason::Down ? "down" : "over_limit";
}
struct LeftOutInterface {
  std::string interfaceName;
  LeftOutReason reason = LeftOutReason::Down;
  std::vector<std::string> addresses;  // still this computer's own
};

// Why capturing failed, as far as the player can do something about it.
enum class CaptureFailureCause {
  None,            // no failure
  LibraryMissing,  // the capture library is not installed (Windows: Npcap)
  NoPermission,    // capturing needs administrator rights (root, or the program's capture rights)
  NoInterface,     // the library listed no interface worth capturing on
  Other,
};

struct CaptureFacts {
  std::string interfaceName;           // as the capture library names it
  std::string description;             // the library's description, in the system's text
  std::vector<std::string> addresses;  // the interface's addresses as text
  std::string fileName;                // the capture file, empty when none was created
  int bufferBytes = 0;                 // the kernel buffer asked for (where the library lets it be set)
  uint64_t frames = 0;                 // frame records written
  uint64_t bytes = 0;                  // bytes written to the file, header included
  bool removedAsEmpty = false;         // removed after the window because it held no frame
  // The library's own counters just before the handle closed; empty where it cannot say.
  std::optional<uint64_t> received, droppedByBuffer, droppedByInterface;
  std::string error;              // why the task ended early (open, file creation), if so
  CaptureFailureCause errorCause = CaptureFailureCause::None;  // the error's cause
  std::string readError;          // the first failed read, if any (an interface that went away)
  std::string writeError;         // the first failed write, if any (a full disk)
  uint64_t framesNotWritten = 0;  // frames read that did not reach the file
  // The interface was first seen down (switched off or without a link), or found gone; the task
  // ended when it was gone, as nothing more can be read from it.
  std::optional<InterfaceEvent> wentDown, wentAway;
};

}  // namespace vopa::capture

namespace vopa::capture {

// What passed the interface that carries the route to the game server in one second of the
// window: all traffic, the game's and everything else on this computer.
struct LoadSecond {
  int64_t second = 0;  // from the window's start
  uint64_t bytesIn = 0, bytesOut = 0, packetsIn = 0, packetsOut = 0;
};

struct InterfaceLoadFacts {
  std::string interfaceName;  // Linux: its name; Windows: its index
  std::optional<uint64_t> speedBps;  // the link's speed, when the system reports one
  std::vector<LoadSecond> seconds;   // in order; a second whose counters went back is left out
  std::string error;  // why the counters could not be read (the first failure), if so
};

}  // namespace vopa::capture
