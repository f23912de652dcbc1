/*
 * Runs the fleet command line: the arguments are parsed into one Options value, which selects a
 * command that ingests archives, writes a report, runs an SQL statement or generates a sample day
 * of archives. The first three open a store through the same helper and hand it to the ingest,
 * report or query code; generating touches no store and only writes zip files. Steps that can fail
 * give back an Error whose empty value means success, so each command checks it, prints the text
 * and returns at once. The returned number is the exit status: 0 for success, 2 for an error, and
 * 1 when an ingest finished but skipped something.
 */
#include "fleet/cli.h"

#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "bundle/zip.h"
#include "fleet/clusters.h"
#include "fleet/generate.h"
#include "fleet/ingest.h"
#include "fleet/page.h"
#include "fleet/store.h"
#include "platform/files.h"

namespace vopa::fleet {

namespace {

constexpr const char* kUsage =
    "用法 - usage:\n"
    "  vopa-fleet ingest [--db FILE | --clickhouse URL] PATH...\n"
    "  vopa-fleet report [--db FILE | --clickhouse URL] [--since TIME] [--until TIME] [--asn FILE]\n"
    "                    [--out fleet.html | --json]\n"
    "  vopa-fleet sql [--db FILE | --clickhouse URL] [--csv | --json] 'SELECT ...'\n"
    "  vopa-fleet generate --out FOLDER [--templates FOLDER] [--day YYYY-MM-DD (yesterday)]\n"
    "                      [--players N] [--quiet-day]\n"
    "預設資料庫為目前資料夾中的 fleet.db；ClickHouse 的帳號密碼取自 VOPA_CLICKHOUSE_USER 與\n"
    "VOPA_CLICKHOUSE_PASSWORD。\n"
    "The default store is fleet.db in the current folder; ClickHouse's user and password come from\n"
    "VOPA_CLICKHOUSE_USER and VOPA_CLICKHOUSE_PASSWORD.\n";

// One struct serves all commands: parsing accepts any known option with any command, and each
// command reads only the fields it uses. A non-empty error means the other fields may be
// incomplete.
struct Options {
  std::string command, db = "fleet.db", clickhouse, since, until, out, asn, templates, day;
  bool json = false, csv = false, quietDay = false;
  int players = 1000;
  std::vector<std::string> rest;
  Error error;
};

// The command must come first, since args[0] is taken as it stands; options and other words may
// then follow in any order. For `sql --csv "SELECT 1"` the command is sql, csv is true and rest
// holds the one statement.
Options parse(const std::vector<std::string>& args) {
  Options o;
  if (args.empty()) {
    o.error = "缺少命令 - no command given";
    return o;
  }
  o.command = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and moves i past it, so the loop doesn't read
    // it again as an option. At the end of the list it sets the error and leaves the target
    // unchanged.
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        o.error = format("%s 後面缺少值 - %s needs a value", a, a);
      } else {
        into = args[++i];
      }
    };
    // Only unknown words that begin with two dashes are refused; anything else, even one with a
    // single dash, goes to rest as a path or statement.
    if (a == "--db") value(o.db);
    else if (a == "--clickhouse") value(o.clickhouse);
    else if (a == "--since") value(o.since);
    else if (a == "--until") value(o.until);
    else if (a == "--out") value(o.out);
    else if (a == "--asn") value(o.asn);
    else if (a == "--templates") value(o.templates);
    else if (a == "--day") value(o.day);
    else if (a == "--players") {
      std::string n;
      value(n);
      o.players = std::atoi(n.c_str());
    } else if (a == "--json") o.json = true;
    else if (a == "--csv") o.csv = true;
    else if (a == "--quiet-day") o.quietDay = true;
    else if (startsWith(a, "--")) o.error = format("不認得的選項 %s - unknown option %s", visibleText(a, 60), visibleText(a, 60));
    else o.rest.push_back(a);
    // Stops at the first error, so a later one can't replace the message.
    if (!o.error.empty()) break;
  }
  return o;
}

// The ClickHouse address wins when both stores are named: db is never empty by default, so it
// can't show whether the user chose it.
std::pair<std::unique_ptr<Store>, Error> openStore(const Options& o) {
  if (!o.clickhouse.empty()) return openClickHouse(o.clickhouse);
  return openSqlite(o.db);
}

int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void line(const Output& out, const std::string& text) { out.write(text + "\n"); }

