// Realistic days of runs made from real runs' summary.json files (the lab's, kept as fixtures):
// players of several providers reaching several data centres over a day, each run its template's
// document with its time, addresses and path rewritten, and, when asked, one outage planted at
// one provider router for one hour. For tests, the benchmark and a support team's first look.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/text.h"

namespace vopa::fleet {

struct Templates {
  std::string clean;         // a run with a clean path (5 hops)
  std::string providerLoss;  // a run whose loss starts inside the provider
};
// clean.json and provider-loss.json of the folder.
std::pair<Templates, Error> readTemplates(const std::string& folder);

struct DayPlan {
  std::string day = "2027-01-03";  // UTC
  int providers = 3, dataCentres = 2, playersPerPair = 1000;
  int runsPerPlayer = 1;
  bool outage = true;  // at provider 1's core router 0, from outageHour for one hour
  int outageHour = 20;
  uint64_t seed = 1;
};

// The router where the outage is planted.
std::string outageRouter();

struct GeneratedRun {
  std::string name;     // QV_GAME_Test-YYYYMMDD-HHMMSS-N.zip
  std::string summary;  // summary.json's text
  bool planted = false;  // its loss is the outage's
  std::string publicAddress;
};

// Every run of the plan, in no particular order, handed to `take` one at a time; stops at the
// first error `take` returns.
Error generateDay(const Templates& templates, const DayPlan& plan,
                  const std::function<Error(const GeneratedRun&)>& take);

}  // namespace vopa::fleet
