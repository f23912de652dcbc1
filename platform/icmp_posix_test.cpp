// The raw-socket prober (root without the ping group) in a network namespace of the test's own,
// where the test plays the target: the system does not answer echoes there, and the test's own
// raw socket sees each request and sends whatever answer the case needs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/icmp.h"

namespace vopa::platform {
namespace {

using namespace std::chrono_literals;

bool writeSetting(const char* path, const char* value) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, value, std::strlen(value)) == static_cast<ssize_t>(std::strlen(value));
  close(fd);
  return ok;
}

// Runs `body` in a thread inside a fresh network namespace with only loopback up, echoes not
// answered by the system and no group allowed ICMP datagram sockets; empty when that worked.
std::string inRawLab(const std::function<void()>& body) {
  std::string failed;
  std::thread t([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      failed = std::string("unshare: ") + std::strerror(errno);
      return;
    }
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    lo.ifr_flags = IFF_UP;
    bool up = s >= 0 && ioctl(s, SIOCSIFFLAGS, &lo) == 0;
    if (s >= 0) close(s);
    if (!up || !writeSetting("/proc/sys/net/ipv4/ping_group_range", "1 0") ||
        !writeSetting("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1")) {
      failed = "cannot set up loopback in the namespace";
      return;
    }
    body();
  });
  t.join();
  return failed;
}

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The test's side of loopback: a raw socket that sees every ICMP message and sends answers.
class Target {
 public:
  Target() : fd_(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)) {}
  ~Target() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // The next ICMP message of this type (its ICMP part), waiting at most a second.
  std::vector<uint8_t> next(uint8_t type) {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) return {};
      uint8_t data[2048];
      ssize_t n = recv(fd_, data, sizeof data, 0);
      if (n < 28) continue;
      size_t ihl = size_t(data[0] & 0x0f) * 4;
      if (data[ihl] == type) return {data + ihl, data + n};
    }
  }

  // Sends an echo reply that carries `request`'s identifier, the given sequence number and its
  // payload, and waits until it has been delivered to the raw sockets (this one included).
  void reply(const std::vector<uint8_t>& request, uint16_t sequence) {
    std::vector<uint8_t> icmp = request;
    icmp[0] = 0;
    icmp[2] = icmp[3] = 0;
    icmp[6] = static_cast<uint8_t>(sequence >> 8);
    icmp[7] = static_cast<uint8_t>(sequence);
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < icmp.size(); i += 2) sum += uint32_t(icmp[i]) << 8 | icmp[i + 1];
    if (icmp.size() % 2) sum += uint32_t(icmp.back()) << 8;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    icmp[2] = static_cast<uint8_t>(~sum >> 8);
    icmp[3] = static_cast<uint8_t>(~sum);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd_, icmp.data(), icmp.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    next(0);
  }

 private:
  int fd_;
};

EchoResult outcomeOf(EchoProber& prober, uint64_t tag) {
  for (;;)
    for (const EchoResult& r : prober.collect(50ms))
      if (r.tag == tag) return r;
}

// An answer that came while no probe waited for it belongs to none, even when it carries the
// number the next probe is given; the next probe's own answer still counts.
TEST(IcmpRaw, AnAnswerThatCameBeforeItsProbeIsNotCredited) {
  if (geteuid() != 0) GTEST_SKIP() << "a raw ICMP socket and a network namespace need root";
  EchoResult ahead, own;
  std::string setup;
  std::string failed = inRawLab([&] {
    OpenedProber opened = openEchoProber();
    Target target;
    if (!opened.prober || !target.ok()) {
      setup = "no raw ICMP socket: " + opened.error;
      return;
    }
    EchoProber& prober = *opened.prober;
    EchoRequest r;
    r.target = "127.0.0.1";
    r.limit = 300ms;
    prober.send(1, r);
    std::vector<uint8_t> first = target.next(8);
    if (first.size() < 8 || outcomeOf(prober, 1).outcome != EchoOutcome::TimedOut) {
      setup = "the first echo was not seen, or answered by the system";
      return;
    }
    // Nothing is in flight: an answer now, numbered as the next probe will be.
    target.reply(first, static_cast<uint16_t>(read16(first.data() + 6) + 1));
    prober.send(2, r);
    target.next(8);
    ahead = outcomeOf(prober, 2);

    prober.send(3, r);
    std::vector<uint8_t> third = target.next(8);
    if (third.size() < 8) {
      setup = "the third echo was not seen";
      return;
    }
    target.reply(third, read16(third.data() + 6));
    own = outcomeOf(prober, 3);
  });
  if (!failed.empty()) GTEST_SKIP() << "no network namespace of the test's own: " << failed;
  ASSERT_TRUE(setup.empty()) << setup;
  EXPECT_EQ(ahead.outcome, EchoOutcome::TimedOut) << outcomeName(ahead.outcome) << " from "
                                                  << ahead.from;
  EXPECT_EQ(own.outcome, EchoOutcome::Reply) << outcomeName(own.outcome);
  EXPECT_EQ(own.from, "127.0.0.1");
}

}  // namespace
}  // namespace vopa::platform
