// The questions the fleet page and --json answer, asked of any store in the same SQL: where loss
// or a rise of the round trip starts in runs of several players in the same hour (clusters), per
// game server, per provider, runs per hour by what they concluded, and the latest runs.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fleet/store.h"

namespace vopa::fleet {

// At least this many distinct players (by public address) in one hour make a cluster.
inline constexpr int64_t kClusterPlayers = 3;
inline constexpr size_t kLatestRuns = 20;

struct Cluster {
  std::string address;  // the address, or its /24 when no single address of it clusters
  bool network = false;  // address is a /24
  std::string hour;      // "YYYY-MM-DD HH:00" (UTC)
  std::string kind;      // "loss", "latency" or both "loss+latency"
  int64_t runs = 0, players = 0;
  std::string first, last;              // the first and the last run's time
  std::vector<std::string> owners;      // as the runs read it: provider, near server
  std::vector<std::string> servers;     // the game server addresses concerned
};

struct ServerRow {
  std::string server;
  int64_t runs = 0, players = 0, withLoss = 0, withSharedLoss = 0;
};

struct ProviderRow {
  std::string provider;  // the first provider hop's /16, or the network's number and name
  int64_t runs = 0, players = 0, withLoss = 0;
};

struct HourRow {
  std::string hour;
  std::map<std::string, int64_t> bySeverity;  // leading finding's severity: problem, notice, ok
};

struct LatestRun {
  std::string time, publicAddress, server, leadingFinding, leadingSeverity, lossStarts, eventAddress;
};

// One range of a prefix-to-network table (`start end number name`, tab-separated).
struct AsnRange {
  uint32_t start = 0, end = 0;
  std::string number, name;
};
// The table's lines; a line that is not one is an error naming it.
std::pair<std::vector<AsnRange>, Error> readAsnTable(std::string_view text);

struct ReportRange {
  std::string since = "1970-01-01 00:00:00", until = "2100-01-01 00:00:00";
};

struct FleetReport {
  ReportRange range;
  int64_t runs = 0, players = 0;
  std::vector<Cluster> clusters;
  std::vector<ServerRow> servers;
  std::vector<ProviderRow> providers;
  std::vector<HourRow> hours;
  std::vector<LatestRun> latest;
};

std::pair<FleetReport, Error> buildReport(Store& store, const ReportRange& range,
                                          const std::vector<AsnRange>& asn = {});

// A time the user gives (--since, --until): "YYYY-MM-DD", "YYYY-MM-DD HH:MM", with seconds, or
// ISO 8601 with an offset; as the store's "YYYY-MM-DD HH:MM:SS" (UTC), empty when it is none.
std::string storeTime(std::string_view text);

}  // namespace vopa::fleet
