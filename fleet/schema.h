// The store's tables, one schema for every engine: each table's columns and their kinds, and a
// run's rows in that order. The engines create their tables from this list and insert from it, so
// a column is named once.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "fleet/run.h"

namespace vopa::fleet {

enum class Kind { Text, Integer, Real, Time };

struct Column {
  const char* name;
  Kind kind;
  bool nullable = false;
};

struct TableSchema {
  const char* name;
  std::vector<Column> columns;
};

// runs, findings, hops, connections, seconds; runs first, keyed by run_key.
const std::vector<TableSchema>& tables();

using Value = std::variant<std::monostate, int64_t, double, std::string>;
using Row = std::vector<Value>;

// A run's rows for each table, in tables()'s order.
std::vector<std::vector<Row>> rowsOf(const RunRow& run);

// The cluster's event of a run: where loss starts, else where the round trip rises.
struct Event {
  std::string kind;  // "loss", "latency" or empty
  std::string address, owner;
  bool shared = false;  // not the player's own network: it can make a cluster
};
Event eventOf(const RunRow& run);

}  // namespace vopa::fleet
