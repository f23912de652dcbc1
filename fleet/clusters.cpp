/*
 * Turns the stored runs of a time range into a FleetReport by sending aggregate queries to a Store
 * and shaping the rows that come back. buildReport leads: it asks for the totals, has clustersBy
 * find clusters by single address and again by /24, merges the two, then fills servers, providers,
 * hours and latest runs. The first query that fails ends it, and the report returned with the
 * error is then only partly filled. Provider names depend on the sorted list readAsnTable
 * produces, and storeTime brings a user's time into the form the range is compared in.
 */
#include "fleet/clusters.h"

#include <algorithm>
#include <set>

namespace vopa::fleet {

namespace {

// The range includes its start and excludes its end, so two adjoining ranges never count a run
// twice. Each use needs two parameters, since and then until; the spaces at both ends let it stand
// between keywords.
const std::string kRange = " time >= ? AND time < ? ";

// A NULL and a column that is not there both read as an empty text, so callers cannot tell them
// apart.
std::string cell(const std::vector<std::optional<std::string>>& row, size_t i) {
  return i < row.size() && row[i] ? *row[i] : std::string();
}
int64_t number(const std::vector<std::optional<std::string>>& row, size_t i) {
  std::string s = cell(row, i);
  return s.empty() ? 0 : std::strtoll(s.c_str(), nullptr, 10);
}

// Empty values are dropped, so a run without an owner or server adds no blank entry to a cluster.
void addUnique(std::vector<std::string>& list, const std::string& v) {
  if (!v.empty() && std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

std::string joinKinds(const std::set<std::string>& kinds) {
  std::string out;
  for (const auto& k : kinds) out += (out.empty() ? "" : "+") + k;
  return out;
}

// Clusters at one grouping (the event's address, or its /24).
Error clustersBy(Store& store, const ReportRange& range, const char* column,
                 std::vector<Cluster>* out) {
  // The column's name is pasted into the SQL, since a parameter can stand only for a value; it
  // must come from the code, as the two calls in buildReport do. HAVING counts distinct public
  // addresses, not runs: three runs of two players stay below the limit of 3. Runs without a
  // public address are left out because their players cannot be told apart.
  std::string sql = std::string("SELECT hour, ") + column +
                    ", count(*), count(DISTINCT public_address), min(time), max(time) FROM runs "
                    "WHERE" + kRange + "AND event_shared = 1 AND public_address != '' GROUP BY hour, " +
                    column + " HAVING count(DISTINCT public_address) >= " +
                    std::to_string(kClusterPlayers) + " ORDER BY hour, " + column;
  auto [table, err] = store.query(sql, {range.since, range.until});
  if (!err.empty()) return err;
  for (const auto& row : table.rows) {
    Cluster c;
    c.hour = cell(row, 0);
    c.address = cell(row, 1);
    // The view makes this a comparison of the text; two plain pointers would be compared by
    // address.
    c.network = std::string_view(column) == "event_24";
    c.runs = number(row, 2);
    c.players = number(row, 3);
    c.first = cell(row, 4);
    c.last = cell(row, 5);
    out->push_back(std::move(c));
  }
  // What the clusters' runs read as the owner, which kind of event, and the game servers.
  if (out->empty()) return {};
  // Grouping by kind, owner and server as well gives one row per combination. A limit on players
  // would here apply to each combination rather than to the cluster, so this query has none and
  // returns the groups below the limit too.
  std::string details = std::string("SELECT hour, ") + column +
                        ", event_kind, event_owner, server FROM runs WHERE" + kRange +
                        "AND event_shared = 1 AND public_address != '' GROUP BY hour, " + column +
                        ", event_kind, event_owner, server";
  auto [more, err2] = store.query(details, {range.since, range.until});
  if (!err2.empty()) return err2;
  std::map<std::pair<std::string, std::string>, std::set<std::string>> kinds;
  for (const auto& row : more.rows) {
    for (auto& c : *out) {
      // Rows of groups that did not become clusters match nothing and drop out here.
      if (c.hour != cell(row, 0) || c.address != cell(row, 1)) continue;
      kinds[{c.hour, c.address}].insert(cell(row, 2));
      addUnique(c.owners, cell(row, 3));
      addUnique(c.servers, cell(row, 4));
    }
  }
  for (auto& c : *out) {
    c.kind = joinKinds(kinds[{c.hour, c.address}]);
    // The query sets no order, so sorting keeps the lists the same from one store or call to the
    // next.
    std::sort(c.owners.begin(), c.owners.end());
    std::sort(c.servers.begin(), c.servers.end());
  }
  return {};
}

std::optional<uint32_t> addressNumber(std::string_view text) {
  auto a = parseIpv4(text);
  if (!a) return std::nullopt;
  return uint32_t{(*a)[0]} << 24 | uint32_t{(*a)[1]} << 16 | uint32_t{(*a)[2]} << 8 | (*a)[3];
}

}  // namespace

// One bad line refuses the whole table: the error comes with an empty list, never with the ranges
// read so far.
std::pair<std::vector<AsnRange>, Error> readAsnTable(std::string_view text) {
  std::vector<AsnRange> out;
  size_t lineNumber = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Blank lines and # lines are counted too, so the number in the error is the one an editor
    // shows.
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The test for an empty line comes first because line[0] needs at least one character.
    if (trimSpace(line).empty() || line[0] == '#') continue;
    std::vector<std::string_view> fields;
    size_t start = 0;
    // Only the first three tabs split the line, so a name may itself contain tabs. A line with
    // fewer tabs leaves fewer than four fields and is refused below.
    for (int i = 0; i < 3; ++i) {
      size_t tab = line.find('\t', start);
      if (tab == std::string_view::npos) break;
      fields.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    fields.push_back(line.substr(start));
    std::optional<uint32_t> first, last;
    if (fields.size() == 4) {
      first = addressNumber(fields[0]);
      last = addressNumber(fields[1]);
    }
    if (!first || !last || *last < *first) {
      return {{}, format("網路對照表第 %d 行不是「起點<TAB>終點<TAB>編號<TAB>名稱」 - line %d of the "
                         "network table is not start<TAB>end<TAB>number<TAB>name",
                         lineNumber, lineNumber)};
    }
    out.push_back({*first, *last, std::string(fields[2]), std::string(fields[3])});
  }
  // buildReport searches this list by halves, which works only when it is sorted by start.
  std::sort(out.begin(), out.end(), [](const AsnRange& a, const AsnRange& b) { return a.start < b.start; });
  return {out, {}};
}

std::string storeTime(std::string_view text) {
  std::string t(trimSpace(text));
  // The length picks the form: 10 characters are a date, 16 a date with hours and minutes.
  // 2027-01-05 becomes 2027-01-05 00:00:00, so as the end of a range it takes in all of January 4
  // and nothing of January 5.
  if (t.size() == 10) t += " 00:00:00";
  else if (t.size() == 16) t += ":00";
  auto s = secondsOf(t);
  return s ? timeText(*s) : std::string();
}

std::pair<FleetReport, Error> buildReport(Store& store, const ReportRange& range,
                                          const std::vector<AsnRange>& asn) {
  FleetReport r;
  r.range = range;
  std::vector<std::string> params = {range.since, range.until};

  // Without GROUP BY the answer is one row even when no run matches, and both counts are then 0.
  auto [totals, e0] = store.query(
      "SELECT count(*), count(DISTINCT public_address) FROM runs WHERE" + kRange, params);
  if (!e0.empty()) return {r, e0};
  if (!totals.rows.empty()) {
    r.runs = number(totals.rows[0], 0);
    r.players = number(totals.rows[0], 1);
  }

  std::vector<Cluster> byAddress, byNetwork;
  if (Error e = clustersBy(store, range, "event_address", &byAddress); !e.empty()) return {r, e};
  if (Error e = clustersBy(store, range, "event_24", &byNetwork); !e.empty()) return {r, e};
  r.clusters = byAddress;
  // A /24 is a cluster of its own only where none of its addresses is one in that hour: loss that
  // starts at neighbouring routers of one network, each seen by fewer than three players.
  for (auto& n : byNetwork) {
    bool covered = std::any_of(byAddress.begin(), byAddress.end(), [&](const Cluster& a) {
      return a.hour == n.hour && net24(a.address) == n.address;
    });
    if (!covered) r.clusters.push_back(std::move(n));
  }
  std::sort(r.clusters.begin(), r.clusters.end(), [](const Cluster& a, const Cluster& b) {
    return std::tie(a.hour, a.address) < std::tie(b.hour, b.address);
  });

  // A run counts as having loss when its loss_hop is not NULL. The last sum is narrower: it takes
  // only runs whose event is shared and of the kind loss.
  auto [servers, e1] = store.query(
      "SELECT server, count(*), count(DISTINCT public_address), sum(CASE WHEN loss_hop IS NULL "
      "THEN 0 ELSE 1 END), sum(CASE WHEN event_shared = 1 AND event_kind = 'loss' THEN 1 ELSE 0 END) "
      "FROM runs WHERE" + kRange + "GROUP BY server ORDER BY server",
      params);
  if (!e1.empty()) return {r, e1};
  for (const auto& row : servers.rows) {
    r.servers.push_back({cell(row, 0), number(row, 1), number(row, 2), number(row, 3), number(row, 4)});
  }

  // Providers: by the first provider hop's /16, or with a network table by that hop's address
  // looked up in it (a player seen behind two addresses of one network then counts twice).
  const char* by = asn.empty() ? "provider_16" : "provider_address";
  auto [providers, e2] = store.query(
      std::string("SELECT ") + by + ", count(*), count(DISTINCT public_address), sum(CASE WHEN "
      "loss_hop IS NULL THEN 0 ELSE 1 END) FROM runs WHERE" + kRange + "GROUP BY " + by,
      params);
  if (!e2.empty()) return {r, e2};
  // Several rows can end up at one provider, as when two first-hop addresses lie in one range, so
  // their counts are added up here. The map also puts the providers in order of name.
  std::map<std::string, ProviderRow> byProvider;
  for (const auto& row : providers.rows) {
    std::string key = cell(row, 0), provider = key;
    if (!asn.empty()) {
      // The /16 remains the label when the address is unreadable or lies in none of the ranges.
      provider = net16(key);
      if (auto n = addressNumber(key)) {
        auto it = std::upper_bound(asn.begin(), asn.end(), *n,
                                   [](uint32_t v, const AsnRange& a) { return v < a.start; });
        if (it != asn.begin() && *n <= std::prev(it)->end) {
          provider = "AS" + std::prev(it)->number + " " + std::prev(it)->name;
        }
      }
    }
    // Runs without a provider hop are gathered under a dash, so the providers' runs still add up
    // to the total.
    if (provider.empty()) provider = "-";
    ProviderRow& p = byProvider[provider];
    p.provider = provider;
    p.runs += number(row, 1);
    p.players += number(row, 2);
    p.withLoss += number(row, 3);
  }
  for (auto& [name, p] : byProvider) r.providers.push_back(p);

  auto [hours, e3] = store.query("SELECT hour, leading_severity, count(*) FROM runs WHERE" + kRange +
                                     "GROUP BY hour, leading_severity ORDER BY hour",
                                 params);
  if (!e3.empty()) return {r, e3};
  for (const auto& row : hours.rows) {
    // Comparing with the last entry is enough because the query sorts by hour. An hour without
    // runs gets no entry.
    if (r.hours.empty() || r.hours.back().hour != cell(row, 0)) r.hours.push_back({cell(row, 0), {}});
    r.hours.back().bySeverity[cell(row, 1)] += number(row, 2);
  }

  // run_key settles the order of runs with the same time, so the cut after kLatestRuns falls at
  // the same place each time.
  auto [latest, e4] = store.query(
      "SELECT time, public_address, server, leading_finding, leading_severity, loss_starts, "
      "event_address FROM runs WHERE" + kRange + "ORDER BY time DESC, run_key LIMIT " +
          std::to_string(kLatestRuns),
      params);
  if (!e4.empty()) return {r, e4};
  for (const auto& row : latest.rows) {
    // The cells are taken by position, so the SELECT above and the fields of LatestRun must keep
    // the same order.
    r.latest.push_back({cell(row, 0), cell(row, 1), cell(row, 2), cell(row, 3), cell(row, 4),
                        cell(row, 5), cell(row, 6)});
  }
  return {r, {}};
}

}  // namespace vopa::fleet
