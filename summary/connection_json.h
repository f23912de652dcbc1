// One connection's health as JSON, the same object wherever it is written: in the run's
// summary.json and in vopa-pcap-health's document.
#pragma once

#include <nlohmann/json.hpp>

#include "analysis/facts.h"
#include "facts/game.h"

namespace vopa::summary {

// The marks counted as tshark's display filters see them.
nlohmann::ordered_json flagsJson(const analysis::FlagCounts& counts);

// client, server, handshake_ms, ack_rtt_ms (null without samples), frames and bytes each way,
// resent_percent, longest_silence_s each way, stalls, ended_by and flags; times in milliseconds
// and seconds to 3 decimals, the share re-sent to 2.
nlohmann::ordered_json connectionJson(const analysis::ConnectionFacts& c);

// The run's own handshakes as counted: {"connections", "frames", "reset"}.
nlohmann::ordered_json ownProbesJson(const facts::OwnHandshakes& counts);

}  // namespace vopa::summary
