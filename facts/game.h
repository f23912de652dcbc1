// The game's view of one capture's connections, worked out once: which are the game's, which
// attempts the game server's port refused, and which were the run's own handshakes. Every rule
// and renderer reads these lists instead of sorting the connections again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/facts.h"

namespace vopa::facts {

// The run's own handshake connections (analysis::ConnectionFacts::probe), counted rather than
// listed: a run makes dozens of them, and listed they would bury the game's few.
struct OwnHandshakes {
  uint64_t connections = 0, frames = 0, reset = 0;  // reset: connections with a reset in them
};

// Each list holds positions in the capture's CaptureHealth::connections, in the order of their
// first frames.
struct GameView {
  std::vector<size_t> connections;  // the game's connections: neither the run's own nor refused
  std::vector<size_t> refused;      // the game's attempts that the server's port refused
  std::vector<size_t> all;          // both together, in order: everything the game opened or tried
  OwnHandshakes own;
  uint64_t gameFrames = 0;  // the frames of `all`
};

GameView gameView(const analysis::CaptureHealth& health);

}  // namespace vopa::facts
