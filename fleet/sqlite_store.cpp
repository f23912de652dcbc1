/*
 * Keeps runs in one SQLite file behind the Store interface. open() has to succeed first: it
 * creates the tables and prepares one INSERT per table in tables()'s order, which lets add() send
 * list t of rowsOf() to statement t. A run is written in a transaction of its own, so nothing is
 * held back for flush(). query() prepares and finalizes its own statement on the same connection.
 * Failures travel as Error text, and an empty Error means success.
 */
#include <sqlite3.h>

#include "fleet/store.h"

namespace vopa::fleet {

namespace {

// Times are kept as TEXT, so they sort and compare as strings. The last return covers a value
// outside the enumerators.
const char* sqlType(Kind k) {
  switch (k) {
    case Kind::Integer: return "INTEGER";
    case Kind::Real: return "REAL";
    case Kind::Text:
    case Kind::Time: return "TEXT";
  }
  return "TEXT";
}

class SqliteStore : public Store {
 public:
  // Statements go before the connection, since sqlite3_close refuses to close while one is still
  // prepared. Null pointers are accepted by both calls, so a store whose open() stopped halfway is
  // cleaned up the same way.
  ~SqliteStore() override {
    for (auto* s : inserts_) sqlite3_finalize(s);
    sqlite3_finalize(exists_);
    sqlite3_finalize(begin_);
    sqlite3_finalize(commit_);
    sqlite3_close(db_);
  }

  Error open(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      return failure("無法開啟資料庫 " + path, "Cannot open the database " + path);
    }
    // A lock held by another connection is waited for up to 10 seconds before a call fails as
    // busy.
    sqlite3_busy_timeout(db_, 10000);
    // With WAL, readers go on while a run is being written. NORMAL syncs less often: a power cut
    // may lose the latest commits but does not corrupt the file.
    std::string ddl = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
    for (const auto& t : tables()) {
      ddl += std::string("CREATE TABLE IF NOT EXISTS ") + t.name + " (";
      for (size_t i = 0; i < t.columns.size(); ++i) {
        if (i) ddl += ", ";
        ddl += std::string(t.columns[i].name) + " " + sqlType(t.columns[i].kind);
        // Only runs has one row per run_key; the other tables repeat it. The key also gives the
        // lookup in add() its index.
        if (std::string_view(t.name) == "runs" && i == 0) ddl += " PRIMARY KEY";
      }
      ddl += ");";
    }
    // The report reads runs by time; the other tables are read by scans or by the indexes a team
    // adds for its own questions (CREATE INDEX through `vopa-fleet sql`), which every insert pays.
    ddl += "CREATE INDEX IF NOT EXISTS runs_time ON runs (time);";
    // The tables must exist before the INSERTs are prepared, because preparing looks them up.
    if (Error e = exec(ddl); !e.empty()) return e;
    for (const auto& t : tables()) {
      std::string sql = std::string("INSERT INTO ") + t.name + " VALUES (";
      // No columns are named, so values match by position: findings, with six columns, gets
      // (?,?,?,?,?,?). An existing table with another number of columns makes the prepare below
      // fail.
      for (size_t i = 0; i < t.columns.size(); ++i) sql += i ? ",?" : "?";
      sql += ")";
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return lastError();
      inserts_.push_back(s);
    }
    if (sqlite3_prepare_v2(db_, "SELECT 1 FROM runs WHERE run_key = ?", -1, &exists_, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v2(db_, "BEGIN", -1, &begin_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "COMMIT", -1, &commit_, nullptr) != SQLITE_OK) {
      return lastError();
    }
    return {};
  }

