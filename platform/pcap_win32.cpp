// wpcap.dll is not part of Windows: it comes with Npcap (or the older WinPcap), so it is loaded
// at run time, and the few functions and structures used here are declared from the library's
// documented interface.
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/pcap.h"
#include "platform/pcap_address.h"
#include "platform/win32.h"

namespace vopa::platform {

namespace {

constexpr int kErrorBufferSize = 256;
constexpr uint32_t kLoopbackFlag = 0x00000001;
constexpr int kEndOfStream = -2;

struct PcapAddress {
  PcapAddress* next;
  sockaddr* addr;
  sockaddr* netmask;
  sockaddr* broadaddr;
  sockaddr* dstaddr;
};

struct PcapInterface {
  PcapInterface* next;
  char* name;
  char* description;
  PcapAddress* addresses;
  uint32_t flags;
};

// On Windows the time stamp of a frame is a timeval of two 32-bit longs.
struct PcapFrameHeader {
  int32_t seconds;
  int32_t microseconds;
  uint32_t capturedLength;
  uint32_t length;
};

// pcap_stat, with room for the field that remote-capture builds of the library add.
struct PcapStats {
  unsigned int received;
  unsigned int dropped;
  unsigned int droppedByInterface;
  unsigned int capturedRemote;
};

using PcapHandler = void (*)(unsigned char*, const PcapFrameHeader*, const unsigned char*);

struct BpfProgram {
  unsigned int length;
  void* instructions;
};

struct Functions {
  int (*findalldevs)(PcapInterface**, char*);
  void (*freealldevs)(PcapInterface*);
  int (*lookupnet)(const char*, uint32_t*, uint32_t*, char*);
  void* (*open_live)(const char*, int, int, int, char*);
  int (*compile)(void*, BpfProgram*, const char*, int, uint32_t);
  int (*setfilter)(void*, BpfProgram*);
  void (*freecode)(BpfProgram*);
  int (*datalink)(void*);
  int (*dispatch)(void*, int, PcapHandler, unsigned char*);
  int (*stats)(void*, PcapStats*);
  const char* (*lib_version)();
  char* (*geterr)(void*);
  void (*close)(void*);
  void (*breakloop)(void*);
  int (*setnonblock)(void*, int, char*);  // may be missing: only the drain at the stop needs it
  HANDLE (*getevent)(void*);              // may be missing: a rest then lasts its whole time
};

std::mutex gLoadLock;
HMODULE gModule = nullptr;
Functions gFunctions{};
Error gMissing;  // set when the library loaded but lacks a function
std::mutex gCompileLock;

template <typename T>
bool bind(HMODULE module, T& slot, const char* name) {
  slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!slot && gMissing.empty()) gMissing = std::string("wpcap.dll lacks ") + name;
  return slot != nullptr;
}

// Looks in System32\Npcap first, then in System32; where the system supports restricted DLL
// search nowhere else, so a wpcap.dll planted beside the program or in the current folder is
// never loaded.
HMODULE loadModule() {
  static bool searchSet = false;
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  std::wstring npcap = std::wstring(system, n < MAX_PATH ? n : 0) + L"\\Npcap";
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto setDefault = reinterpret_cast<BOOL(WINAPI*)(DWORD)>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  auto addDirectory = reinterpret_cast<void*(WINAPI*)(PCWSTR)>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "AddDllDirectory")));
  if (setDefault && addDirectory) {
    if (!searchSet) {
      setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
      addDirectory(npcap.c_str());
      searchSet = true;
    }
    return LoadLibraryExW(L"wpcap.dll", nullptr,
                          LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  if (!searchSet) {
    SetDllDirectoryW(npcap.c_str());
    searchSet = true;
  }
  return LoadLibraryW(L"wpcap.dll");
}

// The library's functions, loading it when that has not succeeded yet; null with the error text
// when it cannot be loaded.
const Functions* library(Error& error) {
  std::lock_guard lock(gLoadLock);
  if (!gModule) {
    HMODULE module = loadModule();
    if (!module) {
      error = "couldn't load wpcap.dll";
      return nullptr;
    }
    gMissing.clear();
    Functions f{};
    bool complete =
        bind(module, f.findalldevs, "pcap_findalldevs") &
        bind(module, f.freealldevs, "pcap_freealldevs") &
        bind(module, f.lookupnet, "pcap_lookupnet") & bind(module, f.open_live, "pcap_open_live") &
        bind(module, f.compile, "pcap_compile") & bind(module, f.setfilter, "pcap_setfilter") &
        bind(module, f.freecode, "pcap_freecode") & bind(module, f.datalink, "pcap_datalink") &
        bind(module, f.dispatch, "pcap_dispatch") & bind(module, f.stats, "pcap_stats") &
        bind(module, f.lib_version, "pcap_lib_version") & bind(module, f.geterr, "pcap_geterr") &
        bind(module, f.close, "pcap_close") & bind(module, f.breakloop, "pcap_breakloop");
    f.setnonblock = reinterpret_cast<decltype(f.setnonblock)>(
        reinterpret_cast<void*>(GetProcAddress(module, "pcap_setnonblock")));
    f.getevent = reinterpret_cast<decltype(f.getevent)>(
        reinterpret_cast<void*>(GetProcAddress(module, "pcap_getevent")));
    if (!complete) {
      // A library that cannot serve every call is treated as missing, with its own reason.
      FreeLibrary(module);
      error = gMissing;
      return nullptr;
    }
    gFunctions = f;
    gModule = module;
  }
  return &gFunctions;
}

// The load happens when the program starts; a failure shows only at the first capture call.
[[maybe_unused]] const bool gLoadedAtStart = [] {
  Error ignored;
  return library(ignored) != nullptr;
}();

// Only reached through a handle, which exists only after a successful load.
const Functions& loaded() { return gFunctions; }

struct Dispatch {
  FrameHandler handler;
  void* context;
};

void onFrame(unsigned char* user, const PcapFrameHeader* header, const unsigned char* data) {
  auto* d = reinterpret_cast<Dispatch*>(user);
  d->handler(d->context, FrameView{static_cast<uint32_t>(header->seconds), header->microseconds,
                                   header->capturedLength, header->length,
                                   std::string_view(reinterpret_cast<const char*>(data),
                                                    header->capturedLength)});
}

}  // namespace

