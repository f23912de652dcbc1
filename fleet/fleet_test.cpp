/*
 * Takes summaries the whole way through the fleet code: parsing, ingesting, storing in SQLite,
 * reporting, and the commands as a user runs them. The input is fixture files, edited copies of
 * them, or a generated day of runs, and each test that needs a store opens its own, in a temporary
 * folder or in memory. Parsing gets its current time from later(), so results do not depend on the
 * machine's clock. Tests of commands collect the printed text through Output and compare it along
 * with the exit status.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>

#include "bundle/zip.h"
#include "fleet/cli.h"
#include "fleet/clusters.h"
#include "fleet/generate.h"
#include "fleet/ingest.h"
#include "fleet/page.h"
#include "platform/files.h"
#include "tests/support/fake_tool.h"

namespace vopa::fleet {
namespace {

// The build has to define VOPA_SOURCE_DIR; with it the fixtures are found from any working
// directory.
const std::string kFixtures = std::string(VOPA_SOURCE_DIR) + "/tests/fixtures/fleet";
// The fixtures' runs were made on 2027-01-04; "now" is a little later.
constexpr int64_t kNow = 1798000000;  // 2026-12-23

// ASSERT works only in functions that return nothing, so a file that cannot be read is recorded as
// a failure here and the test goes on with whatever text came back.
std::string fixture(const std::string& name) {
  auto [text, err] = platform::readWholeFile(kFixtures + "/" + name);
  EXPECT_TRUE(err.empty()) << err;
  return text;
}

// The start of the day after the fixtures' runs. Anything earlier than a run's start could get
// that run refused as lying in the future.
int64_t later() { return *secondsOf("2027-01-05 00:00:00"); }

// Changes one thing in a good fixture, so a refusal can be traced to that change. ordered_json
// keeps the keys in the file's order.
std::string edited(const std::string& name, const std::function<void(nlohmann::ordered_json&)>& edit) {
  auto doc = nlohmann::ordered_json::parse(fixture(name));
  edit(doc);
  return doc.dump(2);
}

TEST(FleetSummary, ReadsTheLabsProviderLoss) {
  ParsedRun p = parseSummary(fixture("provider-loss.json"), "provider-loss.json", later());
  // The fields below mean something only for a parsed run, so an error ends the test here.
  ASSERT_EQ(p.error, "");
  const RunRow& r = p.run;
  EXPECT_EQ(r.time, "2027-01-04 01:17:53");
  // The hour is the run's time cut to the full hour, the value clusters are grouped by.
  EXPECT_EQ(r.hour, "2027-01-04 01:00");
  EXPECT_EQ(r.server, "203.0.113.50");
  EXPECT_EQ(r.lossStarts, "provider");
  EXPECT_EQ(r.lossHop, 4);
  EXPECT_EQ(r.lossAddress, "198.51.100.6");
  EXPECT_EQ(r.leadingFinding, "path_loss_provider");
  EXPECT_EQ(r.provider16, "198.51.0.0/16");  // the carrier-grade NAT's 100.64.0.1 is no provider's
  EXPECT_EQ(r.hops.size(), 6u);
  EXPECT_FALSE(r.seconds.empty());
  EXPECT_EQ(r.connections.size(), 1u);
  EXPECT_TRUE(eventOf(r).shared);
  // The clean run leads with its "no problem".
  EXPECT_EQ(parseSummary(fixture("clean.json"), "clean.json", later()).run.leadingFinding, "no_problem");
}

// Each broken or hostile summary is skipped with its reason and a line that names the fault.
TEST(FleetSummary, BrokenAndHostileSummariesAreRefused) {
  // Each case has the reason the parser must give and a piece of its message. The enormous text
  // wraps kSummaryLimit letters in nine characters of JSON, so it is just over the limit.
  struct Case {
    const char* name;
    std::string text;
    SkipReason reason;
    const char* words;
  } cases[] = {
      {"not JSON", "{\"schema_version\": 3, ", SkipReason::Corrupt, "not a JSON object"},
      {"not UTF-8", "{\"schema_version\": 3, \"x\": \"\xff\xfe\"}", SkipReason::Corrupt, "not UTF-8"},
      {"deeply nested", std::string(200000, '['), SkipReason::Corrupt, "nests deeper than 32"},
      {"enormous", "{\"x\": \"" + std::string(kSummaryLimit, 'a') + "\"}", SkipReason::TooLarge, "more than the limit"},
      {"wrong field type",
       edited("provider-loss.json", [](auto& d) { d["path"]["hops"] = "six"; }), SkipReason::Corrupt,
       "field path.hops has the wrong type (not an array)"},
      {"wrong type deep inside",
       edited("provider-loss.json", [](auto& d) { d["path"]["hops"][2]["sent"] = "29"; }),
       SkipReason::Corrupt, "field path.hops[].sent has the wrong type (not an integer)"},
      {"from the future",
       edited("clean.json", [](auto& d) { d["run"]["start"] = "2099-01-01T00:00:00+00:00"; }),
       SkipReason::Future, "in the future"},
      {"newer schema", edited("clean.json", [](auto& d) { d["schema_version"] = 5; }),
       SkipReason::UnknownSchema, "schema version 5 is newer than 4"},
      {"no schema", "{\"run\": {}}", SkipReason::UnknownSchema, "no schema version"},
  };
  for (const auto& c : cases) {
    ParsedRun p = parseSummary(c.text, "x", later());
    EXPECT_EQ(p.reason, c.reason) << c.name << ": " << p.error;
    // Only a part of the message is looked for, so its wording around that part may change. The
    // case's name is printed because all cases share these two checks.
    EXPECT_NE(p.error.find(c.words), std::string::npos) << c.name << ": " << p.error;
  }
}

TEST(FleetStore, AnArchiveIngestedTwiceIsStoredOnce) {
  testsupport::TempFolder tmp;
  auto [store, err] = openSqlite(tmp.path() + "/fleet.db");
  ASSERT_EQ(err, "");
  // Three files but only two runs, because the provider-loss summary is given both inside its
  // archive and on its own.
  std::vector<std::string> files = {kFixtures + "/provider-loss.zip", kFixtures + "/clean.zip",
                                    kFixtures + "/provider-loss.json"};
  IngestOutcome first = ingest(*store, files, later(), {});
  EXPECT_EQ(first.counts.stored, 2);
  EXPECT_EQ(first.counts.alreadyStored, 1);  // the bare summary is the archive's own
  IngestOutcome second = ingest(*store, files, later(), {});
  EXPECT_EQ(second.counts.stored, 2);  // the store's counts: nothing more stored
  // The counts belong to the store and keep growing as long as it is open: 1 from the first round
  // plus all 3 files of the second makes 4.
  EXPECT_EQ(second.counts.alreadyStored, 4);
  auto [runs, e2] = store->query("SELECT count(*) FROM runs");
  EXPECT_EQ(runs.rows.at(0).at(0), "2");
  auto [hops, e3] = store->query("SELECT count(*) FROM hops WHERE address = ?", {"198.51.100.6"});
  // The fixture's path has this address at one hop, so a second stored copy of the run would give
  // 2.
  EXPECT_EQ(hops.rows.at(0).at(0), "1");
}

// A run whose rows cannot all be stored leaves none of them behind.
TEST(FleetStore, ARunIsStoredWholeOrNotAtAll) {
  testsupport::TempFolder tmp;
  auto [store, err] = openSqlite(tmp.path() + "/fleet.db");
  ASSERT_EQ(err, "");
  // Makes SQLite refuse each row meant for the seconds table, which stands in for a disk that
  // fills up halfway through a run. It works only because this fixture has rows for that table;
  // with none, the trigger would not fire.
  auto [t, e] = store->query(
      "CREATE TRIGGER refuse BEFORE INSERT ON seconds BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  ASSERT_EQ(e, "");
  ParsedRun p = parseSummary(fixture("provider-loss.json"), "x", later());
  EXPECT_NE(store->add(p.run).find("disk full"), std::string::npos);
  // All five tables are checked, since rows written before the refused one must be gone as well.
  for (const char* table : {"runs", "findings", "hops", "connections", "seconds"}) {
    auto [n, qe] = store->query(std::string("SELECT count(*) FROM ") + table);
    EXPECT_EQ(n.rows.at(0).at(0), "0") << table;
  }
}

TEST(FleetIngest, EverySkippedFileHasItsLineAndTheGoodOnesAreStored) {
  testsupport::TempFolder tmp;
  std::string folder = tmp.folder("inbox");
  // One good archive, then one file for each way to fail: text named .zip, a real archive without
  // a summary, and a summary with an unknown schema. notes.txt is of no kind the command looks
  // for.
  ASSERT_EQ(platform::writeWholeFile(folder + "/QV_GAME_Test-1.zip", fixture("clean.zip")), "");
  ASSERT_EQ(platform::writeWholeFile(folder + "/QV_GAME_Test-2.zip", "not an archive"), "");
  auto [noSummary, ze] = bundle::zipArchive({{"check.db", "x"}});
  ASSERT_EQ(platform::writeWholeFile(folder + "/QV_GAME_Test-3.zip", noSummary), "");
  ASSERT_EQ(platform::writeWholeFile(folder + "/summary.json", "{\"schema_version\": 9}"), "");
  ASSERT_EQ(platform::writeWholeFile(folder + "/notes.txt", "ignored"), "");
  std::string out;
  int status = runFleet({"ingest", "--db", tmp.path() + "/fleet.db", folder},
                        {[&](std::string_view s) { out += s; }, false});
  // Skipped files do not stop the good one from being stored, but they turn the status from 0 to
  // 1.
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("QV_GAME_Test-2.zip (not a zip)"), std::string::npos) << out;
  EXPECT_NE(out.find("QV_GAME_Test-3.zip (no summary.json)"), std::string::npos) << out;
  EXPECT_NE(out.find("summary.json (a schema it does not know)"), std::string::npos) << out;
  // notes.txt is neither named nor counted, so the closing line says 3 files skipped and not 4.
  EXPECT_EQ(out.find("notes.txt"), std::string::npos) << out;
  EXPECT_NE(out.find("1 run ingested, 0 already stored, 3 files skipped"), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos) << "no progress line off a terminal";
}

// Files that are no run are refused by their size or kind before anything is read into memory.
TEST(FleetIngest, FilesAreRefusedBeforeTheyAreRead) {
  testsupport::TempFolder tmp;
  std::string huge = tmp.path() + "/summary.json";
  // truncate() does not create a file, so this failure shows that the path is still free.
  ASSERT_EQ(truncate(huge.c_str(), 0), -1);  // not there yet
  ASSERT_EQ(platform::writeWholeFile(huge, ""), "");
  // The file only claims its size, so a reader that ignored the size would try to load 4 GiB.
  // off_t keeps the shift from overflowing an int.
  ASSERT_EQ(truncate(huge.c_str(), off_t{1} << 32), 0);  // 4 GiB claimed, none of it on disk
  // A folder with an archive's name: the ending alone must not make it pass as a zip.
  std::string folder = tmp.folder("x.zip");
  struct Case {
    std::string path;
    SkipReason reason;
  } cases[] = {{huge, SkipReason::TooLarge}, {folder, SkipReason::NotZip},
               {tmp.path() + "/missing.zip", SkipReason::Unreadable}};
  for (const auto& c : cases) {
    ParsedRun p = readRunFile(c.path, later());
    EXPECT_EQ(p.reason, c.reason) << c.path << ": " << p.error;
  }
}

// On a terminal a progress line is painted over itself and wiped before the closing line.
TEST(FleetIngest, AProgressLineOnATerminalOnly) {
  testsupport::TempFolder tmp;
  std::string out;
  ASSERT_EQ(runFleet({"ingest", "--db", tmp.path() + "/fleet.db", kFixtures + "/clean.zip"},
                     {[&](std::string_view s) { out += s; }, true}),
            0);
  // rfind with position 0 matches only at the very start, so this tests what the output begins
  // with. The carriage return moves back to the start of the line and the escape sequence clears
  // it to its end; otherwise the tail of the longer progress line would show behind the closing
  // one.
  EXPECT_EQ(out.rfind("\r已讀 1/1 個檔案 - read 1 of 1 files\r\x1b[K已匯入 1 筆執行", 0), 0u) << out;
}

// A day of runs made from the lab's, stored in one SQLite file.
FleetReport dayReport(bool outage, int64_t* plantedPlayers) {
  // Generates a day with or without the planted outage, passes each run through the real parser
  // into a store in memory and returns the report. plantedPlayers receives the number of distinct
  // public addresses among the planted runs.
  auto [templates, terr] = readTemplates(kFixtures);
  EXPECT_EQ(terr, "");
  auto opened = openSqlite(":memory:");
  EXPECT_EQ(opened.second, "");
  // Points into opened, which owns the store and has to live as long as this pointer is used.
  Store* store = opened.first.get();
  DayPlan plan;
  plan.outage = outage;
  // A set, because one player may have several planted runs while clusters count players.
  std::set<std::string> planted;
  Error e = generateDay(templates, plan, [&](const GeneratedRun& run) -> Error {
    if (run.planted) planted.insert(run.publicAddress);
    ParsedRun p = parseSummary(run.summary, run.name, later());
    if (!p.error.empty()) return p.error;
    return store->add(p.run);
  });
  EXPECT_EQ(e, "");
  // The store counts a repeated run as already stored, so 6000 here also means that the generated
  // runs are all distinct.
  EXPECT_EQ(store->counts().stored, 6000);
  *plantedPlayers = static_cast<int64_t>(planted.size());
  auto [report, rerr] = buildReport(*store, {});
  EXPECT_EQ(rerr, "");
  return report;
}

TEST(FleetReport, ThePlantedOutageIsTheOneCluster) {
  int64_t planted = 0;
  FleetReport r = dayReport(true, &planted);
  // With fewer players than this the outage could not form a cluster, and the checks below would
  // fail for the wrong reason.
  EXPECT_GE(planted, kClusterPlayers);
  ASSERT_EQ(r.clusters.size(), 1u);
  const Cluster& c = r.clusters[0];
  EXPECT_EQ(c.address, outageRouter());
  // The router's /24 has the same players in that hour but must give way to the single address.
  EXPECT_FALSE(c.network);
  EXPECT_EQ(c.hour, "2027-01-03 20:00");
  // Equality shows that the cluster holds every planted player and no one else.
  EXPECT_EQ(c.players, planted);
  EXPECT_EQ(c.kind, "loss");
  EXPECT_EQ(c.owners, std::vector<std::string>{"provider"});
  EXPECT_EQ(c.servers, (std::vector<std::string>{"192.0.2.50", "203.0.113.50"}));
  EXPECT_EQ(r.runs, 6000);
  EXPECT_EQ(r.providers.size(), 3u);
  EXPECT_EQ(r.servers.size(), 2u);
  // Hours without runs are left out of a report, so 24 means that every hour of the day had some.
  EXPECT_EQ(r.hours.size(), 24u);

  std::string page = fleetPage(r);
  EXPECT_EQ(page.find("<script src"), std::string::npos);
  EXPECT_NE(page.find("<svg class=\"chart\" id=\"hours\""), std::string::npos);
  // The first and the last match are at the same place, so the row does not occur twice.
  EXPECT_EQ(page.find("tr class=\"cluster\""), page.rfind("tr class=\"cluster\""));
  EXPECT_NE(page.find("<code>" + outageRouter() + "</code>"), std::string::npos);

  auto json = nlohmann::json::parse(fleetJson(r));
  EXPECT_EQ(json["clusters"].size(), 1u);
  EXPECT_EQ(json["clusters"][0]["address"], outageRouter());
  EXPECT_EQ(json["clusters"][0]["hour"], "2027-01-03 20:00");
  EXPECT_EQ(json["clusters"][0]["players"], planted);
}

// The counterpart of the planted outage: as many runs, but none planted, so any cluster here would
// be a false alarm made of ordinary loss.
TEST(FleetReport, AQuietDayHasNoCluster) {
  int64_t planted = 0;
  FleetReport r = dayReport(false, &planted);
  EXPECT_EQ(planted, 0);
  EXPECT_TRUE(r.clusters.empty());
  EXPECT_EQ(r.runs, 6000);
  EXPECT_NE(fleetPage(r).find("No cluster"), std::string::npos);
}

// Three players behind one home router address (every home's 192.168.1.1) make no cluster; three
// players whose loss starts at one provider router in one hour do, and only within that hour.
TEST(FleetReport, OwnNetworksNeverCluster) {
  auto opened = openSqlite(":memory:");
  Store* store = opened.first.get();
  // ASSERT inside this lambda leaves only the lambda; the test itself goes on and still reports
  // the failure.
  auto add = [&](const std::string& fixtureName, int hop, const std::string& start, const std::string& player) {
    std::string text = edited(fixtureName, [&](auto& d) {
      d["run"]["start"] = start;
      d["public_address"]["address"] = player;
      d["path"]["reading"]["loss_from_hop"] = hop;
    });
    ParsedRun p = parseSummary(text, "x", later());
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(store->add(p.run), "");
  };
  // The same three players appear in both hours, so their number cannot explain the difference;
  // only the hop at which the loss starts does.
  for (const char* player : {"198.18.0.7", "198.18.0.8", "198.18.0.9"}) {
    add("provider-loss.json", 1, "2027-01-04T10:10:00+00:00", player);  // 192.168.1.1
    add("provider-loss.json", 4, "2027-01-04T11:10:00+00:00", player);  // 198.51.100.6
  }
  // Three runs at 12:00 from two players. Counting runs would reach the limit of 3, counting
  // players does not; and the players of 11:00 must not be added to this hour.
  add("provider-loss.json", 4, "2027-01-04T12:10:00+00:00", "198.18.0.7");
  add("provider-loss.json", 4, "2027-01-04T12:20:00+00:00", "198.18.0.7");
  add("provider-loss.json", 4, "2027-01-04T12:30:00+00:00", "198.18.0.8");  // two players only
  auto [r, e] = buildReport(*store, {});
  ASSERT_EQ(e, "");
  ASSERT_EQ(r.clusters.size(), 1u);
  EXPECT_EQ(r.clusters[0].address, "198.51.100.6");
  EXPECT_EQ(r.clusters[0].hour, "2027-01-04 11:00");
  EXPECT_EQ(r.clusters[0].players, 3);
  // A range that holds just the 12:00 hour: its three runs are counted, yet they form no cluster.
  auto [none, e2] = buildReport(*store, {"2027-01-04 12:00:00", "2027-01-04 13:00:00"});
  EXPECT_TRUE(none.clusters.empty());
  EXPECT_EQ(none.runs, 3);
}

TEST(FleetReport, ProvidersByTheTeamsNetworkTable) {
  auto [asn, err] = readAsnTable("# start end number name\n198.51.0.0\t198.51.255.255\t64500\tExample Net\n");
  ASSERT_EQ(err, "");
  auto [store, e] = openSqlite(":memory:");
  ASSERT_EQ(store->add(parseSummary(fixture("provider-loss.json"), "x", later()).run), "");
  auto [r, e2] = buildReport(*store, {}, asn);
  ASSERT_EQ(r.providers.size(), 1u);
  EXPECT_EQ(r.providers[0].provider, "AS64500 Example Net");
  // The same range with spaces for tabs is a single field and has to be refused.
  EXPECT_FALSE(readAsnTable("198.51.0.0 198.51.255.255 64500 Example\n").second.empty());
}

TEST(FleetSql, PrintsTablesCsvAndJson) {
  testsupport::TempFolder tmp;
  // A file rather than a store in memory, because each runFleet call has to find what the earlier
  // ones stored.
  std::string db = tmp.path() + "/fleet.db";
  auto quiet = [](std::string_view) {};
  ASSERT_EQ(runFleet({"ingest", "--db", db, kFixtures + "/provider-loss.zip"}, {quiet, false}), 0);
  std::string out;
  Output o{[&](std::string_view s) { out += s; }, false};
  EXPECT_EQ(runFleet({"sql", "--db", db, "--csv", "SELECT loss_address, loss_hop FROM runs"}, o), 0);
  EXPECT_EQ(out, "loss_address,loss_hop\n198.51.100.6,4\n");
  out.clear();
  EXPECT_EQ(runFleet({"sql", "--db", db, "--json", "SELECT loss_address FROM runs"}, o), 0);
  EXPECT_EQ(nlohmann::json::parse(out)[0]["loss_address"], "198.51.100.6");
  out.clear();
  EXPECT_EQ(runFleet({"sql", "--db", db, "SELECT loss_address AS a FROM runs"}, o), 0);
  EXPECT_EQ(out, "a\n------------\n198.51.100.6\n（1 列） - (1 rows)\n");
  out.clear();
  // A statement the store rejects gives status 2, and its message goes to the same output as the
  // results.
  EXPECT_EQ(runFleet({"sql", "--db", db, "SELECT nonsense FROM nowhere"}, o), 2);
  EXPECT_NE(out.find("SQLite error"), std::string::npos);
}

}  // namespace
}  // namespace vopa::fleet
