#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>

#include "platform/icmp.h"
#include "platform/icmp_detail.h"

namespace vopa::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kEchoReply = 0, kUnreachable = 3, kEchoRequest = 8, kTimeExceeded = 11;
constexpr uint8_t kFragmentationNeeded = 4;  // code of kUnreachable

std::string systemText(int code) { return std::strerror(code); }

std::string ipText(in_addr a) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

uint16_t checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += uint32_t(data[i]) << 8 | data[i + 1];
  if (size % 2) sum += uint32_t(data[size - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// An echo request: type, code, checksum, identifier, sequence number, then a recognisable payload.
std::vector<uint8_t> echoRequest(uint16_t id, uint16_t sequence, size_t payload) {
  std::vector<uint8_t> p(8 + payload);
  p[0] = kEchoRequest;
  p[4] = static_cast<uint8_t>(id >> 8);
  p[5] = static_cast<uint8_t>(id);
  p[6] = static_cast<uint8_t>(sequence >> 8);
  p[7] = static_cast<uint8_t>(sequence);
  for (size_t i = 0; i < payload; ++i) p[8 + i] = static_cast<uint8_t>('a' + i % 26);
  uint16_t sum = checksum(p.data(), p.size());
  p[2] = static_cast<uint8_t>(sum >> 8);
  p[3] = static_cast<uint8_t>(sum);
  return p;
}

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

std::string pingGroupRange() {
  std::ifstream in("/proc/sys/net/ipv4/ping_group_range");
  std::string a, b;
  if (!(in >> a >> b)) return "";
  return a + " " + b;
}

struct Probe {
  uint64_t tag = 0;
  int fd = -1;  // the probe's own socket (datagram mode); -1 in raw mode
  uint16_t sequence = 0;
  in_addr target{};
  Clock::time_point sent, deadline;
};

// The outcome of an ICMP error about one of our probes, from its type and code.
EchoResult fromIcmpError(uint8_t type, uint8_t code, uint32_t mtu, const std::string& from) {
  EchoResult r;
  r.from = from;
  if (type == kTimeExceeded) {
    r.outcome = EchoOutcome::TimeExceeded;
  } else if (type == kUnreachable && code == kFragmentationNeeded) {
    r.outcome = EchoOutcome::TooBig;
    r.nextHopMtu = mtu;
  } else if (type == kUnreachable) {
    r.outcome = EchoOutcome::Unreachable;
  } else {
    r.error = format("an unexpected ICMP answer (type %d, code %d) from %s", type, code, from);
  }
  return r;
}

class PosixProber final : public EchoProber {
 public:
  // rawFd < 0: one datagram socket per probe; otherwise the shared raw socket.
  explicit PosixProber(int rawFd) : raw_(rawFd) {
    std::random_device seed;
    id_ = static_cast<uint16_t>(seed());
    sequence_ = static_cast<uint16_t>(seed());
  }
  ~PosixProber() override {
    for (Probe& p : pending_)
      if (p.fd >= 0) close(p.fd);
    if (raw_ >= 0) close(raw_);
  }

  void send(uint64_t tag, const EchoRequest& request) override {
    // Whatever the shared raw socket holds now came before this probe left, so it may answer
    // only the probes already in flight. Left queued, an answer that carries the number this
    // probe is about to use (a target that answers ahead, or an answer made up by anyone on the
    // way) would be read after the send and taken for this probe's.
    if (raw_ >= 0) readRaw(Clock::now());
    Probe p;
    p.tag = tag;
    p.sequence = ++sequence_;
    p.sent = Clock::now();
    p.deadline = p.sent + request.limit;
    EchoResult r;
    r.tag = tag;
    if (inet_pton(AF_INET, request.target.c_str(), &p.target) != 1) {
      r.error = format("%s is not an IPv4 address", visibleText(request.target));
      ready_.push_back(r);
      return;
    }
    int fd = raw_;
    if (fd < 0) {
      fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
      if (fd < 0) {
        r.error = "cannot open an ICMP socket: " + systemText(errno);
        ready_.push_back(r);
        return;
      }
      p.fd = fd;
      int on = 1;
      setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
    }
    int ttl = std::clamp(request.ttl, 1, 255);
    // PROBE sets don't-fragment but ignores what the system learnt about the path's MTU, so
    // each size is really tried; DONT lets the 56-byte probes through whatever was learnt.
    int pmtu = request.dontFragment ? IP_PMTUDISC_PROBE : IP_PMTUDISC_DONT;
    std::vector<uint8_t> packet = echoRequest(id_, p.sequence, request.payload);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = p.target;
    ssize_t n = -1;
    int failure = 0;
    if (setsockopt(fd, SOL_IP, IP_TTL, &ttl, sizeof ttl) != 0 ||
        setsockopt(fd, SOL_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu) != 0) {
      failure = errno;
    } else {
      n = sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      if (n < 0) failure = errno;
    }
    if (n == static_cast<ssize_t>(packet.size())) {
      pending_.push_back(p);
      return;
    }
    if (p.fd >= 0) close(p.fd);
    if (failure == EMSGSIZE) {
      // Larger than this computer's own interface lets out with don't-fragment.
      r.outcome = EchoOutcome::TooBig;
    } else if (failure == EHOSTUNREACH || failure == ENETUNREACH) {
      // Refused by this computer's own routing table: no answer from anywhere.
      r.outcome = EchoOutcome::NoRoute;
      r.error = systemText(failure);
    } else {
      r.error = "cannot send an ICMP echo: " + systemText(failure ? failure : EIO);
    }
    ready_.push_back(r);
  }

  std::vector<EchoResult> collect(std::chrono::milliseconds wait) override {
    if (ready_.empty() && !pending_.empty()) waitAndRead(wait);
    return detail::takeOutcomes(pending_, ready_, [](Probe& p) {
      if (p.fd >= 0) close(p.fd);
    });
  }

  size_t pending() const override { return pending_.size() + ready_.size(); }

 private:
  void waitAndRead(std::chrono::milliseconds wait) {
    int timeout = static_cast<int>(detail::firstWait(pending_, wait).count());
    std::vector<pollfd> fds;
    if (raw_ >= 0) {
      fds.push_back({raw_, POLLIN, 0});
    } else {
      for (const Probe& p : pending_) fds.push_back({p.fd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), timeout) <= 0) return;
    Clock::time_point arrived = Clock::now();
    if (raw_ >= 0) {
      readRaw(arrived);
      return;
    }
    for (const pollfd& f : fds) {
      if (f.revents == 0) continue;
      auto it = std::find_if(pending_.begin(), pending_.end(),
                             [&](const Probe& p) { return p.fd == f.fd; });
      if (it == pending_.end()) continue;
      std::optional<EchoResult> r = (f.revents & POLLERR) ? readError(*it) : readReply(*it);
      if (!r) continue;
      r->tag = it->tag;
      r->rtt = arrived - it->sent;
      ready_.push_back(*r);
      close(it->fd);
      pending_.erase(it);
    }
  }

  // A router's (or the target's) ICMP error about the probe, from the socket's error queue.
  static std::optional<EchoResult> readError(const Probe& p) {
    char data[1600];
    char control[512];
    sockaddr_in offender{};
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_name = &offender;
    msg.msg_namelen = sizeof offender;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(p.fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return std::nullopt;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
      sock_extended_err ee;
      std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
      if (ee.ee_origin == SO_EE_ORIGIN_ICMP) {
        sockaddr_in from{};
        std::memcpy(&from, SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(c))),
                    sizeof from);
        return fromIcmpError(ee.ee_type, ee.ee_code, ee.ee_info, ipText(from.sin_addr));
      }
      EchoResult r;
      if (ee.ee_errno == EMSGSIZE) {
        r.outcome = EchoOutcome::TooBig;
        r.nextHopMtu = ee.ee_info;
      } else {
        r.error = "the ICMP echo failed: " + systemText(static_cast<int>(ee.ee_errno));
      }
      return r;
    }
    return std::nullopt;
  }

  // The echo reply: the system hands the socket only replies that carry its identifier.
  static std::optional<EchoResult> readReply(const Probe& p) {
    uint8_t data[1600];
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    ssize_t n = recvfrom(p.fd, data, sizeof data, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                         &fromSize);
    if (n < 8 || data[0] != kEchoReply || read16(data + 6) != p.sequence) return std::nullopt;
    EchoResult r;
    r.outcome = EchoOutcome::Reply;
    r.from = ipText(from.sin_addr);
    return r;
  }

  // Every ICMP message that reached the raw socket: replies and errors that concern our probes
  // are matched by identifier, sequence number and target (an error's by the header it quotes),
  // the rest dropped.
  void readRaw(Clock::time_point arrived) {
    for (;;) {
      uint8_t data[1600];
      sockaddr_in from{};
      socklen_t fromSize = sizeof from;
      ssize_t n = recvfrom(raw_, data, sizeof data, MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &fromSize);
      if (n <= 0) return;
      size_t size = static_cast<size_t>(n);
      size_t ihl = size_t(data[0] & 0x0f) * 4;
      if (size < ihl + 8) continue;
      const uint8_t* icmp = data + ihl;
      uint16_t id = 0, sequence = 0;
      in_addr to{};
      if (icmp[0] == kEchoReply) {
        id = read16(icmp + 4);
        sequence = read16(icmp + 6);
        to = from.sin_addr;
      } else if (icmp[0] == kTimeExceeded || icmp[0] == kUnreachable) {
        // The answer quotes our packet's IP header and the first 8 bytes of its ICMP header.
        const uint8_t* inner = icmp + 8;
        if (size < ihl + 8 + 20) continue;
        size_t innerIhl = size_t(inner[0] & 0x0f) * 4;
        if (inner[9] != IPPROTO_ICMP || size < ihl + 8 + innerIhl + 8) continue;
        std::memcpy(&to, inner + 16, 4);
        id = read16(inner + innerIhl + 4);
        sequence = read16(inner + innerIhl + 6);
      } else {
        continue;
      }
      if (id != id_) continue;
      auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Probe& p) {
        return p.sequence == sequence && p.target.s_addr == to.s_addr;
      });
      if (it == pending_.end()) continue;
      EchoResult r;
      if (icmp[0] == kEchoReply) {
        r.outcome = EchoOutcome::Reply;
        r.from = ipText(from.sin_addr);
      } else {
        r = fromIcmpError(icmp[0], icmp[1], read16(icmp + 6), ipText(from.sin_addr));
      }
      r.tag = it->tag;
      r.rtt = arrived - it->sent;
      ready_.push_back(r);
      pending_.erase(it);
    }
  }

  int raw_;
  uint16_t id_ = 0;
  uint16_t sequence_ = 0;
  std::vector<Probe> pending_;
  std::vector<EchoResult> ready_;
};

}  // namespace

OpenedProber openEchoProber() {
  OpenedProber opened;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd >= 0) {
    close(fd);
    opened.prober = std::make_unique<PosixProber>(-1);
    return opened;
  }
  int datagramError = errno;
  fd = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd >= 0) {
    // Only the three kinds of answer a probe can get reach the socket.
    icmp_filter filter{};
    filter.data = ~((1u << kEchoReply) | (1u << kUnreachable) | (1u << kTimeExceeded));
    setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    opened.prober = std::make_unique<PosixProber>(fd);
    return opened;
  }
  int rawError = errno;
  std::string range = pingGroupRange();
  opened.error = format(
      "the path to the server could not be watched: ICMP echo needs this user's group in "
      "net.ipv4.ping_group_range (it is %s) or root rights (ICMP datagram socket: %s; raw "
      "socket: %s)",
      range.empty() ? std::string("unknown") : range, systemText(datagramError),
      systemText(rawError));
  return opened;
}

}  // namespace vopa::platform
