// Where the fleet's runs are kept: one interface over SQLite (a single file, nothing to start)
// and ClickHouse (reached over its HTTP interface). Every value goes in bound or escaped by the
// engine's own rules; the one statement taken as typed is the user's own, in `vopa-fleet sql`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fleet/run.h"
#include "fleet/schema.h"

namespace vopa::fleet {

// A query's answer, every value as text (null as empty optional).
struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

struct AddCounts {
  int64_t stored = 0, alreadyStored = 0;
};

class Store {
 public:
  virtual ~Store() = default;
  // Adds one run with all its rows, or nothing of it: a run whose key is stored already counts as
  // such. An engine may hold runs back until flush() to insert them in batches.
  virtual Error add(const RunRow& run) = 0;
  // Everything added is stored, and counted, once this returns without an error.
  virtual Error flush() = 0;
  virtual AddCounts counts() const = 0;
  // A query whose `?` stand for the parameters, in order.
  virtual std::pair<Table, Error> query(const std::string& sql,
                                        const std::vector<std::string>& params = {}) = 0;
};

// The SQLite file, with its tables created when missing.
std::pair<std::unique_ptr<Store>, Error> openSqlite(const std::string& path);

// The ClickHouse server at url (http://host:8123/), its database created when missing; user and
// password from VOPA_CLICKHOUSE_USER and VOPA_CLICKHOUSE_PASSWORD, never shown. batchRuns: the
// runs inserted at once.
std::pair<std::unique_ptr<Store>, Error> openClickHouse(const std::string& url,
                                                        size_t batchRuns = 1000);

}  // namespace vopa::fleet
