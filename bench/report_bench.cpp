// The cost of writing the run's page (report::reportPage) for the largest run it is written for
// (tests/support/run_shape.h: the whole window of 120 seconds, 30 hops, 400 game connections and
// 2,000 probed addresses), the findings drawn once beforehand as the run draws them. The page's
// size is reported beside the time as the counter "bytes".
//
//   cmake --build --preset linux-release --target vopa_report_bench
//   build/linux-release/vopa_report_bench
#include <benchmark/benchmark.h>

#include "diagnosis/diagnosis.h"
#include "report/report.h"
#include "tests/support/run_shape.h"

namespace {

void writeThePage(benchmark::State& state) {
  const vopa::facts::RunFacts f = vopa::testsupport::runOfShape(vopa::testsupport::kBigRun);
  const vopa::diagnosis::Conclusions found = vopa::diagnosis::conclude(f);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string page = vopa::report::reportPage(f, found, "$TMPDIR/QV_GAME_Bench");
    bytes = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(writeThePage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
