// Names and sockets: the system's name resolver and a TCP connection attempt with a time limit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace vopa::platform {

// An address in network byte order: 4 bytes for IPv4, 16 for IPv6.
using RawAddress = std::vector<uint8_t>;

struct Resolved {
  std::vector<RawAddress> addresses;
  Error error;
};

// Empty when the text can be a host name or an address literal; otherwise says why not (a NUL,
// a control character, a blank or another character no name or literal holds, or bytes that are
// not UTF-8). Letters beyond ASCII are accepted for internationalised names.
Error hostNameProblem(std::string_view host);

// Asks the system's resolver for every address of the host, IPv4 and IPv6, in the order it
// gives them (duplicates kept). A host that is an address literal resolves to itself. A host
// that cannot be a name (see hostNameProblem) fails without asking the resolver. The error
// names the host, with its control characters made visible, and the reason.
Resolved resolveHost(const std::string& host);

// The text form of an address: dotted decimal for 4 bytes, the system's IPv6 form for 16 bytes
// (such as 2001:db8::1 or ::ffff:192.0.2.7); empty for any other length.
std::string addressText(const RawAddress& address);
// The bytes of an address literal in dotted decimal or IPv6 text (no brackets); empty when the
// text is neither.
RawAddress parseAddress(const std::string& text);

// How a TCP connection attempt ended.
enum class ConnectOutcome {
  Connected,
  Refused,      // the peer answered with a reset
  TimedOut,     // no answer within the limit (or the system gave up first)
  Unreachable,  // no route to the network or the host
  Other,        // anything else: an invalid address, no socket, a local failure
  Cancelled,    // the caller's cancel flag was raised before the attempt ended
};

struct ConnectAttempt {
  ConnectOutcome outcome = ConnectOutcome::Other;
  Error error;  // empty when connected; otherwise names the target and the reason
  // From the moment connect is called to the moment the outcome is known, on the monotonic
  // clock (steady_clock: nanosecond units on both systems).
  std::chrono::nanoseconds elapsed{0};
  uint16_t localPort = 0;  // the local port the attempt used; 0 when no socket got one
  std::string localAddress;  // the local address it was sent from; empty when not known
  // How many times the system sent the handshake's first packet (the SYN) again before the
  // connection was made, as it counts them on the connected socket. Empty when the attempt did not
  // connect or the system does not say (Windows before 10 version 1703, and Wine).
  std::optional<int> synResends;
};

// Opens a TCP connection to the numeric address and port and closes it at once, without
// sending anything; a connected attempt says how often its SYN was sent again where the system
// counts it. A cancel flag, when given, is checked at least every 50 ms while the
// handshake is pending, and before the attempt: once it is raised the attempt ends as Cancelled.
ConnectAttempt connectTcpTimed(const std::string& address, uint16_t port,
                               std::chrono::milliseconds limit,
                               const std::atomic<bool>* cancel = nullptr);

}  // namespace vopa::platform
