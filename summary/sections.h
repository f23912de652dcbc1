// The summary's sections that come from one subsystem each, kept out of summary.cpp so each reads
// on its own: never included outside summary/.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "facts/run.h"

namespace vopa::summary::detail {

using nlohmann::ordered_json;

// null for an empty optional, else the value; figures rounded to what they mean.
ordered_json orNull(const std::optional<double>& v, int decimals = 3);
ordered_json textOrNull(const std::string& s);
// "12.3", one decimal, for the console.
std::string oneDecimal(double v);

// The path to the game server: target, hops, where the loss starts, the MTU.
ordered_json pathJson(const facts::RunFacts& f);
// One or two console pairs about the path (Traditional Chinese, then English).
void pathLines(const facts::RunFacts& f, std::vector<std::string>& lines);

// The game's connections read back from the captures, the run's own probes apart, and what each
// file's reading found.
ordered_json connectionsJson(const facts::RunFacts& f);
// The capture file's frames that belong to the game, and to the run's own probes; empty when the
// file was not read back.
struct FrameSplit {
  uint64_t game = 0, own = 0;
};
std::optional<FrameSplit> frameSplit(const facts::RunFacts& f, const std::string& fileName);
// At most two console pairs about the game's own connection, or one saying none was seen.
void connectionLines(const facts::RunFacts& f, std::vector<std::string>& lines);

}  // namespace vopa::summary::detail
