// ICMP echo probes to an IPv4 address with a chosen time-to-live, size and don't-fragment flag,
// many in flight at once, for watching the path to a host hop by hop and for finding its MTU.
// Linux: an unprivileged ICMP datagram socket per probe where net.ipv4.ping_group_range allows
// it (answers from routers through IP_RECVERR), else one raw socket when running as root.
// Windows: the ICMP helper API (IcmpSendEcho2), which needs no administrator rights.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"

namespace vopa::platform {

// How one echo ended.
enum class EchoOutcome {
  Reply,         // the echo reply came from the target
  TimeExceeded,  // a router on the way answered that the time-to-live ran out
  TooBig,        // "fragmentation needed" (or this computer's own interface is too small)
  Unreachable,   // a router or the target answered that the target cannot be reached
  TimedOut,      // no answer within the limit
  // This computer has no route to the target (its interface gone or down): nothing left it, and
  // nothing on the network answered.
  NoRoute,
  Error,  // the probe could not be sent or its answer not read
};

// The name of an outcome in lower case, for facts and tests ("reply", "time exceeded", ...).
const char* outcomeName(EchoOutcome outcome);

struct EchoRequest {
  std::string target;  // IPv4 address in dotted decimal
  int ttl = 64;        // 1..255
  // Bytes after the 8-byte ICMP header: the IP packet is payload + 28 bytes long.
  size_t payload = 56;
  bool dontFragment = false;
  std::chrono::milliseconds limit{2000};  // how long to wait for an answer
};

struct EchoResult {
  uint64_t tag = 0;  // the caller's tag given with the request
  EchoOutcome outcome = EchoOutcome::Error;
  std::string from;  // the address that answered (target or router), dotted decimal; may be empty
  uint32_t nextHopMtu = 0;  // with TooBig: the MTU the router named, 0 when it named none
  std::chrono::nanoseconds rtt{0};  // from the send to the answer (steady clock)
  Error error;                      // with Error: what failed
};

// A set of echo probes in flight. One thread uses it at a time.
class EchoProber {
 public:
  virtual ~EchoProber() = default;
  // Sends one echo. Its outcome (always exactly one, an Error result when it could not even be
  // sent) comes from a later collect, carrying the tag.
  virtual void send(uint64_t tag, const EchoRequest& request) = 0;
  // The outcomes that are known, waiting at most `wait` for the first when none is; a probe whose
  // limit has passed ends as TimedOut. Returns at once when nothing is in flight.
  virtual std::vector<EchoResult> collect(std::chrono::milliseconds wait) = 0;
  // The number of probes sent whose outcome has not been collected.
  virtual size_t pending() const = 0;
};

struct OpenedProber {
  std::unique_ptr<EchoProber> prober;  // empty on failure
  Error error;  // why the path cannot be watched on this computer, in a sentence
};

// The system's means of sending echoes. Probes still in flight when the prober is destroyed are
// abandoned at once.
OpenedProber openEchoProber();

// One echo and its outcome, waiting at most the request's limit; checks `cancel` at least every
// 50 ms and then ends at once with an Error result saying it was cancelled.
EchoResult sendEcho(EchoProber& prober, const EchoRequest& request,
                    const std::atomic<bool>* cancel = nullptr);

}  // namespace vopa::platform
