// The fleet's page (one self-contained file in the run page's style, inline SVG, both languages)
// and its JSON for scripts; neither ever holds the store's address or credentials.
#pragma once

#include <string>

#include "fleet/clusters.h"

namespace vopa::fleet {

std::string fleetPage(const FleetReport& report);
// The clusters and counts on standard output: address, owner, hour, runs, distinct players, game
// servers.
std::string fleetJson(const FleetReport& report);

}  // namespace vopa::fleet
