// One run as the fleet keeps it: the rows of its summary.json that the store's tables hold,
// read with every field's type checked and every size bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace vopa::fleet {

// summary.json's schema versions this program reads; a newer one is refused.
inline constexpr int kOldestSchema = 1;
inline constexpr int kNewestSchema = 4;
// Far more than any run's summary.json (a long window's timeline is some hundred kilobytes).
inline constexpr size_t kSummaryLimit = size_t{16} << 20;
// Deeper than any summary.json nests (six levels); a deeper text is refused before it is parsed.
inline constexpr int kNestingLimit = 32;

struct FindingRow {
  int position = 0;
  std::string id, severity, figures;  // figures: the finding's figures object as JSON
};

struct HopRow {
  int hop = 0;
  std::string address, owner;
  int64_t sent = 0, received = 0;
  std::optional<double> lossPercent, bestMs, meanMs, worstMs;
};

struct ConnectionRow {
  int position = 0;
  std::string client, server, endedBy;
  std::optional<double> lostToServerPercent, lostToClientPercent, longestFreezeS;
};

struct SecondRow {
  int second = 0;
  std::string time;  // the clock time of the second, "YYYY-MM-DD HH:MM:SS"
  std::optional<double> serverMs, lossHopMs;
  int64_t serverLost = 0, lossHopLost = 0;
  int64_t gameBytesToServer = 0, gameBytesFromServer = 0, gameResent = 0;
  int64_t interfaceBytesIn = 0, interfaceBytesOut = 0;
};

struct RunRow {
  std::string key;     // from the summary's own bytes: the same run is the same key
  std::string source;  // the file it was read from
  int schema = 0;
  std::string time;    // the run's start as the player's clock wrote it, "YYYY-MM-DD HH:MM:SS"
  std::string hour;    // "YYYY-MM-DD HH:00"
  std::string day;     // "YYYY-MM-DD"
  std::string program, version, build, operatingSystem;
  std::string descriptorHost;
  std::string server;  // the game server address the path was watched to
  std::string publicAddress, publicKind, public24;
  std::string linkKind;
  std::optional<double> wifiSignalDbm;
  std::string verdict;
  std::string leadingFinding, leadingSeverity, findingIds;  // findingIds: comma-separated
  std::string lossStarts;
  std::optional<int> lossHop;
  std::string lossAddress, lossOwner;
  std::optional<int> latencyJumpHop;
  std::string latencyJumpAddress, latencyJumpOwner;
  std::string providerAddress, provider16;  // the first provider hop and its /16
  std::vector<FindingRow> findings;
  std::vector<HopRow> hops;
  std::vector<ConnectionRow> connections;
  std::vector<SecondRow> seconds;
};

// Why a file was skipped, as the closing lines name it.
enum class SkipReason { None, Unreadable, NotZip, NoSummary, UnknownSchema, TooLarge, Corrupt, Future };
const char* reasonZh(SkipReason r);
const char* reasonEn(SkipReason r);

struct ParsedRun {
  RunRow run;
  Error error;
  SkipReason reason = SkipReason::None;
};

// A summary.json's text read into a run; `now` (seconds since 1970, UTC) is when the reading
// happens: a run that starts more than a day after it is refused as from the future.
ParsedRun parseSummary(std::string_view text, std::string_view source, int64_t now);

// "a.b.c.0/24" of an IPv4 address, "a.b.0.0/16"; empty for anything else.
std::string net24(std::string_view address);
std::string net16(std::string_view address);
// Addresses that are every home's own (RFC 1918, link-local, loopback) or every provider's
// carrier-grade NAT (100.64.0.0/10): never a cluster, never a provider.
bool privateAddress(std::string_view address);

// Seconds since 1970 of an ISO 8601 time with its offset, as summary.json writes it, or of
// "YYYY-MM-DD HH:MM:SS" (or with slashes, or a T) read as UTC; empty when it is none.
std::optional<int64_t> secondsOf(std::string_view time);
// The text form of seconds since 1970, "YYYY-MM-DD HH:MM:SS" (UTC).
std::string timeText(int64_t seconds);

}  // namespace vopa::fleet