std::string captureLibraryVersion() {
  Error err;
  const Functions* f = library(err);
  if (!f) return "not loaded";
  const char* text = f->lib_version();
  return text ? text : "";
}

std::pair<std::vector<CaptureInterface>, Error> findAllInterfaces() {
  Error err;
  const Functions* f = library(err);
  if (!f) return {{}, err};
  char errbuf[kErrorBufferSize] = {};
  PcapInterface* all = nullptr;
  int listed = f->findalldevs(&all, errbuf);
  if (listed != 0) return {{}, errbuf};
  std::vector<CaptureInterface> list;
  for (PcapInterface* d = all; d; d = d->next) {
    CaptureInterface entry;
    entry.name = d->name ? d->name : "";
    entry.description = d->description ? d->description : "";
    entry.flags = d->flags;
    entry.loopback = (d->flags & kLoopbackFlag) != 0;
    for (PcapAddress* a = d->addresses; a; a = a->next) {
      if (!a->addr) continue;
      noteAddress(entry, a->addr);
    }
    list.push_back(std::move(entry));
  }
  f->freealldevs(all);
  return {list, {}};
}

std::pair<std::vector<CaptureInterface>, Error> listCaptureInterfaces() {
  return findAllInterfaces();
}

InterfaceState captureInterfaceState(const std::string& interfaceName) {
  // Npcap names a device by its adapter's GUID (\Device\NPF_{GUID}); other names (Wine's
  // library, which names the host's interfaces) cannot be asked about here.
  size_t open = interfaceName.find('{'), close = interfaceName.find('}', open);
  if (open == std::string::npos || close == std::string::npos) return InterfaceState::Unknown;
  std::wstring text = toWide(interfaceName.substr(open, close - open + 1));
  GUID guid{};
  if (IIDFromString(text.c_str(), &guid) != S_OK) return InterfaceState::Unknown;
  MIB_IF_ROW2 row{};
  if (ConvertInterfaceGuidToLuid(&guid, &row.InterfaceLuid) != NO_ERROR)
    return InterfaceState::Gone;  // no adapter has that GUID any more
  DWORD code = GetIfEntry2(&row);
  if (code == ERROR_FILE_NOT_FOUND) return InterfaceState::Gone;
  if (code != NO_ERROR) return InterfaceState::Unknown;
  switch (row.OperStatus) {
    case IfOperStatusUp:
      return InterfaceState::Up;
    case IfOperStatusNotPresent:
      return InterfaceState::Gone;
    case IfOperStatusDown:
    case IfOperStatusLowerLayerDown:
    case IfOperStatusDormant:
      return InterfaceState::Down;
    default:
      return InterfaceState::Unknown;
  }
}

