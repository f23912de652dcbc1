// Which of a capture's traffic is the run's own, and which endpoints are the game server's:
// decided here once, for the run reading its captures back and for vopa-pcap-health reading them
// beside the run's summary.json.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analyser.h"

namespace vopa::analysis {

// What the run that made the captures knows of them, as plain values.
struct RunTraffic {
  // The local port of each of the run's own handshakes (the series' attempts and the port
  // probes); 0 for one that never had a socket.
  std::vector<uint16_t> localPorts;
  // Every address the server resolved to or was probed at, as text.
  std::vector<std::string> serverAddresses;
  int64_t gamePort = 0;  // the descriptor's port; 0 when there was none
};

// Reads the captures as the run that made them: its own handshakes' ports (0 left out) join
// options.probePorts, and each of its server addresses that is an address, on the game port,
// joins options.servers in the order given (none without a usable game port).
void readAsTheRun(const RunTraffic& run, AnalyserOptions& options);

}  // namespace vopa::analysis
