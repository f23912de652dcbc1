/*
 * Reads the text of one summary.json into a RunRow, or returns the reason it was refused.
 * parseSummary checks size, UTF-8 and nesting before it parses, then the schema version, and then
 * walks the fields through one Fields object, which remembers the first wrong type while the walk
 * goes on. That error is looked at again after the last field, so a run comes back complete or not
 * at all. Times go through secondsOf into UTC seconds and out through timeText, which puts runs
 * from different time zones on one clock.
 */
#include "fleet/run.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace vopa::fleet {

namespace {

using nlohmann::json;

// The deepest nesting of arrays and objects outside strings, stopping once past the limit: the
// parser recurses, so a text deeper than any run writes is refused before it reaches it.
bool nestedTooDeep(std::string_view text) {
  // Brackets inside strings don't count, so the scan has to track where strings begin and end.
  // Depth 32 still passes and the 33rd open bracket ends the scan. Surplus closing brackets can
  // take the depth below zero, but such a text is no valid JSON and the parser stops there.
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote doesn't end the string. If
      // the backslash is the last character, i moves past the end and the loop simply finishes.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kNestingLimit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Pads with zeros to the given width but doesn't cut longer values. The buffer fits the 16 digits
// of a full 64-bit value and the terminator, so digits must not exceed 16.
std::string hex(uint64_t v, int digits) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(v));
  return buf;
}

// The run's key: its summary's bytes hashed twice over (FNV-1a and CRC-32) with their length.
// A run is written once and never edited, so the same bytes are the same run.
std::string contentKey(std::string_view text) {
  // The multiplication wraps modulo 2^64, as unsigned arithmetic does and the hash expects. The
  // parts have fixed widths of 16, 8 and 8 digits, so a key is 32 characters long; a text of 1000
  // bytes ends in "000003e8". parseSummary refuses texts above 16 MiB before calling this, which
  // keeps the length within 8 digits and within zlib's uInt.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  return hex(h, 16) + hex(crc, 8) + hex(text.size(), 8);
}

// Reads fields with their types checked: the first field of a wrong type is the run's error.
class Fields {
 public:
  Error error;

  // Returns null both for an absent field and for a JSON null, without recording an error, so
  // optional fields need no special handling. The pointer refers into the parsed document and is
  // valid as long as that document lives.
  const json* at(const json& obj, const char* key, const char* where) {
    if (obj.is_null()) return nullptr;  // its parent is absent or null: so is the field
    if (!obj.is_object()) {
      wrong(where, "an object");
      return nullptr;
    }
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
  }
  // Returns a null value when the field is missing, which at() accepts as a parent, so nested
  // reads can be chained: without "link", reading "wifi" and then "signal_dbm" ends in an empty
  // optional. The fallback is static because the function returns a reference; a local one would
  // dangle.
  const json& object(const json& obj, const char* key, const char* where) {
    static const json kNone;
    const json* v = at(obj, key, where);
    if (!v) return kNone;
    if (!v->is_object()) return wrong(where, "an object"), kNone;
    return *v;
  }
  // The fallback is an empty array, so a caller's loop runs zero times for a missing or wrongly
  // typed field.
  const json& array(const json& obj, const char* key, const char* where) {
    static const json kNone = json::array();
    const json* v = at(obj, key, where);
    if (!v) return kNone;
    if (!v->is_array()) return wrong(where, "an array"), kNone;
    return *v;
  }
  std::string text(const json& obj, const char* key, const char* where) {
    const json* v = at(obj, key, where);
    if (!v) return {};
    if (!v->is_string()) return wrong(where, "a string"), std::string();
    return v->get<std::string>();
  }
  // Accepts integers as well as fractions, since JSON writers may print 12.0 as 12. A missing
  // value stays empty and is not turned into 0, which would read as a measurement.
  std::optional<double> number(const json& obj, const char* key, const char* where) {
    const json* v = at(obj, key, where);
    if (!v) return std::nullopt;
    if (!v->is_number()) return wrong(where, "a number"), std::nullopt;
    return v->get<double>();
  }
  // Stricter than number(): a value written with a fraction, such as 3.0, counts as a wrong type.
  std::optional<int64_t> integer(const json& obj, const char* key, const char* where) {
    const json* v = at(obj, key, where);
    if (!v) return std::nullopt;
    if (!v->is_number_integer() && !v->is_number_unsigned()) return wrong(where, "an integer"), std::nullopt;
    return v->get<int64_t>();
  }

