// The server port's reachability: the host's IPv4 addresses, one TCP probe per address, and the
// verdict logged at the end of the run.
#pragma once

#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/net.h"
#include "platform/text.h"
#include "server/facts.h"

namespace vopa::server {

// How long a probe waits for the handshake; the latency series uses the same limit.
inline constexpr std::chrono::milliseconds kProbeLimit{5000};
// The probes of a host's addresses run side by side, at most this many at once...
inline constexpr size_t kParallelProbes = 16;
// ...and all of them end within this, however many addresses the resolver gave.
inline constexpr std::chrono::milliseconds kProbePhaseLimit{30000};

using Connector = std::function<platform::ConnectAttempt(const std::string& address, uint16_t port,
                                                         std::chrono::milliseconds limit,
                                                         const std::atomic<bool>* cancel)>;

// The probe phase's bounds; the defaults are the product's values. Tests shorten them and may
// wrap the connector to watch the probes.
struct ProbeSchedule {
  std::chrono::milliseconds limit{kProbeLimit};     // for one probe
  std::chrono::milliseconds phase{kProbePhaseLimit};  // for all of them
  size_t parallel = kParallelProbes;
  Connector connect = platform::connectTcpTimed;
};

// The addresses that have an IPv4 form, as dotted decimal, in the given order with duplicates
// kept: 4-byte addresses, and IPv4-mapped IPv6 addresses (::ffff:a.b.c.d) as their last four
// bytes. Every other address is dropped.
std::vector<std::string> ipv4Addresses(const std::vector<platform::RawAddress>& raw);

// Every address of the host as the resolver gave it, or the error. Fails with a not-found error
// for an empty host, and with a not-valid error for a host that cannot be a name (a NUL or a
// control character, for example), both without asking the resolver.
platform::Resolved resolveServerHost(const std::string& host);

struct HostAddresses {
  std::vector<std::string> addresses;  // the IPv4 ones (see ipv4Addresses), in the resolver's order
  std::vector<std::string> resolved;   // every address the resolver gave, as text
  Error error;
};

// The host's addresses. Fails as resolveServerHost. A host with IPv6 addresses only gives an
// empty IPv4 list and no error.
HostAddresses getIPsFromDomain(const std::string& host);

// One probe of address:port within `limit`, closed at once: its outcome class, connect time and
// error. A port outside 1..65535 is an Other outcome without any connection attempt.
ProbeFact checkPort(const std::string& address, int64_t port,
                    std::chrono::milliseconds limit = kProbeLimit,
                    const Connector& connect = platform::connectTcpTimed);

// One probe per address, in the order given whatever order they end in: at most
// schedule.parallel run at once, each within schedule.limit, and none starts or goes on once
// schedule.phase has passed since the call. An address whose probe did not start, or was cut
// short, by then is NotProbed, with an error saying so. A port outside 1..65535 gives every
// address checkPort's Other outcome without any connection attempt.
std::vector<ProbeFact> probeAddresses(const std::vector<std::string>& addresses, int64_t port,
                                      const ProbeSchedule& schedule = {});

// ConnectClass of a platform outcome; a cancelled attempt counts as Other.
ConnectClass connectClass(platform::ConnectOutcome outcome);

struct ProbeResult {
  std::vector<std::string> unreachable;  // "address:port" of each failed probe, in address order
  bool anyAddress = false;               // false when nothing could be probed
  ResolutionFacts resolution;            // every address of the host, or the resolver's error
  std::vector<ProbeFact> probes;         // one per IPv4 address, in the resolver's order
};

// At most this many addresses are measured during the window; later ones are ignored.
inline constexpr size_t kLatencyAddresses = 4;

// The addresses whose probe connected, each once, in probe order, at most `limit` of them: the
// addresses the game-port latency series measures.
std::vector<std::string> acceptedAddresses(const ProbeResult& result,
                                           size_t limit = kLatencyAddresses);

// The address whose path to watch: the first that accepted the probe, else the first IPv4 address
// the host resolved to. Empty, with the reason, when there is none.
struct PathTarget {
  std::string address;
  Error error;  // why there is none
};
PathTarget pathTarget(const ProbeResult& result);

// Resolves the host and probes the port on each IPv4 address (probeAddresses with the product's
// bounds). A failed resolution is logged and leaves nothing to probe; the probes themselves log
// nothing. Every address whose probe did not connect, not probed ones included, is unreachable.
ProbeResult probeServer(const std::string& host, int64_t port);

// The verdict on the server port: closed with the failed probes; not tested because the name
// could not be resolved, or because it has no IPv4 address; or open.
Verdict decideVerdict(const ProbeResult& result);

// Logs the verdict's message pair.
void logVerdict(int64_t port, const Verdict& verdict);

}  // namespace vopa::server
