// What the server check found, as plain facts for the run's summary: the resolution, the probe of
// each address and the game-port latency series measured during the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vopa::server {

// A TCP port is 1..65535; a descriptor's port outside it is never tried.
inline constexpr int64_t kHighestPort = 65535;
inline constexpr bool usablePort(int64_t port) { return port > 0 && port <= kHighestPort; }

// How one TCP connection attempt ended; NotProbed: the probe phase ended before it could.
enum class ConnectClass { Connected, Refused, TimedOut, Unreachable, Other, NotProbed };
// "connected", "refused", "timed out", "unreachable", "other", "not probed".
const char* toText(ConnectClass c);

struct ProbeFact {
  std::string address;     // dotted decimal
  ConnectClass outcome = ConnectClass::Other;
  double connectMs = 0;    // from the start of connect to the outcome
  std::string error;       // empty when connected
  uint16_t localPort = 0;  // the local port the probe used; 0 when no socket got one
  std::string localAddress{};  // the local address it was sent from; empty when not known
};

struct ResolutionFacts {
  std::vector<std::string> addresses;  // every address the resolver gave, IPv4 and IPv6, as text
  std::string error;                   // empty when the resolution succeeded
};

// Handshake times in milliseconds over the successful attempts; each empty without any.
struct HandshakeStats {
  std::optional<double> minMs, medianMs, meanMs, p95Ms, maxMs;
  // Mean absolute difference of consecutive successful handshakes; empty with fewer than two.
  std::optional<double> jitterMs;
};

// The handshakes to one address during the window, with their statistics.
struct LatencyFacts : HandshakeStats {
  std::string address;
  int attempts = 0;
  int successes = 0;
  int refused = 0, timedOut = 0, unreachable = 0, other = 0;
  std::vector<std::string> errors;  // the distinct error texts of failed attempts
  std::vector<uint16_t> localPorts;  // the local ports the attempts used, so captures can tell them apart
  // The second of the window each counted attempt started in, in order; empty when not known.
  std::vector<int64_t> attemptSeconds;
  // Connected attempts whose first packet (the SYN) was lost, or its answer, so the system sent it
  // again at least once, each waiting a second or more for it; and the SYNs sent again in all.
  int lostFirstPackets = 0;
  int synResends = 0;
  // Of the connected attempts, those the system did not count for: their resends are read from the
  // handshake time's steps (see synResendsFromTime).
  int synResendsEstimated = 0;
  // The statistics over the connected attempts that lost nothing: the network's own handshake
  // time, which a resent SYN's wait of a second or more would otherwise pass for.
  HandshakeStats withoutLoss;
};

// The verdict on the game port, decided once from the probes; the logged pair and the summary
// both render this one value.
enum class VerdictOutcome { Open, Closed, NotTested };
// "open", "closed", "not tested".
const char* toText(VerdictOutcome v);

enum class NotTestedReason { None, NameNotResolved, NoIPv4Address };
// In English, as the logged pair says it; empty for None.
const char* toText(NotTestedReason r);

struct Verdict {
  VerdictOutcome outcome = VerdictOutcome::NotTested;
  std::vector<std::string> unreachable;  // "address:port" of each failed probe, for Closed
  NotTestedReason reason = NotTestedReason::None;  // for NotTested
};

// What became of the descriptor's request when the run could not use it: no answer (the name did
// not resolve, the connection was refused, timed out, or was closed before any response), an
// HTTP error status, or an answer that held no usable record.
enum class FetchErrorKind { NameNotResolved, Refused, TimedOut, Closed, HttpError, Unusable, Other };
// "name not resolved", "refused", "timed out", "closed", "http error", "unusable", "other".
const char* toText(FetchErrorKind k);

// What the run checked while it paused on a descriptor it could not fetch, to tell the usual
// causes apart. A check that could not explain this failure is not made (an empty optional): an
// answer from the other end needs none, and through a proxy the computer resolves no name itself.
struct DescriptorChecks {
  FetchErrorKind fetchErrorKind = FetchErrorKind::Other;
  long httpStatus = 0;           // the response's status code; 0 when none arrived
  std::string gateway;           // the default gateway; empty when there is none
  // The default route has no gateway address: it goes straight out of an interface (PPP, a VPN),
  // so there is no router to ask and gatewayAnswered stays empty.
  bool defaultRouteOnLink = false;
  std::string gatewayError;      // why the route table could not be read
  std::optional<bool> gatewayAnswered;  // an ICMP echo to the gateway was answered in time
  std::string host;                     // the descriptor's host
  std::optional<bool> hostResolved;
  std::string otherName;                // a well-known name asked of the same resolver
  std::optional<bool> otherNameResolved;
  std::string proxy;                    // the proxy configured, without credentials; empty: none
  bool proxyCredentials = false;        // the proxy setting holds a user name (never shown)
  std::optional<bool> proxyAnswered;    // it accepted a TCP connection in time
};

}  // namespace vopa::server
