// The path MTU: the largest ICMP echo with don't-fragment that reaches the target.
#pragma once

#include <chrono>
#include <functional>

#include "path/facts.h"
#include "platform/icmp.h"

namespace vopa::path {

inline constexpr int kMtuLowest = 576;    // every IPv4 path must carry this much
inline constexpr int kMtuHighest = 1500;  // Ethernet's; nothing larger is tried
// A lost echo of the full size is sent again, up to this many times in all: a path that loses
// packets at random would otherwise seem to swallow full-sized packets, a black hole that is not.
inline constexpr int kFullSizeTries = 3;
// The full size's tries, then ten halvings, which pin any size between the two exactly.
inline constexpr int kMtuProbes = kFullSizeTries + 10;

// Sends one echo of `bytes` (the whole IP packet) with don't-fragment to the target and returns
// its outcome, waiting at most `limit`.
using SizedEcho =
    std::function<platform::EchoResult(int bytes, std::chrono::milliseconds limit)>;

// The full size first (up to kFullSizeTries echoes while they are lost), then bisection between
// kMtuLowest (taken to pass) and the full size, with at most kMtuProbes echoes in all, each
// waiting at most `limit`, all of them within `budget`. When a router names the MTU in its
// "fragmentation needed" answer, that size is tried next, and when it passes it is taken as the
// answer. Below the full size a lost echo is taken as too large, so a path with a black hole that
// also loses packets at random can give a smaller size than its real one.
MtuFacts findPathMtu(const SizedEcho& echo, std::chrono::milliseconds limit,
                     std::chrono::milliseconds budget);

}  // namespace vopa::path
