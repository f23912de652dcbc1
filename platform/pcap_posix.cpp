/*
 * Live packet capture on top of libpcap for POSIX systems, plus interface queries through libpcap
 * and an ioctl. An open call yields a LiveCapture that holds the pcap handle; the filter, read,
 * statistics and stop calls all work on that handle until close gives it back. Frames travel from
 * pcap_dispatch through a C callback to the handler the caller passed in. Failures come back as
 * text, mostly libpcap's own, and an empty Error means success.
 */
#include <net/if.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <mutex>

#include "platform/pcap.h"
#include "platform/pcap_address.h"

namespace vopa::platform {

namespace {
// Older libpcap releases keep the filter compiler's state in globals.
std::mutex gCompileLock;

pcap_t* pcapOf(void* handle) { return static_cast<pcap_t*>(handle); }

// Carries two values through libpcap's single user pointer. It lives on the stack of
// LiveCapture::dispatch, which is long enough because callbacks run only while pcap_dispatch is
// running.
struct Dispatch {
  FrameHandler handler;
  void* context;
};

// The view points into libpcap's buffer, so a handler must copy what it wants to keep after
// returning. Its size is caplen, the bytes captured: a 1500-byte frame cut at a snap length of 96
// gives a 96-byte view while len still says 1500.
void onFrame(u_char* user, const pcap_pkthdr* header, const u_char* data) {
  auto* d = reinterpret_cast<Dispatch*>(user);
  d->handler(d->context,
             FrameView{header->ts.tv_sec, header->ts.tv_usec, header->caplen, header->len,
                       std::string_view(reinterpret_cast<const char*>(data), header->caplen)});
}
}  // namespace

std::string captureLibraryVersion() { return pcap_lib_version(); }

InterfaceState captureInterfaceState(const std::string& interfaceName) {
  // ifr_name has IFNAMSIZ bytes including the terminator. With IFNAMSIZ at 16, a 15-character name
  // fits, and the zeroed request supplies its final null.
  if (interfaceName.size() >= IFNAMSIZ) return InterfaceState::Unknown;
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return InterfaceState::Unknown;
  ifreq request{};
  std::memcpy(request.ifr_name, interfaceName.c_str(), interfaceName.size());
  int rc = ioctl(s, SIOCGIFFLAGS, &request);
  // Saved before close, which may overwrite errno.
  int error = errno;
  ::close(s);
  if (rc != 0) return error == ENODEV ? InterfaceState::Gone : InterfaceState::Unknown;
  // Up alone is not enough: an interface switched on without a link carries nothing either.
  const short needed = IFF_UP | IFF_RUNNING;
  return (request.ifr_flags & needed) == needed ? InterfaceState::Up : InterfaceState::Down;
}

std::pair<std::vector<CaptureInterface>, Error> findAllInterfaces() {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* all = nullptr;
  if (pcap_findalldevs(&all, errbuf) != 0) return {{}, errbuf};
  std::vector<CaptureInterface> list;
  for (pcap_if_t* d = all; d; d = d->next) {
    CaptureInterface entry;
    entry.name = d->name ? d->name : "";
    entry.description = d->description ? d->description : "";
    entry.flags = d->flags;
    entry.loopback = (d->flags & PCAP_IF_LOOPBACK) != 0;
    for (pcap_addr_t* a = d->addresses; a; a = a->next) {
      if (!a->addr) continue;
      noteAddress(entry, a->addr);
    }
    list.push_back(std::move(entry));
  }
  // The list owns the names and descriptions, so it is freed only after each entry has copied them
  // into strings.
  pcap_freealldevs(all);
  return {list, {}};
}

std::pair<std::vector<CaptureInterface>, Error> listCaptureInterfaces() {
  auto [all, err] = findAllInterfaces();
  std::vector<CaptureInterface> kept;
  for (auto& entry : all) {
    // Keeps an interface only if it is not loopback and has at least one IPv4 or IPv6 address.
    if (!entry.loopback && (entry.hasIPv4 || entry.hasIPv6)) kept.push_back(std::move(entry));
  }
  return {kept, err};
}

std::pair<uint32_t, Error> lookupNetmask(const std::string& interfaceName) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  bpf_u_int32 net = 0, mask = 0;
  if (pcap_lookupnet(interfaceName.c_str(), &net, &mask, errbuf) != 0) return {0, errbuf};
  return {mask, {}};
}