 private:
  void wrong(const char* where, const char* kind) {
    // The first error is kept, because later ones would overwrite the field that the message
    // should name.
    if (error.empty()) {
      error = format("欄位 %s 的型別不對 - field %s has the wrong type (not %s)", where, where, kind);
    }
  }
};

// Builds a fresh result, so the rows already read are dropped and the caller gets an empty run
// with its reason.
ParsedRun skip(SkipReason reason, Error error) {
  ParsedRun out;
  out.reason = reason;
  out.error = std::move(error);
  return out;
}

// The address that answered a hop most often.
std::string hopAddress(Fields& f, const json& hop) {
  // The strict comparison keeps the earlier address on a tie: answers of 3, 7 and 7 choose the
  // second. Starting at -1 lets an address with a missing or zero count still be chosen, and a hop
  // without addresses gives an empty string.
  std::string best;
  int64_t most = -1;
  for (const auto& a : f.array(hop, "addresses", "path.hops[].addresses")) {
    int64_t answers = f.integer(a, "answers", "path.hops[].addresses[].answers").value_or(0);
    if (answers > most) {
      most = answers;
      best = f.text(a, "address", "path.hops[].addresses[].address");
    }
  }
  return best;
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enum values can point here
// when a reason is added. The English names below need the same addition.
const char* reasonZh(SkipReason r) {
  switch (r) {
    case SkipReason::None: return "";
    case SkipReason::Unreadable: return "無法讀取";
    case SkipReason::NotZip: return "不是 zip 壓縮檔";
    case SkipReason::NoSummary: return "沒有 summary.json";
    case SkipReason::UnknownSchema: return "不認得的格式版本";
    case SkipReason::TooLarge: return "太大";
    case SkipReason::Corrupt: return "已損壞";
    case SkipReason::Future: return "時間在未來";
  }
  return "";
}

const char* reasonEn(SkipReason r) {
  switch (r) {
    case SkipReason::None: return "";
    case SkipReason::Unreadable: return "cannot be read";
    case SkipReason::NotZip: return "not a zip";
    case SkipReason::NoSummary: return "no summary.json";
    case SkipReason::UnknownSchema: return "a schema it does not know";
    case SkipReason::TooLarge: return "too large";
    case SkipReason::Corrupt: return "corrupt";
    case SkipReason::Future: return "from the future";
  }
  return "";
}

// Addresses that share their first three numbers give the same text, which makes it usable as a
// grouping key. net16 does the same with the first two.
std::string net24(std::string_view address) {
  auto a = parseIpv4(address);
  if (!a) return {};
  return format("%d.%d.%d.0/24", (*a)[0], (*a)[1], (*a)[2]);
}

std::string net16(std::string_view address) {
  auto a = parseIpv4(address);
  if (!a) return {};
  return format("%d.%d.0.0/16", (*a)[0], (*a)[1]);
}

bool privateAddress(std::string_view address) {
  auto a = parseIpv4(address);
  // A hop that never answered has an empty address and ends here too, so it can't be taken for the
  // provider's first hop.
  if (!a) return true;  // not an IPv4 address: nothing anyone else shares
  uint8_t x = (*a)[0], y = (*a)[1];
  // 100.64.0.0/10 is every provider's carrier-grade NAT alike (RFC 6598): shared by nobody in
  // particular, like a home router's address.
  return x == 10 || x == 127 || (x == 100 && y >= 64 && y < 128) || (x == 172 && y >= 16 && y < 32) || (x == 192 && y == 168) ||
         (x == 169 && y == 254) || x == 0;
}

std::optional<int64_t> secondsOf(std::string_view t) {
  // ISO 8601 with its offset as summary.json writes it ("2027-01-04T01:18:51+08:00"), or the
  // plain clock time ("2027-01-04 01:18:51", "2027/01/04 01:18:51") taken as UTC.
  int y, mo, d, h, mi, s, n = 0;
  char a, b, sep;
  std::string text(t);
  // %n stores how many characters were read and isn't counted in the result, so a full match is 9.
  // The copy into a std::string gives sscanf the terminator that a string_view lacks. Both date
  // separators must be the same character, and second 60 is accepted for leap seconds.
  if (std::sscanf(text.c_str(), "%4d%c%2d%c%2d%c%2d:%2d:%2d%n", &y, &a, &mo, &b, &d, &sep, &h, &mi,
                  &s, &n) != 9 ||
      a != b || (a != '-' && a != '/') || (sep != 'T' && sep != ' ') || mo < 1 || mo > 12 ||
      d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || y < 1970 || y > 9999) {
    return std::nullopt;
  }
  int64_t offset = 0;
  std::string_view rest = std::string_view(text).substr(static_cast<size_t>(n));
  if (rest == "Z") {
    rest = {};
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int oh, om;
    if (std::sscanf(std::string(rest.substr(1)).c_str(), "%2d:%2d", &oh, &om) != 2 || oh > 14 ||
        om > 59) {
      return std::nullopt;
    }
    offset = (rest[0] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
    rest = {};
  }
  if (!rest.empty()) return std::nullopt;
  using namespace std::chrono;
  auto days = sys_days(year(y) / month(static_cast<unsigned>(mo)) / day(static_cast<unsigned>(d)));
  // The offset is subtracted because local time runs ahead of UTC by that amount: 01:18:51+08:00
  // is 4731 - 28800 = -24069 seconds from that day's midnight, which is 17:18:51 on the day
  // before. The 64-bit factor keeps the product from overflowing an int.
  return days.time_since_epoch().count() * int64_t{86400} + h * 3600 + mi * 60 + s - offset;
}

std::string timeText(int64_t seconds) {
  using namespace std::chrono;
  // Integer division rounds towards zero, so times before 1970 need the shift to round down. For
  // -1 this gives day -1 and a rest of 86399, which is 23:59:59; plain division would give day 0
  // and a negative rest.
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  int64_t rest = seconds - days * 86400;
  year_month_day ymd{sys_days(std::chrono::days(days))};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return buf;
}

ParsedRun parseSummary(std::string_view text, std::string_view source, int64_t now) {
  // Size comes first because the checks after it read the whole text.
  if (text.size() > kSummaryLimit) {
    return skip(SkipReason::TooLarge, format("summary.json 有 %d 位元組，超過上限 %d - summary.json "
                                             "holds %d bytes, more than the limit of %d",
                                             text.size(), kSummaryLimit, text.size(), kSummaryLimit));
  }
  if (!isValidUtf8(text)) {
    return skip(SkipReason::Corrupt, "summary.json 不是 UTF-8 文字 - summary.json is not UTF-8 text");
  }
  if (nestedTooDeep(text)) {
    return skip(SkipReason::Corrupt,
                format("summary.json 的巢狀層數超過 %d - summary.json nests deeper than %d levels",
                       kNestingLimit, kNestingLimit));
  }
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value and is
  // refused like other damage.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return skip(SkipReason::Corrupt, "summary.json 不是 JSON 物件 - summary.json is not a JSON object");
  }
  Fields f;
  std::optional<int64_t> schema = f.integer(doc, "schema_version", "schema_version");
  // A version of the wrong type is damage, while a missing or too low one is an unknown schema.
  // Both are settled before other fields are read, so a newer format is reported as newer and not
  // as a wrongly typed field.
  if (!f.error.empty()) return skip(SkipReason::Corrupt, f.error);
  if (!schema || *schema < kOldestSchema) {
    return skip(SkipReason::UnknownSchema,
                "summary.json 沒有可讀的格式版本 - summary.json has no schema version it knows");
  }
  if (*schema > kNewestSchema) {
    return skip(SkipReason::UnknownSchema,
                format("summary.json 的格式版本 %d 比本程式認得的 %d 新，請更新 vopa-fleet - summary.json's "
                       "schema version %d is newer than %d, the newest this program reads: update vopa-fleet",
                       *schema, kNewestSchema, *schema, kNewestSchema));
  }

  ParsedRun out;
  RunRow& r = out.run;
  r.key = contentKey(text);
  r.source = std::string(source);
  r.schema = static_cast<int>(*schema);

  const json& run = f.object(doc, "run", "run");
  std::string start = f.text(run, "start", "run.start");
  std::optional<int64_t> startSeconds = secondsOf(start);
  // A start of the wrong type has already set f.error, and the check after the last field reports
  // it with the field's name. This branch covers a missing start or a text that is no time.
  if (f.error.empty() && !startSeconds) {
    return skip(SkipReason::Corrupt, "summary.json 的 run.start 不是時間 - summary.json's run.start is no time");
  }
  if (startSeconds) {
    if (*startSeconds > now + 86400) {
      return skip(SkipReason::Future,
                  format("執行開始於 %s，在未來 - the run starts at %s, in the future", start, start));
    }
    // Time, hour and day are cut from the UTC text, not from the player's local one. 17:18:51
    // gives the hour "17:00", and the day can differ from the date the player saw.
    r.time = timeText(*startSeconds);
    r.hour = r.time.substr(0, 13) + ":00";
    r.day = r.time.substr(0, 10);
  }

  const json& program = f.object(doc, "program", "program");
  r.program = f.text(program, "name", "program.name");
  r.version = f.text(program, "version", "program.version");
  r.build = f.text(program, "build", "program.build");
  r.operatingSystem = f.text(program, "operating_system", "program.operating_system");
  r.descriptorHost = f.text(f.object(doc, "descriptor", "descriptor"), "host", "descriptor.host");
  const json& pub = f.object(doc, "public_address", "public_address");
  r.publicAddress = f.text(pub, "address", "public_address.address");
  r.publicKind = f.text(pub, "kind", "public_address.kind");
  r.public24 = net24(r.publicAddress);
  const json& link = f.object(doc, "link", "link");
  r.linkKind = f.text(link, "kind", "link.kind");
  r.wifiSignalDbm = f.number(f.object(link, "wifi", "link.wifi"), "signal_dbm", "link.wifi.signal_dbm");
  r.verdict = f.text(f.object(doc, "verdict", "verdict"), "outcome", "verdict.outcome");

  int position = 0;
  for (const auto& x : f.array(doc, "findings", "findings")) {
    FindingRow row;
    row.position = position++;
    row.id = f.text(x, "id", "findings[].id");
    row.severity = f.text(x, "severity", "findings[].severity");
    // Figures are stored as JSON text and not interpreted. An absent object prints as "null" and
    // is changed to an empty one, so readers of the column find an object either way.
    row.figures = f.object(x, "figures", "findings[].figures").dump();
    if (row.figures == "null") row.figures = "{}";
    if (!r.findingIds.empty()) r.findingIds += ",";
    r.findingIds += row.id;
    r.findings.push_back(std::move(row));
  }
  // The leading finding: the first problem, else the first notice, else "no problem" or the
  // first of all, as the closing lines lead with them.
  for (const auto& x : r.findings) {
    if (x.id == "no_problem") r.leadingFinding = x.id, r.leadingSeverity = x.severity;
  }
  // For an "ok" no_problem, a notice A and a problem B, the loop above sets no_problem, the
  // problem pass replaces it with B, and the notice pass changes nothing because the leader is no
  // longer "ok". The "ok" pass matters when no leader has been found yet.
  for (const char* severity : {"problem", "notice", "ok"}) {
    for (const auto& x : r.findings) {
      bool better = r.leadingFinding.empty() || (r.leadingSeverity == "ok" && std::string_view(severity) != "ok");
      if (better && x.severity == severity) {
        r.leadingFinding = x.id;
        r.leadingSeverity = x.severity;
      }
    }
  }

  const json& path = f.object(doc, "path", "path");
  r.server = f.text(path, "target", "path.target");
  for (const auto& h : f.array(path, "hops", "path.hops")) {
    HopRow row;
    row.hop = static_cast<int>(f.integer(h, "hop", "path.hops[].hop").value_or(0));
    row.address = hopAddress(f, h);
    row.owner = f.text(h, "owner", "path.hops[].owner");
    row.sent = f.integer(h, "sent", "path.hops[].sent").value_or(0);
    row.received = f.integer(h, "received", "path.hops[].received").value_or(0);
    row.lossPercent = f.number(h, "loss_percent", "path.hops[].loss_percent");
    row.bestMs = f.number(h, "best_ms", "path.hops[].best_ms");
    row.meanMs = f.number(h, "mean_ms", "path.hops[].mean_ms");
    row.worstMs = f.number(h, "worst_ms", "path.hops[].worst_ms");
    // The first hop that is the provider's and has a public address wins; later ones are ignored
    // because providerAddress is then set. Provider hops with private or carrier-grade NAT
    // addresses are passed over, as they would tell nothing about which provider it is.
    if (r.providerAddress.empty() && row.owner == "provider" && !privateAddress(row.address)) {
      r.providerAddress = row.address;
      r.provider16 = net16(row.address);
    }
    r.hops.push_back(std::move(row));
  }
  const json& reading = f.object(path, "reading", "path.reading");
  r.lossStarts = f.text(reading, "loss_starts", "path.reading.loss_starts");
  // Looks up the hop number in r.hops, so it must run after the loop above has filled them. A
  // number that matches no hop is kept with an empty address and owner; a missing one leaves the
  // optional empty.
  auto hopOf = [&](const char* key, const char* where, std::optional<int>& hop, std::string& address,
                   std::string& owner) {
    if (auto v = f.integer(reading, key, where)) {
      hop = static_cast<int>(*v);
      for (const auto& h : r.hops) {
        if (h.hop == *v) address = h.address, owner = h.owner;
      }
    }
  };
  hopOf("loss_from_hop", "path.reading.loss_from_hop", r.lossHop, r.lossAddress, r.lossOwner);
  hopOf("latency_jump_hop", "path.reading.latency_jump_hop", r.latencyJumpHop, r.latencyJumpAddress,
        r.latencyJumpOwner);

  position = 0;
  for (const auto& c : f.array(f.object(doc, "connections", "connections"), "game", "connections.game")) {
    ConnectionRow row;
    row.position = position++;
    row.client = f.text(c, "client", "connections.game[].client");
    row.server = f.text(c, "server", "connections.game[].server");
    row.endedBy = f.text(c, "ended_by", "connections.game[].ended_by");
    const json& loss = f.object(c, "loss", "connections.game[].loss");
    row.lostToServerPercent = f.number(f.object(loss, "to_server", "connections.game[].loss.to_server"),
                                       "percent", "connections.game[].loss.to_server.percent");
    row.lostToClientPercent = f.number(f.object(loss, "to_client", "connections.game[].loss.to_client"),
                                       "percent", "connections.game[].loss.to_client.percent");
    row.longestFreezeS = f.number(f.object(c, "freeze", "connections.game[].freeze"), "longest_s",
                                  "connections.game[].freeze.longest_s");
    r.connections.push_back(std::move(row));
  }

  for (const auto& t : f.array(doc, "timeline", "timeline")) {
    SecondRow row;
    row.second = static_cast<int>(f.integer(t, "second", "timeline[].second").value_or(0));
    // The loop also runs when the start had the wrong type and is to be refused below, so the
    // optional is tested before it is read.
    if (startSeconds) row.time = timeText(*startSeconds + row.second);
    const json& server = f.object(t, "server", "timeline[].server");
    row.serverMs = f.number(server, "mean_ms", "timeline[].server.mean_ms");
    // Lost probes are the difference: 10 sent and 8 received give 2. A second without server data
    // gives 0 here but leaves serverMs empty, which tells it apart from a second without loss.
    row.serverLost = f.integer(server, "sent", "timeline[].server.sent").value_or(0) -
                     f.integer(server, "received", "timeline[].server.received").value_or(0);
    const json& lossHop = f.object(t, "loss_hop", "timeline[].loss_hop");
    row.lossHopMs = f.number(lossHop, "mean_ms", "timeline[].loss_hop.mean_ms");
    row.lossHopLost = f.integer(lossHop, "sent", "timeline[].loss_hop.sent").value_or(0) -
                      f.integer(lossHop, "received", "timeline[].loss_hop.received").value_or(0);
    const json& game = f.object(t, "game", "timeline[].game");
    row.gameBytesToServer = f.integer(game, "bytes_to_server", "timeline[].game.bytes_to_server").value_or(0);
    row.gameBytesFromServer =
        f.integer(game, "bytes_from_server", "timeline[].game.bytes_from_server").value_or(0);
    row.gameResent = f.integer(game, "resent", "timeline[].game.resent").value_or(0);
    const json& load = f.object(t, "interface", "timeline[].interface");
    row.interfaceBytesIn = f.integer(load, "bytes_in", "timeline[].interface.bytes_in").value_or(0);
    row.interfaceBytesOut = f.integer(load, "bytes_out", "timeline[].interface.bytes_out").value_or(0);
    r.seconds.push_back(std::move(row));
  }
  // The one check for the types of the fields read since the schema version; a field added to the
  // walk has to be read above this point to be covered.
  if (!f.error.empty()) return skip(SkipReason::Corrupt, "summary.json：" + f.error);
  if (r.time.empty()) {
    return skip(SkipReason::Corrupt, "summary.json 沒有 run.start - summary.json has no run.start");
  }
  return out;
}

}  // namespace vopa::fleet
