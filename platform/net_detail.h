// What the two systems' socket sources share: the texts their errors are made of.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/net.h"

namespace vopa::platform::netdetail {

// "connect address:port: " with an IPv6 literal in brackets and control characters visible.
std::string connectPrefix(const std::string& address, uint16_t port);
// "lookup host: " with control characters visible.
std::string lookupPrefix(const std::string& host);
// The reason given for a handshake that did not finish within the limit.
std::string timeoutText(std::chrono::milliseconds limit);
// Keeps the local port and address (network byte order, 4 or 16 bytes) that the system gave an
// attempt's socket; an unspecified address (all zeros) is not known.
void keepLocalEndpoint(ConnectAttempt& result, uint16_t port, const uint8_t* address, size_t size);
// True for a pending handshake's error that only a connection already made can have: the server
// accepted it and reset it (or closed, then reset) before the attempt looked. Such an attempt is
// connected, whatever came after the handshake; a refusal during the handshake has an error of its
// own. Each system names its codes (net_posix.cpp, net_win32.cpp).
bool madeThenReset(int code);
// The reason given for an attempt ended by its cancel flag.
inline constexpr const char* kCancelledText = "cancelled before the connection was established";

}  // namespace vopa::platform::netdetail