int ingestCommand(const Options& o, const Output& out) {
  if (o.rest.empty()) {
    line(out, "請指定要匯入的壓縮檔或資料夾 - name the archives or folders to ingest");
    return 2;
  }
  auto [store, err] = openStore(o);
  // line() returns nothing, so the comma expression prints the message and then yields 2 as the
  // status. The same form is used in the other commands.
  if (!err.empty()) return line(out, err), 2;
  std::vector<Skipped> missing;
  std::vector<std::string> files = runFiles(o.rest, &missing);
  auto lastPaint = std::chrono::steady_clock::now();
  std::function<void(size_t, size_t)> progress;
  // Set only for a terminal, so redirected output gets no carriage returns or escape codes;
  // otherwise ingest receives an empty function. It holds references to locals here, so it must
  // not be kept after this call.
  if (out.terminal) {
    progress = [&](size_t done, size_t total) {
      auto t = std::chrono::steady_clock::now();
      // Repaints at most once every 200 ms, but the last call always passes, because it is the one
      // that clears the progress line.
      if (done != total && t - lastPaint < std::chrono::milliseconds(200)) return;
      lastPaint = t;
      out.write(format("\r已讀 %d/%d 個檔案 - read %d of %d files", done, total, done, total));
      if (done == total) out.write("\r\x1b[K");
    };
  }
  IngestOutcome outcome = ingest(*store, files, now(), progress);
  // Paths that could not be resolved join the skipped files before the closing lines are made, so
  // they are reported there and also turn the exit status to 1.
  outcome.skipped.insert(outcome.skipped.begin(), missing.begin(), missing.end());
  for (const auto& l : closingLines(outcome)) line(out, l);
  if (!outcome.error.empty()) return 2;
  return outcome.skipped.empty() ? 0 : 1;
}

int reportCommand(const Options& o, const Output& out) {
  ReportRange range;
  // The tuples hold pointers, so one loop body can check each text and write the converted time
  // into range. An option left out keeps its bound as it was.
  for (auto [text, into, name] : {std::tuple(&o.since, &range.since, "--since"),
                                  std::tuple(&o.until, &range.until, "--until")}) {
    if (text->empty()) continue;
    *into = storeTime(*text);
    if (into->empty()) {
      line(out, format("%s 的時間看不懂（例如 2027-01-03 或 2027-01-03 20:00） - %s is no time (such as "
                       "2027-01-03 or 2027-01-03 20:00)",
                       name, name));
      return 2;
    }
  }
  // The times and the ASN table are checked before the store is opened, so a bad one returns 2
  // without touching it.
  std::vector<AsnRange> asn;
  if (!o.asn.empty()) {
    platform::FileContent table = platform::readNamedFile(o.asn, size_t{256} << 20);
    if (!table.error.empty()) return line(out, table.error), 2;
    auto [ranges, err] = readAsnTable(table.text);
    if (!err.empty()) return line(out, err), 2;
    asn = std::move(ranges);
  }
  auto [store, err] = openStore(o);
  if (!err.empty()) return line(out, err), 2;
  auto [report, err2] = buildReport(*store, range, asn);
  if (!err2.empty()) return line(out, err2), 2;
  // JSON goes to the output and returns here, so --out has no effect together with --json.
  if (o.json) {
    out.write(fleetJson(report));
    return 0;
  }
  std::string path = o.out.empty() ? "fleet.html" : o.out;
  if (Error e = platform::writeWholeFile(path, fleetPage(report)); !e.empty()) {
    return line(out, e), 2;
  }
  size_t clusters = report.clusters.size();
  line(out, format("已寫入總覽頁 %s：%d 筆執行，%d 個群聚 - wrote the fleet page %s: %d runs, %d %s", path,
                   report.runs, clusters, path, report.runs, clusters,
                   clusters == 1 ? "cluster" : "clusters"));
  return 0;
}