std::pair<LiveCapture, Error> LiveCapture::open(const std::string& interfaceName, int snapLength,
                                                bool promiscuous, int timeoutMs) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* p =
      pcap_open_live(interfaceName.c_str(), snapLength, promiscuous ? 1 : 0, timeoutMs, errbuf);
  if (!p) return {LiveCapture(), errbuf};
  LiveCapture capture;
  capture.handle_ = p;
  return {std::move(capture), Error()};
}

std::pair<LiveCapture, Error> LiveCapture::open(const std::string& interfaceName, int snapLength,
                                                bool promiscuous, int timeoutMs, int bufferBytes) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* p = pcap_create(interfaceName.c_str(), errbuf);
  if (!p) return {LiveCapture(), errbuf};
  int status = pcap_set_snaplen(p, snapLength);
  // Options can only be set before activation, and the first non-zero status skips the remaining
  // steps, so that status is the one reported below.
  if (status == 0) status = pcap_set_promisc(p, promiscuous ? 1 : 0);
  if (status == 0) status = pcap_set_timeout(p, timeoutMs);
  if (status == 0) status = pcap_set_buffer_size(p, bufferBytes);
  if (status == 0) status = pcap_activate(p);  // a warning (positive) still opens it
  if (status >= 0) {
    LiveCapture capture;
    capture.handle_ = p;
    return {std::move(capture), Error()};
  }
  // The texts pcap_open_live gives for the same failures.
  std::string error;
  // PCAP_ERROR is the generic code, whose detail is only in the handle's message; the other codes
  // have a text of their own. The message belongs to the handle, so it is copied before
  // pcap_close.
  if (status == PCAP_ERROR) {
    error = interfaceName + ": " + pcap_geterr(p);
  } else if ((status == PCAP_ERROR_NO_SUCH_DEVICE || status == PCAP_ERROR_PERM_DENIED ||
              status == PCAP_ERROR_PROMISC_PERM_DENIED) &&
             *pcap_geterr(p) != '\0') {
    error = interfaceName + ": " + pcap_statustostr(status) + " (" + pcap_geterr(p) + ")";
  } else {
    error = interfaceName + ": " + pcap_statustostr(status);
  }
  pcap_close(p);
  // Cut to the length an error buffer could hold, one byte being its terminator.
  return {LiveCapture(), error.substr(0, PCAP_ERRBUF_SIZE - 1)};
}

Error LiveCapture::setFilter(const std::string& expression, uint32_t netmask) {
  bpf_program program{};
  {
    std::lock_guard lock(gCompileLock);
    if (pcap_compile(pcapOf(handle_), &program, expression.c_str(), 1, netmask) != 0)
      return lastError();
  }
  int rc = pcap_setfilter(pcapOf(handle_), &program);
  // The compiled program can be freed whether or not installing it worked, since the handle does
  // not refer to it afterwards.
  pcap_freecode(&program);
  return rc == 0 ? Error() : lastError();
}

int LiveCapture::dataLink() const { return pcap_datalink(pcapOf(handle_)); }

int LiveCapture::framesPerRead(int maxFrames) const { return maxFrames; }

ReadResult LiveCapture::dispatch(int maxFrames, FrameHandler handler, void* context) {
  Dispatch d{handler, context};
  int rc = pcap_dispatch(pcapOf(handle_), maxFrames, onFrame, reinterpret_cast<u_char*>(&d));
  if (rc > 0) return ReadResult::Frames;
  if (rc == 0) return ReadResult::Timeout;
  // This code is negative like the real errors, so it is told apart before the fallback; it means
  // breakLoop ended the read.
  if (rc == PCAP_ERROR_BREAK) return ReadResult::End;
  return ReadResult::Error;
}

CaptureStats LiveCapture::stats() const {
  pcap_stat s{};
  if (pcap_stats(pcapOf(handle_), &s) != 0) return {};
  return {s.ps_recv, s.ps_drop, s.ps_ifdrop};
}

std::string LiveCapture::lastError() const { return pcap_geterr(pcapOf(handle_)); }

void LiveCapture::breakLoop() { pcap_breakloop(pcapOf(handle_)); }

// Returns at once without sleeping; false says that no wait took place.
bool LiveCapture::waitForFrames(std::chrono::milliseconds) { return false; }

Error LiveCapture::setNonblocking() {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  return pcap_setnonblock(pcapOf(handle_), 1, errbuf) == 0 ? Error() : Error(errbuf);
}

void LiveCapture::close() {
  // The handle is cleared as it is handed over, so a second close does nothing.
  if (handle_) pcap_close(pcapOf(std::exchange(handle_, nullptr)));
}

}  // namespace vopa::platform