  // Looks the key up first, then writes all the run's rows between BEGIN and COMMIT. A key already
  // stored is a success that only raises alreadyStored.
  Error add(const RunRow& run) override {
    sqlite3_reset(exists_);
    sqlite3_bind_text(exists_, 1, run.key.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(exists_);
    // The result is saved in rc, so the lookup can be reset at once and holds no read lock while
    // the run is written.
    sqlite3_reset(exists_);
    if (rc == SQLITE_ROW) {
      ++counts_.alreadyStored;
      return {};
    }
    if (rc != SQLITE_DONE) return lastError();
    if (Error e = step(begin_); !e.empty()) return e;
    auto rows = rowsOf(run);
    for (size_t t = 0; t < rows.size(); ++t) {
      for (const Row& row : rows[t]) {
        if (Error e = insert(inserts_[t], row); !e.empty()) {
          // Without the rollback the transaction would stay open and the next run's BEGIN would
          // fail. The first error is the one returned.
          exec("ROLLBACK");
          return e;
        }
      }
    }
    // A COMMIT that fails, on a busy file for example, can leave the transaction open, so it is
    // rolled back as well.
    if (Error e = step(commit_); !e.empty()) {
      exec("ROLLBACK");
      return e;
    }
    ++counts_.stored;
    return {};
  }

  Error flush() override { return {}; }
  AddCounts counts() const override { return counts_; }

  std::pair<Table, Error> query(const std::string& sql,
                                const std::vector<std::string>& params) override {
    Table out;
    sqlite3_stmt* s = nullptr;
    const char* rest = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, &rest) != SQLITE_OK) return {out, lastError()};
    // Blank or comment-only SQL prepares to no statement and gives an empty table without an
    // error.
    if (!s) return {out, {}};
    // SQLite prepares the first statement and points rest behind it. "SELECT 1; SELECT 2" leaves
    // the second one there and is refused; a lone extra semicolon is let through.
    if (rest && !trimSpace(rest).empty() && trimSpace(rest) != ";") {
      sqlite3_finalize(s);
      return {out, "一次只能執行一個陳述式 - only one statement at a time"};
    }
    for (size_t i = 0; i < params.size(); ++i) {
      // Parameters are numbered from 1 and bound as text; compared with a numeric column, SQLite
      // converts them, so "3" still matches hop 3.
      sqlite3_bind_text(s, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    int columns = sqlite3_column_count(s);
    for (int c = 0; c < columns; ++c) out.columns.push_back(sqlite3_column_name(s, c));
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      std::vector<std::optional<std::string>> row;
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(s, c) == SQLITE_NULL) {
          row.emplace_back();
        } else if (sqlite3_column_type(s, c) == SQLITE_FLOAT) {
          row.emplace_back(compactNumber(sqlite3_column_double(s, c)));
        } else {
          // The text is asked for before its length, since the conversion to text decides the byte
          // count. Integers take this path too.
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
          row.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(s, c))));
        }
      }
      out.rows.push_back(std::move(row));
    }
    // The message is read before finalizing. Rows fetched before a failure are returned along with
    // it.
    Error e = rc == SQLITE_DONE ? Error() : lastError();
    sqlite3_finalize(s);
    return {std::move(out), e};
  }

 private:
  static std::string compactNumber(double v) {
    char buf[64];
    // Fifteen significant digits hide binary rounding: 0.1 prints as 0.1, where seventeen would
    // print 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
  }

  // A reset keeps old bindings, so all parameters are bound anew; this relies on the row having as
  // many values as the table has columns.
  Error insert(sqlite3_stmt* s, const Row& row) {
    sqlite3_reset(s);
    for (size_t i = 0; i < row.size(); ++i) {
      int at = static_cast<int>(i + 1);
      const Value& v = row[i];
      if (std::holds_alternative<int64_t>(v)) {
        sqlite3_bind_int64(s, at, std::get<int64_t>(v));
      } else if (std::holds_alternative<double>(v)) {
        sqlite3_bind_double(s, at, std::get<double>(v));
      } else if (std::holds_alternative<std::string>(v)) {
        const std::string& text = std::get<std::string>(v);
        // The row outlives the statement's step, so its text is bound where it is.
        sqlite3_bind_text(s, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      } else {
        sqlite3_bind_null(s, at);
      }
    }
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE ? Error() : lastError();
  }

  Error step(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE ? Error() : lastError();
  }

  Error exec(const std::string& sql) {
    char* message = nullptr;
    // Runs several statements in one string and stops at the first that fails. The message belongs
    // to SQLite and is freed after copying.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
    std::string text = message ? message : "unknown";
    sqlite3_free(message);
    return failure("SQLite 錯誤：" + text, "SQLite error: " + text);
  }
  Error lastError() {
    // There is no connection to ask when SQLite could not allocate one.
    std::string text = db_ ? sqlite3_errmsg(db_) : "out of memory";
    return failure("SQLite 錯誤：" + text, "SQLite error: " + text);
  }
  static Error failure(const std::string& zh, const std::string& en) { return zh + " - " + en; }

  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> inserts_;
  sqlite3_stmt* exists_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  AddCounts counts_;
};

}  // namespace

std::pair<std::unique_ptr<Store>, Error> openSqlite(const std::string& path) {
  auto store = std::make_unique<SqliteStore>();
  // On failure the half-opened store is destroyed here, which closes its file.
  if (Error e = store->open(path); !e.empty()) return {nullptr, e};
  return {std::unique_ptr<Store>(std::move(store)), Error()};
}

}  // namespace vopa::fleet
