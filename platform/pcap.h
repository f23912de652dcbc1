// The packet capture library (libpcap; on Windows the wpcap.dll of Npcap or WinPcap) behind a
// small interface that carries none of the library's types.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace vopa::platform {

// One interface as the capture library lists it.
struct CaptureInterface {
  std::string name;
  std::string description;
  uint32_t flags = 0;  // the library's interface flags
  bool loopback = false;
  bool hasIPv4 = false;
  bool hasIPv6 = false;
  std::vector<std::string>
      addresses;  // its IPv4 and IPv6 addresses as text, in the library's order
};

// Every interface the capture library knows, in its order. Fails with the library's text; on
// Windows with "couldn't load wpcap.dll" when the library cannot be loaded.
std::pair<std::vector<CaptureInterface>, Error> findAllInterfaces();

// Why the capture library could not list the interfaces or open one, in what a player can do
// about it. The library gives a code for few of its failures (pcap_findalldevs and pcap_open_live
// give a text only), so this layer, which knows the library's words and writes the texts of its
// own loading, reads the text once and hands the cause up typed.
enum class CaptureFailure {
  LibraryMissing,  // the library is not installed or lacks a function (Windows: wpcap.dll)
  NoPermission,    // the system lets only an administrator (root, or capture rights) capture
  Other,
};
// The cause of a failure text of findAllInterfaces, listCaptureInterfaces or LiveCapture::open.
CaptureFailure captureFailureOf(const Error& error);

// The interfaces worth capturing on, in the library's order. On POSIX only those not flagged
// loopback that have an IPv4 or IPv6 address: that leaves out "any", nflog, dbus and the like,
// so no frame is recorded twice. On Windows every listed interface.
std::pair<std::vector<CaptureInterface>, Error> listCaptureInterfaces();

// The netmask the library reports for an interface's network (pcap_lookupnet), in the byte order
// the filter compiler expects.
std::pair<uint32_t, Error> lookupNetmask(const std::string& interfaceName);
// What the filter compiler takes when the netmask is not known.
constexpr uint32_t kNetmaskUnknown = 0xffffffff;

// Whether an interface, named as the capture library names it, can still carry traffic.
enum class InterfaceState {
  Up,
  Down,     // switched off, or without a link (a cable pulled, a virtual pair's far end gone)
  Gone,     // no longer there
  Unknown,  // the system cannot say by this name (Windows: the library's device names)
};
// Asks the system (Linux: the interface's flags, IFF_UP and IFF_RUNNING; Windows: the operational
// status of the adapter whose GUID the device's name holds, GetIfEntry2); cheap enough for once a
// second. A name that holds no GUID on Windows is Unknown.
InterfaceState captureInterfaceState(const std::string& interfaceName);

// The capture library's name and version (pcap_lib_version); on Windows "not loaded" while
// wpcap.dll cannot be loaded.
std::string captureLibraryVersion();

// One frame with its capture information, as the library hands it over.
struct FrameView {
  int64_t seconds = 0;
  int64_t microseconds = 0;
  uint32_t capturedLength = 0;
  uint32_t length = 0;     // on the wire
  std::string_view bytes;  // the library's buffer: valid only during the call it is handed to
};
// Called for each frame of a dispatch, on the dispatching thread.
using FrameHandler = void (*)(void* context, const FrameView& frame);

enum class ReadResult {
  Frames,   // at least one frame was handed over
  Timeout,  // none within the read time-out
  Error,    // see lastError
  End,      // broken off (breakLoop) or the end of the stream; frames may have been handed over
};

// The library's own counters of a handle (pcap_stats); empty where it cannot say.
struct CaptureStats {
  std::optional<uint64_t> received;            // frames that passed the filter
  std::optional<uint64_t> droppedByBuffer;     // lost for want of room in the library's buffer
  std::optional<uint64_t> droppedByInterface;  // lost by the interface or its driver
};

// An interface opened for live capture. Not safe for concurrent use: the caller makes sure that
// no call is in progress when close() runs.
class LiveCapture {
 public:
  LiveCapture() = default;
  ~LiveCapture() { close(); }
  LiveCapture(LiveCapture&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  LiveCapture& operator=(LiveCapture&& other) noexcept;
  LiveCapture(const LiveCapture&) = delete;
  LiveCapture& operator=(const LiveCapture&) = delete;

  // pcap_open_live; the error is the library's text.
  static std::pair<LiveCapture, Error> open(const std::string& interfaceName, int snapLength,
                                            bool promiscuous, int timeoutMs);
  // As above, with a kernel buffer of bufferBytes where the library lets its size be set (Linux:
  // pcap_create, pcap_set_buffer_size and pcap_activate, failing with pcap_open_live's texts);
  // elsewhere the library's own buffer.
  static std::pair<LiveCapture, Error> open(const std::string& interfaceName, int snapLength,
                                            bool promiscuous, int timeoutMs, int bufferBytes);
  bool isOpen() const { return handle_ != nullptr; }
  // Compiles the expression (optimised) and installs it; compilation holds one lock for the whole
  // process. The error is the library's text (pcap_geterr).
  Error setFilter(const std::string& expression, uint32_t netmask);
  // pcap_datalink.
  int dataLink() const;
  // pcap_dispatch: hands the frames the library has ready, at most maxFrames (which must be
  // positive: some implementations read nothing for -1), to handler, then returns; none after the
  // read time-out.
  ReadResult dispatch(int maxFrames, FrameHandler handler, void* context);
  // The most frames a dispatch asked for maxFrames hands over: fewer than that means the library
  // had no more ready.
  int framesPerRead(int maxFrames) const;
  // pcap_stats; all empty when the library fails to answer.
  CaptureStats stats() const;
  // pcap_geterr.
  std::string lastError() const;
  // pcap_breakloop: a dispatch in progress on another thread, or the next one, returns End soon.
  // Some systems' reads wait for a frame however long that takes, their time-out
  // notwithstanding, so this is how a reader is told to finish.
  void breakLoop();
  // Waits at most `limit`, less once the library signals frames ready to read or breakLoop() is
  // called (Windows: the handle's read event, which Npcap sets once its buffer holds the least it
  // hands over). Returns false at once where the library has no such signal, and on POSIX: Linux's
  // ring signals every block a read time-out closes, which would end every wait within 10 ms.
  bool waitForFrames(std::chrono::milliseconds limit);
  // pcap_setnonblock: from now on a dispatch hands what is ready and never waits. Where the
  // library cannot, says why.
  Error setNonblocking();
  // pcap_close.
  void close();

 private:
  void* handle_ = nullptr;
};

}  // namespace vopa::platform