// Quotes a field only when it holds a comma, quote or line break, and doubles the quotes inside:
// a"b becomes "a""b".
std::string csvField(const std::string& v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

int sqlCommand(const Options& o, const Output& out) {
  // The statement must arrive as one argument; without quotes the shell splits SELECT 1 into two
  // words, which is refused here.
  if (o.rest.size() != 1) {
    line(out, "請給一個 SQL 陳述式（用引號括起來） - give one SQL statement (in quotes)");
    return 2;
  }
  auto [store, err] = openStore(o);
  if (!err.empty()) return line(out, err), 2;
  auto [table, err2] = store->query(o.rest[0]);
  if (!err2.empty()) return line(out, err2), 2;
  if (o.json) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const auto& r : table.rows) {
      nlohmann::ordered_json row = nlohmann::ordered_json::object();
      for (size_t c = 0; c < table.columns.size(); ++c) {
        // A NULL, or a cell that a short row lacks, becomes JSON null.
        row[table.columns[c]] = c < r.size() && r[c] ? nlohmann::ordered_json(*r[c]) : nlohmann::ordered_json();
      }
      rows.push_back(row);
    }
    // The replace handler puts a substitute character for invalid UTF-8 in a value, where the
    // default handler would make dump throw.
    out.write(rows.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    return 0;
  }
  if (o.csv) {
    std::string text;
    for (size_t c = 0; c < table.columns.size(); ++c) text += (c ? "," : "") + csvField(table.columns[c]);
    text += "\n";
    for (const auto& r : table.rows) {
      // NULL is written as an empty field, so CSV doesn't tell it from an empty string; the table
      // and JSON forms do.
      for (size_t c = 0; c < r.size(); ++c) text += (c ? "," : "") + csvField(r[c].value_or(""));
      text += "\n";
    }
    out.write(text);
    return 0;
  }
  // A table: every value made safe for a terminal, columns as wide as their widest value.
  std::vector<std::vector<std::string>> cells;
  // Row 0 holds the column names, so they count towards the widths and the rule is drawn after it.
  cells.emplace_back();
  for (const auto& c : table.columns) cells.back().push_back(visibleText(c, 80));
  for (const auto& r : table.rows) {
    cells.emplace_back();
    for (const auto& v : r) cells.back().push_back(v ? visibleText(*v, 80) : "NULL");
  }
  std::vector<size_t> width(table.columns.size(), 0);
  auto shownWidth = [](const std::string& s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
      char32_t cp;
      size_t len = decodeUtf8(s, i, cp);
      // A length of 0 means the bytes did not decode: they count as one column and the scan moves
      // on by one byte, so the loop always ends.
      n += (len && cp >= 0x1100 && cp < 0xFFEF) ? 2 : 1;  // CJK text takes two columns
      i += len ? len : 1;
    }
    return n;
  };
  for (const auto& row : cells) {
    for (size_t c = 0; c < row.size() && c < width.size(); ++c) width[c] = std::max(width[c], shownWidth(row[c]));
  }
  std::string text;
  for (size_t r = 0; r < cells.size(); ++r) {
    for (size_t c = 0; c < cells[r].size() && c < width.size(); ++c) {
      // The last column isn't padded, so lines carry no trailing fill. The subtraction can't go
      // below zero, because width is the maximum over these same cells.
      text += (c ? " | " : "") + cells[r][c] +
              (c + 1 < width.size() ? std::string(width[c] - shownWidth(cells[r][c]), ' ') : "");
    }
    text += "\n";
    if (r == 0) {
      // The joint is as wide as the " | " between cells, so the lines meet: widths 3 and 2 give
      // ----+---.
      for (size_t c = 0; c < width.size(); ++c) text += (c ? "-+-" : "") + std::string(width[c], '-');
      text += "\n";
    }
  }
  text += format("（%d 列） - (%d rows)\n", table.rows.size(), table.rows.size());
  out.write(text);
  return 0;
}

int generateCommand(const Options& o, const Output& out) {
  if (o.out.empty()) return line(out, "請以 --out 指定資料夾 - name the folder with --out"), 2;
  // Templates are read before the folder is created, so a bad template path leaves no new folder
  // behind.
  auto [templates, err] = readTemplates(o.templates.empty() ? "tests/fixtures/fleet" : o.templates);
  if (!err.empty()) return line(out, err), 2;
  if (Error e = platform::createFolders(o.out, 0755); !e.empty()) return line(out, e), 2;
  DayPlan plan;
  plan.outage = !o.quietDay;
  plan.playersPerPair = o.players;
  // Yesterday (UTC) unless a day is given: a whole day that is over, and never one ingest would
  // refuse as from the future.
  plan.day = o.day.empty() ? timeText(now() - 86400).substr(0, 10) : o.day;
  int64_t runs = 0, planted = 0;
  Error e = generateDay(templates, plan, [&](const GeneratedRun& run) -> Error {
    // Zero date and time go into each archive's entry, so the moment of generating doesn't enter
    // its contents.
    uint16_t date = 0, time = 0;
    auto [zip, zerr] = bundle::zipArchive({{"summary.json", run.summary, time, date}});
    if (!zerr.empty()) return zerr;
    ++runs;
    planted += run.planted;
    return platform::writeWholeFile(platform::joinPath(o.out, run.name), zip);
  });
  if (!e.empty()) return line(out, e), 2;
  line(out, plan.outage
                ? format("已產生 %d 個壓縮檔於 %s；%s 於 %s %d:00–%d:00（UTC）的中斷影響 %d 筆執行 - made %d archives "
                         "in %s; the outage at %s on %s %d:00-%d:00 (UTC) touches %d runs",
                         runs, o.out, outageRouter(), plan.day, plan.outageHour, plan.outageHour + 1,
                         planted, runs, o.out, outageRouter(), plan.day, plan.outageHour,
                         plan.outageHour + 1, planted)
                : format("已產生 %d 個壓縮檔於 %s（平靜的一天） - made %d archives in %s (a quiet day)", runs,
                         o.out, runs, o.out));
  return 0;
}

}  // namespace

// A parse error skips the commands and prints the message with the usage text, returning 2; help
// prints the usage alone and returns 0. A command that fails by itself returns directly, without
// the usage text.
int runFleet(const std::vector<std::string>& args, const Output& out) {
  Options o = parse(args);
  if (o.error.empty()) {
    if (o.command == "ingest") return ingestCommand(o, out);
    if (o.command == "report") return reportCommand(o, out);
    if (o.command == "sql") return sqlCommand(o, out);
    if (o.command == "generate") return generateCommand(o, out);
    if (o.command != "help" && o.command != "--help" && o.command != "-h") {
      o.error = format("不認得的命令 %s - unknown command %s", visibleText(o.command, 60),
                       visibleText(o.command, 60));
    }
  }
  if (!o.error.empty()) line(out, o.error);
  out.write(kUsage);
  return o.error.empty() ? 0 : 2;
}

}  // namespace vopa::fleet
