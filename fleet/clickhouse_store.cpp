// The store on a ClickHouse server, through its HTTP interface: statements in the request's body,
// rows in JSONEachRow (every value written by the JSON encoder), answers in JSONCompact.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "fleet/store.h"
#include "platform/http.h"

namespace vopa::fleet {

namespace {

using nlohmann::json;

// ClickHouse columns refuse NULL unless their type says otherwise, so a nullable column is
// wrapped: a nullable Integer becomes Nullable(Int64), a required one plain Int64.
std::string columnType(const Column& c) {
  std::string t;
  switch (c.kind) {
    case Kind::Text: t = "String"; break;
    case Kind::Integer: t = "Int64"; break;
    case Kind::Real: t = "Float64"; break;
    case Kind::Time: t = "DateTime('UTC')"; break;
  }
  return c.nullable ? "Nullable(" + t + ")" : t;
}

// A text as a quoted string literal, escaped by ClickHouse's rules.
std::string literal(const std::string& s) {
  // A backslash starts an escape inside ClickHouse literals, so it is escaped as well as the
  // quote: it's becomes 'it\'s'. Without that, a text ending in a backslash would swallow the
  // closing quote.
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// Each `?` outside quotes and back quotes as its parameter's literal.
std::string withParameters(const std::string& sql, const std::vector<std::string>& params) {
  std::string out;
  size_t next = 0;
  // The quote character that is open at this point, 0 outside quotes. With the parameter x, a =
  // '?' AND b = ? becomes a = '?' AND b = 'x'.
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (quote) {
      // The escaped character is copied together with its backslash, so an escaped quote does not
      // end the quoted text. A doubled quote needs no case of its own: it closes the text and
      // opens it again at once.
      if (c == '\\' && i + 1 < sql.size()) {
        out += c;
        c = sql[++i];
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '?' && next < params.size()) {
      // The literal goes straight to the result and is not scanned, so a ? inside a parameter's
      // value stays as it is. Once the parameters run out, any further ? is copied unchanged.
      out += literal(params[next++]);
      continue;
    }
    out += c;
  }
  return out;
}

// Encodes the bytes of a UTF-8 text one by one: a space (0x20) becomes %20. The loop variable is
// unsigned because a negative char would be outside what isalnum accepts and would give a negative
// index into kHex.
std::string percentEncoded(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A value that holds no integer, real or text becomes JSON null, which is how a missing value
// reaches a nullable column.
json jsonValue(const Value& v) {
  if (std::holds_alternative<int64_t>(v)) return std::get<int64_t>(v);
  if (std::holds_alternative<double>(v)) return std::get<double>(v);
  if (std::holds_alternative<std::string>(v)) return std::get<std::string>(v);
  return nullptr;
}

// Collects runs in pending_ and sends them in batches; queries and inserts alike go through
// post(). Rows still pending are lost with the object, so the last add() must be followed by a
// flush().
class ClickHouseStore : public Store {
 public:
  // base is the address requests go to and must end in a slash, since post() appends the
  // parameters to it directly. shown is the form of it that error messages print.
  ClickHouseStore(std::string base, std::string shown, std::string database, size_t batch)
      : base_(std::move(base)), shown_(std::move(shown)), database_(std::move(database)), batch_(batch) {
    // The credentials go in headers of every request; no message ever holds them.
    if (const char* user = std::getenv("VOPA_CLICKHOUSE_USER"); user && *user) {
      headers_.push_back(std::string("X-ClickHouse-User: ") + user);
    }
    if (const char* password = std::getenv("VOPA_CLICKHOUSE_PASSWORD"); password && *password) {
      headers_.push_back(std::string("X-ClickHouse-Key: ") + password);
    }
  }

  // Has to succeed before anything else is called. Tables that exist already are left as they are,
  // whatever their columns.
  Error create() {
    // Until the database exists, no request may name it.
    if (Error e = post("CREATE DATABASE IF NOT EXISTS `" + database_ + "`", {}); !e.empty()) return e;
    // From here on post() names the database in the address, which lets queries say just FROM
    // runs.
    databaseExists_ = true;
    for (const auto& t : tables()) {
      std::string ddl = "CREATE TABLE IF NOT EXISTS `" + database_ + "`." + t.name + " (";
      for (size_t i = 0; i < t.columns.size(); ++i) {
        ddl += (i ? ", " : "") + std::string(t.columns[i].name) + " " + columnType(t.columns[i]);
      }
      // Every table therefore needs the columns time and run_key. The sorting key of a MergeTree
      // does not make rows unique, which is why flush() looks up the stored keys itself.
      ddl += ") ENGINE = MergeTree() PARTITION BY toYYYYMMDD(time) ORDER BY (time, run_key)";
      if (Error e = post(ddl, {}); !e.empty()) return e;
    }
    return {};
  }

  // An empty error may mean only that the run is queued: with a batch of 3 the first two calls
  // send nothing, and the third returns the result of flush().
  Error add(const RunRow& run) override {
    pending_.push_back(run);
    return pending_.size() >= batch_ ? flush() : Error();
  }

  // The batch: the keys stored already found in one query, then each table's rows in one insert,
  // the runs last, so a batch cut short is never counted as stored.
  Error flush() override {
    // Without runs the key list would be empty and the query below would end in IN ().
    if (pending_.empty()) return {};
    std::string keys;
    for (const auto& r : pending_) keys += (keys.empty() ? "" : ",") + literal(r.key);
    // If the lookup fails, pending_ is still whole and flush() can be called again.
    auto [known, err] = query("SELECT run_key FROM runs WHERE run_key IN (" + keys + ")", {});
    if (!err.empty()) return err;
    std::set<std::string> stored;
    for (const auto& row : known.rows) {
      if (!row.empty() && row[0]) stored.insert(*row[0]);
    }
    const auto& schema = tables();
    std::vector<std::string> bodies(schema.size());
    int64_t added = 0, already = 0;
    for (const auto& run : pending_) {
      // The set holds the keys from the store and those met so far in this batch, so insert()
      // fails for either kind of duplicate. With B stored, a batch of A, B, A gives one added and
      // two already stored.
      if (!stored.insert(run.key).second) {
        ++already;
        continue;
      }
      ++added;
      // rowsOf() must match tables() by position: its entry t belongs to table t, and cell c of a
      // row to that table's column c.
      auto rows = rowsOf(run);
      for (size_t t = 0; t < rows.size(); ++t) {
        for (const Row& row : rows[t]) {
          json object = json::object();
          for (size_t c = 0; c < row.size(); ++c) object[schema[t].columns[c].name] = jsonValue(row[c]);
          // JSONEachRow takes one object per line. Bytes that are not valid UTF-8 are replaced;
          // the default handler would throw instead and end the whole batch.
          bodies[t] += object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        }
      }
    }
    pending_.clear();
    for (size_t n = schema.size(); n-- > 0;) {
      size_t t = (n + 1) % schema.size();  // the others first, runs (table 0) last
      // post() reads empty rows as a statement without data, so a table that got no rows in this
      // batch is passed over.
      if (bodies[t].empty()) continue;
      std::string insert = "INSERT INTO `" + database_ + "`." + schema[t].name + " FORMAT JSONEachRow";
      if (Error e = post(insert, bodies[t]); !e.empty()) return e;
    }
    // Reached only when every insert was accepted, so a batch that failed changes neither count.
    counts_.stored += added;
    counts_.alreadyStored += already;
    return {};
  }

  AddCounts counts() const override { return counts_; }

  std::pair<Table, Error> query(const std::string& sql, const std::vector<std::string>& params) override {
    Table out;
    // The FORMAT clause is appended to the statement, so semicolons at its end have to go first:
    // SELECT 1;; is sent as SELECT 1 FORMAT JSONCompact.
    std::string statement(trimSpace(withParameters(sql, params)));
    while (!statement.empty() && statement.back() == ';') statement.pop_back();
    std::string body;
    if (Error e = post(statement + " FORMAT JSONCompact", {}, &body); !e.empty()) return {out, e};
    if (trimSpace(body).empty()) return {out, {}};  // a statement without an answer
    // With exceptions turned off, a broken answer gives a discarded value, which the next check
    // turns into an error.
    json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
      return {out, "ClickHouse 的回應不是 JSON - ClickHouse's answer is not JSON"};
    }
    for (const auto& m : doc.value("meta", json::array())) out.columns.push_back(m.value("name", ""));
    for (const auto& row : doc.value("data", json::array())) {
      std::vector<std::optional<std::string>> cells;
      for (const auto& v : row) {
        // NULL becomes an empty optional and stays distinct from an empty text. Strings lose their
        // JSON quotes and numbers are written out, so a count reads the same whether the server
        // sends 3 or "3".
        if (v.is_null()) cells.emplace_back();
        else if (v.is_string()) cells.emplace_back(v.get<std::string>());
        else cells.emplace_back(v.dump());
      }
      out.rows.push_back(std::move(cells));
    }
    return {std::move(out), {}};
  }

 private:
  // One statement; with rows, the statement goes in the address and the rows in the body.
  Error post(const std::string& statement, const std::string& rows, std::string* answer = nullptr) {
    platform::HttpPost p;
    // The question mark is there even without a database, so that &query= can follow in both
    // cases.
    p.url = base_ + (databaseExists_ ? "?database=" + percentEncoded(database_) : "?");
    if (rows.empty()) {
      p.body = statement;
    } else {
      p.url += "&query=" + percentEncoded(statement);
      p.body = rows;
    }
    p.headers = headers_;
    p.timeLeft = std::chrono::minutes(10);
    // An answer may take up to 1 GiB.
    p.bodyLimit = size_t{1} << 30;
    platform::HttpExchange ex = platform::systemHttpPost(p);
    // The checks go from the outside in: no exchange at all, an answer that broke off, then a
    // complete answer with a status other than 200. The caller's answer is filled only after all
    // three.
    if (!ex.error.empty()) {
      return format("無法連線到 ClickHouse %s：%s - cannot reach ClickHouse at %s: %s", shown_,
                    visibleText(ex.error, 200), shown_, visibleText(ex.error, 200));
    }
    if (!ex.bodyError.empty()) {
      return format("ClickHouse 的回應中斷：%s - ClickHouse's answer broke off: %s",
                    visibleText(ex.bodyError, 200), visibleText(ex.bodyError, 200));
    }
    if (ex.status != 200) {
      // ClickHouse explains a refused statement in the body, so that text goes into the message.
      std::string why = visibleText(trimSpace(ex.body), 400);
      return format("ClickHouse 回應 HTTP %d：%s - ClickHouse answered HTTP %d: %s", ex.status, why,
                    ex.status, why);
    }
    if (answer) *answer = std::move(ex.body);
    return {};
  }

  std::string base_, shown_, database_;
  size_t batch_;
  // Set by create() once the database is there; it decides whether post() names the database.
  bool databaseExists_ = false;
  std::vector<std::string> headers_;
  std::vector<RunRow> pending_;
  AddCounts counts_;
};

}  // namespace

std::pair<std::unique_ptr<Store>, Error> openClickHouse(const std::string& url, size_t batchRuns) {
  // http://host:port/database: the database from the path, "vopa" without one.
  std::string shown = withoutCredentials(url);
  size_t scheme = url.find("://");
  if (scheme == std::string::npos || (!startsWith(url, "http://") && !startsWith(url, "https://"))) {
    return {nullptr, format("ClickHouse 的位址應為 http://主機:8123/ - the ClickHouse address must be "
                            "http://host:8123/ (given %s)",
                            visibleText(shown, 200))};
  }
  // The search starts behind the :// so that its own slashes are not taken for the start of the
  // path.
  size_t slash = url.find('/', scheme + 3);
  std::string base = slash == std::string::npos ? url + "/" : url.substr(0, slash + 1);
  std::string database = slash == std::string::npos ? "" : url.substr(slash + 1);
  database = database.substr(0, database.find_first_of("?#"));
  while (!database.empty() && database.back() == '/') database.pop_back();
  if (database.empty()) database = "vopa";
  // The name is written between back quotes without escaping, so a back quote in it would end the
  // name early and change the statement.
  for (char c : database) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
      return {nullptr, "資料庫名稱只能有英數字與底線 - the database name takes letters, digits and underscores only"};
    }
  }
  auto store = std::make_unique<ClickHouseStore>(base, withoutCredentials(base), database,
                                                 std::max<size_t>(1, batchRuns));
  // The caller gets a store only when its database and tables exist; otherwise the pointer is null
  // and the error says why.
  if (Error e = store->create(); !e.empty()) return {nullptr, e};
  return {std::unique_ptr<Store>(std::move(store)), Error()};
}

}  // namespace vopa::fleet
