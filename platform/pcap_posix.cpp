#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>

#include <mutex>

#include "platform/pcap.h"

namespace vopa::platform {

namespace {
// Older libpcap releases keep the filter compiler's state in globals.
std::mutex gCompileLock;

pcap_t* pcapOf(void* handle) { return static_cast<pcap_t*>(handle); }
}  // namespace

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
      if (a->addr->sa_family == AF_INET) entry.hasIPv4 = true;
      if (a->addr->sa_family == AF_INET6) entry.hasIPv6 = true;
    }
    list.push_back(std::move(entry));
  }
  pcap_freealldevs(all);
  return {list, {}};
}

std::pair<std::vector<CaptureInterface>, Error> listCaptureInterfaces() {
  auto [all, err] = findAllInterfaces();
  std::vector<CaptureInterface> kept;
  for (auto& entry : all) {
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

Error LiveCapture::setFilter(const std::string& expression, uint32_t netmask) {
  bpf_program program{};
  {
    std::lock_guard lock(gCompileLock);
    if (pcap_compile(pcapOf(handle_), &program, expression.c_str(), 1, netmask) != 0)
      return lastError();
  }
  int rc = pcap_setfilter(pcapOf(handle_), &program);
  pcap_freecode(&program);
  return rc == 0 ? Error() : lastError();
}

int LiveCapture::dataLink() const { return pcap_datalink(pcapOf(handle_)); }

ReadResult LiveCapture::next(CapturedFrame& frame) {
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  int rc = pcap_next_ex(pcapOf(handle_), &header, &data);
  if (rc == 0) return ReadResult::Timeout;
  if (rc == PCAP_ERROR_BREAK) return ReadResult::End;
  if (rc != 1) return ReadResult::Error;
  frame.seconds = header->ts.tv_sec;
  frame.microseconds = header->ts.tv_usec;
  frame.capturedLength = header->caplen;
  frame.length = header->len;
  frame.bytes.assign(reinterpret_cast<const char*>(data), header->caplen);
  return ReadResult::Frame;
}

std::string LiveCapture::lastError() const { return pcap_geterr(pcapOf(handle_)); }

void LiveCapture::breakLoop() { pcap_breakloop(pcapOf(handle_)); }

void LiveCapture::close() {
  if (handle_) pcap_close(pcapOf(std::exchange(handle_, nullptr)));
}

}  // namespace vopa::platform
