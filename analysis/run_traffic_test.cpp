#include "analysis/run_traffic.h"

#include <gtest/gtest.h>

namespace vopa::analysis {
namespace {

TEST(RunTraffic, TheRunsOwnPortsAndTheServersEndpoints) {
  AnalyserOptions options;
  options.probePorts = {40009};  // given by hand beside the run's
  readAsTheRun({{40001, 0, 40002, 40001}, {"10.0.0.2", "game.example", "2001:db8::2"}, 64717}, options);
  EXPECT_EQ(options.probePorts, (std::set<uint16_t>{40001, 40002, 40009}));
  ASSERT_EQ(options.servers.size(), 2u);
  EXPECT_TRUE(options.servers[0].address == serverEndpoint("10.0.0.2", 1)->address);
  EXPECT_TRUE(options.servers[1].address == serverEndpoint("2001:db8::2", 1)->address);
  for (const auto& s : options.servers) EXPECT_EQ(s.port, 64717);
  // Without a usable game port nothing was probed on it: no endpoint is the server's.
  for (int64_t port : {0, 70000}) {
    AnalyserOptions none;
    readAsTheRun({{40001}, {"10.0.0.2"}, port}, none);
    EXPECT_TRUE(none.servers.empty()) << port;
    EXPECT_EQ(none.probePorts, std::set<uint16_t>{40001}) << port;
  }
}

}  // namespace
}  // namespace vopa::analysis
