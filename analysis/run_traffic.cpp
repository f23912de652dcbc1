/*
 * Adds a run's non-zero local ports and usable server endpoints to whatever the options already
 * hold; repeated ports merge.
 */
#include "analysis/run_traffic.h"

namespace vopa::analysis {

void readAsTheRun(const RunTraffic& run, AnalyserOptions& options) {
  for (uint16_t port : run.localPorts)
    if (port != 0) options.probePorts.insert(port);
  for (const auto& address : run.serverAddresses)
    if (auto endpoint = serverEndpoint(address, run.gamePort)) options.servers.push_back(*endpoint);
}

}  // namespace vopa::analysis