std::pair<uint32_t, Error> lookupNetmask(const std::string& interfaceName) {
  Error err;
  const Functions* f = library(err);
  if (!f) return {0, err};
  char errbuf[kErrorBufferSize] = {};
  uint32_t net = 0, mask = 0;
  if (f->lookupnet(interfaceName.c_str(), &net, &mask, errbuf) != 0) return {0, errbuf};
  return {mask, {}};
}

std::pair<LiveCapture, Error> LiveCapture::open(const std::string& interfaceName, int snapLength,
                                                bool promiscuous, int timeoutMs) {
  Error err;
  const Functions* f = library(err);
  if (!f) return {LiveCapture(), err};
  char errbuf[kErrorBufferSize] = {};
  void* p = f->open_live(interfaceName.c_str(), snapLength, promiscuous ? 1 : 0, timeoutMs, errbuf);
  if (!p) return {LiveCapture(), errbuf};
  LiveCapture capture;
  capture.handle_ = p;
  return {std::move(capture), Error()};
}

std::pair<LiveCapture, Error> LiveCapture::open(const std::string& interfaceName, int snapLength,
                                                bool promiscuous, int timeoutMs, int) {
  // A rest here ends once frames wait (waitForFrames), so the library's own buffer suffices.
  return open(interfaceName, snapLength, promiscuous, timeoutMs);
}

Error LiveCapture::setFilter(const std::string& expression, uint32_t netmask) {
  BpfProgram program{};
  {
    std::lock_guard lock(gCompileLock);
    if (loaded().compile(handle_, &program, expression.c_str(), 1, netmask) != 0)
      return lastError();
  }
  int rc = loaded().setfilter(handle_, &program);
  loaded().freecode(&program);
  return rc == 0 ? Error() : lastError();
}

int LiveCapture::dataLink() const { return loaded().datalink(handle_); }

namespace {

// Wine's wpcap.dll (Linux players run Windows programs under it) returns from pcap_dispatch only
// once it has the full count, whatever the read time-out, so there a read takes one frame.
bool wholeCountOnly() {
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

}  // namespace

int LiveCapture::framesPerRead(int maxFrames) const { return wholeCountOnly() ? 1 : maxFrames; }

ReadResult LiveCapture::dispatch(int maxFrames, FrameHandler handler, void* context) {
  maxFrames = framesPerRead(maxFrames);
  Dispatch d{handler, context};
  int rc = loaded().dispatch(handle_, maxFrames, onFrame, reinterpret_cast<unsigned char*>(&d));
  if (rc > 0) return ReadResult::Frames;
  if (rc == 0) return ReadResult::Timeout;
  if (rc == kEndOfStream) return ReadResult::End;
  return ReadResult::Error;
}

CaptureStats LiveCapture::stats() const {
  PcapStats s{};
  if (loaded().stats(handle_, &s) != 0) return {};
  // Npcap and WinPcap do not count what the interface drops: their field stays 0.
  return {s.received, s.dropped, std::nullopt};
}

std::string LiveCapture::lastError() const {
  const char* text = loaded().geterr(handle_);
  return text ? text : "";
}

void LiveCapture::breakLoop() { loaded().breakloop(handle_); }

bool LiveCapture::waitForFrames(std::chrono::milliseconds limit) {
  // Npcap sets the event once its buffer holds the least a read hands over, and pcap_breakloop
  // sets it too, so the stop ends the wait.
  HANDLE event = loaded().getevent ? loaded().getevent(handle_) : nullptr;
  if (!event) return false;
  WaitForSingleObject(event, static_cast<DWORD>(limit.count()));
  return true;
}

Error LiveCapture::setNonblocking() {
  // Wine's reads take one frame each and never find none, so a task there never rests and has
  // nothing to drain; how its reads behave without waiting is not known.
  if (wholeCountOnly()) return "reads that do not wait are not used under Wine";
  if (!loaded().setnonblock) return "wpcap.dll lacks pcap_setnonblock";
  char errbuf[kErrorBufferSize] = "";
  return loaded().setnonblock(handle_, 1, errbuf) == 0 ? Error() : Error(errbuf);
}

void LiveCapture::close() {
  if (handle_) loaded().close(std::exchange(handle_, nullptr));
}

}  // namespace vopa::platform
