// The run's own handshake connections told apart in a capture read afterwards: their local
// ports, from the summary.json the run wrote beside its captures or from a list a person gives,
// and the game server's endpoints that the summary names.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analyser.h"
#include "platform/text.h"

namespace vopa::health {

struct RunPorts {
  std::set<uint16_t> probePorts;        // local ports of the run's handshake probes and series
  std::vector<analysis::ServerEndpoint> servers;  // every address the server resolved to or was probed at
  Error error;
};

// What a summary.json says: the ports of `latency[].local_ports` and `probes[].local_port`, and
// the addresses of `resolution.addresses` and `probes[].address` on `descriptor.port` (as the run
// itself reads its captures). The error says why the text is not a run's summary: not JSON, not
// vopa-network-test's, or one of those fields not of its kind (naming the field).
RunPorts runPortsOf(std::string_view json);
// The same read from a file (at most 64 MiB, far more than any run writes); the error names it.
RunPorts readRunSummary(const std::string& path);

struct PortList {
  std::set<uint16_t> ports;
  Error error;
};
// "40001,40002,...": ports 1 to 65535, decimal, separated by commas; the error says which entry
// is not one.
PortList parsePortList(std::string_view text);

}  // namespace vopa::health
