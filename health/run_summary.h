// The run's own handshake connections told apart in a capture read afterwards: what the
// summary.json the run wrote beside its captures says of them and of the game server (read as the
// run reads its captures, analysis::readAsTheRun), or local ports from a list a person gives.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "analysis/run_traffic.h"
#include "platform/text.h"

namespace vopa::health {

struct RunSummary {
  analysis::RunTraffic traffic;
  Error error;
};

// What a summary.json says: the ports of `latency[].local_ports` and `probes[].local_port`, the
// addresses of `resolution.addresses` and `probes[].address`, and `descriptor.port`. The error
// says why the text is not a run's summary: not JSON, not vopa-network-test's, or one of those
// fields not of its kind (naming the field).
RunSummary runSummaryOf(std::string_view json);
// The same read from a file (at most 64 MiB, far more than any run writes); the error names it.
RunSummary readRunSummary(const std::string& path);

struct PortList {
  std::set<uint16_t> ports;
  Error error;
};
// "40001,40002,...": ports 1 to 65535, decimal, separated by commas; the error says which entry
// is not one.
PortList parsePortList(std::string_view text);

}  // namespace vopa::health
