// Which interfaces the run captures on and how much kernel buffer each gets: a pure rule, so that
// the run's capture memory stays bounded however many interfaces the computer has (a host with
// containers or virtual machines lists hundreds, each of which would otherwise get a thread and
// Pacing::kBufferBytes of its own).
//
// What is left out. An interface that is down (switched off or without a link) carries neither the
// route to the game server nor the game's traffic. Of the rest, at most kMaxCapturedInterfaces are
// captured, the route's interface first and then the others in the library's order: a player's
// computer has a handful (cable, Wi-Fi, a VPN, a virtual machine's), so only hosts with many
// virtual interfaces lose any, and never the one the game's traffic takes.
//
// The buffer. The route's interface keeps Pacing::kBufferBytes, which its rests need for a burst of
// the game's traffic (see pacing.h); the others share what is left of kCaptureBufferBudget, each
// between kMinBufferBytes (the library's own default) and Pacing::kBufferBytes. Where the route's
// interface is not known among them (Windows names its capture devices by GUID) every interface
// gets an equal share. So the buffers together never exceed kCaptureBufferBudget.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/facts.h"
#include "platform/pcap.h"

namespace vopa::capture {

inline constexpr size_t kMaxCapturedInterfaces = 16;
inline constexpr int64_t kCaptureBufferBudget = 64LL * 1024 * 1024;
inline constexpr int kMinBufferBytes = 2 * 1024 * 1024;

struct CapturePlan {
  std::vector<platform::CaptureInterface> interfaces;  // to capture on, in this order
  std::vector<int> bufferBytes;                        // the kernel buffer of each
  std::vector<LeftOutInterface> leftOut;               // in the library's order
};

using InterfaceStateOf = std::function<platform::InterfaceState(const std::string& name)>;

// The plan for the listed interfaces; routeInterface is the name of the interface that carries the
// route to the game server (empty when not known), stateOf asks the system for an interface's
// state.
CapturePlan planCaptures(std::vector<platform::CaptureInterface> listed,
                         const std::string& routeInterface,
                         const InterfaceStateOf& stateOf = platform::captureInterfaceState);

// Says on the console, never in the run log, how many interfaces were left out and why, when any
// were: summary.json names them.
void tellLeftOut(const std::vector<LeftOutInterface>& leftOut);

}  // namespace vopa::capture
