/*
 * Builds a synthetic day of runs by rewriting copies of two parsed summary documents, one clean
 * and one with loss. readTemplates loads their texts; generateDay parses them once, then walks
 * provider, data centre, player and run, picks a start time and the place where loss begins, and
 * rewrites a copy to match. The router helpers serve both the generated paths and outageRouter, so
 * a caller can compare a detected router with the planted one. One random generator feeds all the
 * runs, so the order of the draws is part of the result.
 */
#include "fleet/generate.h"

#include <nlohmann/json.hpp>
#include <random>

#include "fleet/run.h"
#include "platform/files.h"

namespace vopa::fleet {

namespace {

using nlohmann::ordered_json;

// Each provider's addresses: its routers and its players in one /16 of its own. These days' data
// never reaches a network, so the ranges are simply distinct ones.
const char* const kProviders[] = {"198.18", "198.19", "198.51", "198.52", "198.53"};
// Each data centre's router and game server.
const char* const kDataCentres[][2] = {{"203.0.113.2", "203.0.113.50"},
                                       {"192.0.2.2", "192.0.2.50"},
                                       {"203.0.114.2", "203.0.114.50"}};
// Within a provider's range the third octet is 0 for core routers, 16 to 65 for edge routers and
// 128 up for players; more than 112 edge routers would run into the players' addresses.
constexpr int kCoreRouters = 4, kEdgeRouters = 50;
constexpr uint16_t kGamePort = 64717;

// Relies on timeText giving "YYYY-MM-DD HH:MM:SS", where index 10 is the space: "2027-01-03
// 20:15:00" becomes "2027-01-03T20:15:00+00:00".
std::string isoTime(int64_t seconds) {
  std::string t = timeText(seconds);
  t[10] = 'T';
  return t + "+00:00";
}

// Cores are four addresses apart: 0 to 3 end in 1, 5, 9 and 13.
std::string coreRouter(int provider, int core) {
  return format("%s.0.%d", kProviders[provider], core * 4 + 1);
}
std::string edgeRouter(int provider, int edge) {
  // One /24 per edge router, as a provider numbers its regions.
  return format("%s.%d.1", kProviders[provider], 16 + edge);
}

// Where a generated run's loss starts, if anywhere.
enum class Loss { None, OwnNetwork, Edge, Core, DataCentre };

}  // namespace

// Must name the router that generateDay's planted test picks (p == 1, core == 0), here 198.19.0.1.
std::string outageRouter() { return coreRouter(1, 0); }

// The texts are moved in only after both reads succeed, so on an error both templates are still
// empty. The JSON itself is first checked in generateDay.
std::pair<Templates, Error> readTemplates(const std::string& folder) {
  Templates t;
  auto [clean, e1] = platform::readWholeFile(platform::joinPath(folder, "clean.json"));
  if (!e1.empty()) return {t, e1};
  auto [loss, e2] = platform::readWholeFile(platform::joinPath(folder, "provider-loss.json"));
  if (!e2.empty()) return {t, e2};
  t.clean = std::move(clean);
  t.providerLoss = std::move(loss);
  return {t, {}};
}

// Templates and plan are checked before the first call of `take`, so a refused plan hands over no
// runs.
Error generateDay(const Templates& templates, const DayPlan& plan,
                  const std::function<Error(const GeneratedRun&)>& take) {
  // With exceptions off, bad JSON comes back as a discarded value to test for. ordered_json keeps
  // the template's key order in the written summaries.
  ordered_json clean = ordered_json::parse(templates.clean, nullptr, false);
  ordered_json lossy = ordered_json::parse(templates.providerLoss, nullptr, false);
  if (clean.is_discarded() || lossy.is_discarded() || !clean["path"]["hops"].is_array() ||
      clean["path"]["hops"].empty() || !lossy["findings"].is_array() || lossy["findings"].empty()) {
    return "範本不是執行的 summary.json - a template is not a run's summary.json";
  }
  std::optional<int64_t> dayStart = secondsOf(plan.day + " 00:00:00");
  if (!dayStart) return "日期格式應為 YYYY-MM-DD - the day must be YYYY-MM-DD";
  // The upper bounds for providers and data centres are the sizes of kProviders and kDataCentres,
  // which are indexed without further checks; a new row there needs its limit raised here and in
  // the message.
  if (plan.providers < 1 || plan.providers > 5 || plan.dataCentres < 1 || plan.dataCentres > 3 ||
      plan.playersPerPair < 1 || plan.playersPerPair > 60000) {
    return "供應商 1 到 5 個、機房 1 到 3 個、每組玩家 1 到 60000 位 - 1 to 5 providers, 1 to 3 data "
           "centres, 1 to 60000 players each";
  }
  const ordered_json hopTemplate = clean["path"]["hops"][0];
  const ordered_json lossFinding = lossy["findings"][0];
  // Each run takes four draws in a fixed order: start, roll, loss percentage, base delay. All are
  // taken even when unused, so switching the outage on or off leaves the other runs of the same
  // seed unchanged.
  std::mt19937_64 random(plan.seed);
  auto uniform = [&](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  };
  // Counts across the whole day, so two runs starting in the same second still get different
  // names.
  int64_t counter = 0;
  for (int p = 0; p < plan.providers; ++p) {
    for (int d = 0; d < plan.dataCentres; ++d) {
      for (int i = 0; i < plan.playersPerPair; ++i) {
        // Numbering goes on across data centres, so each pair has its own players. With 1000 per
        // pair, d = 1 and i = 3 give player 1003, whose address at provider 0 is 198.18.132.4.
        int player = d * plan.playersPerPair + i;  // a player of provider p
        std::string publicAddress =
            format("%s.%d.%d", kProviders[p], 128 + player / 250, player % 250 + 1);
        // 4 and 50 share the factor 2, so an edge router feeds only cores of its own parity: core
        // 0 is reached from the 25 even edge routers, and half the players behind each of those
        // use it.
        int core = player % kCoreRouters, edge = player % kEdgeRouters;
        for (int k = 0; k < plan.runsPerPlayer; ++k) {
          // Stopping 60 seconds short of midnight keeps the end time, 30 seconds later, within the
          // same day.
          int64_t start = *dayStart + static_cast<int64_t>(uniform(0, 86400 - 60));
          int64_t hour = (start - *dayStart) / 3600;
          Loss loss = Loss::None;
          // Needs at least two providers, as p == 1 is the second. By default 500 of that
          // provider's 2000 players cross core 0, so about 21 runs fall in the outage hour.
          bool planted = plan.outage && p == 1 && core == 0 && hour == plan.outageHour;
          double roll = uniform(0, 1);
          // The outage overrides the roll, and only planted runs get Loss::Core. The others lose
          // packets in the own network in 5% of cases, at the edge in 1% and at the data centre in
          // 0.03%.
          if (planted) loss = Loss::Core;
          else if (roll < 0.05) loss = Loss::OwnNetwork;  // Wi-Fi and busy home lines
          else if (roll < 0.06) loss = Loss::Edge;
          else if (roll < 0.0603) loss = Loss::DataCentre;

          ordered_json doc = loss == Loss::None ? clean : lossy;
          doc["run"]["start"] = isoTime(start);
          doc["run"]["end"] = isoTime(start + 30);
          doc["public_address"]["address"] = publicAddress;
          std::string server = kDataCentres[d][1];
          doc["descriptor"]["host"] = server;
          doc["descriptor"]["proxy"] = nullptr;
          std::vector<std::pair<std::string, const char*>> path = {
              {"192.168.1.1", "own network"}, {"100.64.0.1", "provider"},
              {edgeRouter(p, edge), "provider"}, {coreRouter(p, core), "provider"},
              {kDataCentres[d][0], "near server"}, {server, "near server"}};
          // The 1-based position in `path` where loss begins, 0 for none. It also indexes `places`
          // and `ids` below, so a change to the path's order must be carried into all of them.
          int lossFrom = 0;
          switch (loss) {
            case Loss::None: break;
            case Loss::OwnNetwork: lossFrom = 1; break;
            case Loss::Edge: lossFrom = 3; break;
            case Loss::Core: lossFrom = 4; break;
            case Loss::DataCentre: lossFrom = 5; break;
          }
          double lossPct = std::round(uniform(20, 60));
          double base = uniform(2, 30);
          ordered_json hops = ordered_json::array();
          for (size_t h = 0; h < path.size(); ++h) {
            ordered_json hop = hopTemplate;
            int sent = 30;
            // Loss begun at one hop is carried by every later one, the target included.
            bool behind = lossFrom > 0 && static_cast<int>(h) + 1 >= lossFrom;
            // Whole packets make the shown loss differ a little from the drawn one: 25% of 30
            // leaves 22.5, rounded to 23 received, and loss_percent becomes 23.3.
            int received = behind ? static_cast<int>(std::lround(sent * (1 - lossPct / 100))) : sent;
            double rtt = std::round((base + 1.5 * static_cast<double>(h)) * 1000) / 1000;
            hop["hop"] = h + 1;
            hop["addresses"] = ordered_json::array({{{"address", path[h].first}, {"answers", received}}});
            hop["sent"] = sent;
            hop["received"] = received;
            hop["loss_percent"] = std::round(1000.0 * (sent - received) / sent) / 10;
            hop["is_target"] = h + 1 == path.size();
            for (const char* key : {"best_ms", "mean_ms", "worst_ms", "last_ms"}) hop[key] = rtt;
            hop["owner"] = path[h].second;
            hop["owner_by"] = "address";
            hops.push_back(hop);
          }
          ordered_json& pj = doc["path"];
          pj["target"] = server;
          pj["hops"] = hops;
          pj["destination"]["received"] = hops.back()["received"];
          pj["destination"]["loss_percent"] = hops.back()["loss_percent"];
          // ordered_json keeps an object's members in a vector, so adding a key to `pj` while
          // `reading` is in use could leave the reference dangling; the other path fields are
          // therefore set first.
          ordered_json& reading = pj["reading"];
          const char* places[] = {"clean", "own network", "own network", "provider", "provider", "near server"};
          reading["loss_starts"] = places[lossFrom];
          reading["loss_from_hop"] = lossFrom ? ordered_json(lossFrom) : ordered_json();
          reading["by"] = lossFrom ? ordered_json("address") : ordered_json();
          // Null when loss starts at hop 1, which has no hop before it; loss from hop 4 gives 3.
          reading["loss_after_hop"] = lossFrom > 1 ? ordered_json(lossFrom - 1) : ordered_json();
          reading["loss_shown_at_hop"] = lossFrom ? ordered_json(lossFrom) : ordered_json();
          if (lossFrom) {
            // The finding of the place, with the template's sentence: the fleet reads the ids.
            const char* ids[] = {"", "path_loss_own_network", "path_loss_own_network",
                                 "path_loss_provider", "path_loss_provider", "path_loss_near_server"};
            ordered_json f = lossFinding;
            f["id"] = ids[lossFrom];
            f["figures"] = {{"loss_percent", compactDecimal(lossPct)},
                            {"hop", std::to_string(lossFrom)},
                            {"address", path[static_cast<size_t>(lossFrom) - 1].first},
                            {"place", places[lossFrom]},
                            {"by", "address"}};
            // Slot 0 exists because a run with loss is a copy of the lossy template, whose
            // findings were checked to be non-empty.
            doc["findings"][0] = f;
          }
          for (auto& c : doc["connections"]["game"]) {
            c["server"] = server + ":" + std::to_string(kGamePort);
            c["client"] = format("192.168.1.10:%d", 30000 + player % 30000);
          }
          for (auto& f : doc["findings"]) {
            if (f["id"] == "port_open") f["figures"]["probes"] = server + " connected";
          }
          GeneratedRun run;
          std::string t = timeText(start);
          run.name = format("QV_GAME_Test-%s%s%s-%s%s%s-%d.zip", t.substr(0, 4), t.substr(5, 2),
                            t.substr(8, 2), t.substr(11, 2), t.substr(14, 2), t.substr(17, 2),
                            ++counter);
          run.summary = doc.dump(2) + "\n";
          run.planted = planted;
          run.publicAddress = publicAddress;
          // `run` lives only for this call, so `take` must copy what it keeps. Runs handed over
          // before an error are not taken back.
          if (Error e = take(run); !e.empty()) return e;
        }
      }
    }
  }
  return {};
}

}  // namespace vopa::fleet
