// The path reading's misplacement of where loss starts, over seeded runs of the labs' cases
// (tests/support/placement_sim.h): a table per kind of case and probe count, for
// docs/findings.md. Usage: vopa_placement_bench [runs per case, 500 unless given]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/placement_sim.h"

int main(int argc, char** argv) {
  using namespace vopa::path::sim;
  const int seeds = argc > 1 ? std::atoi(argv[1]) : 500;
  std::printf(
      "| case | probes a hop | runs | wrong | misplaced (sure or likely) | sure and wrong | cannot "
      "tell |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  const bool byShare = argc > 2;
  for (const char* kind :
       {"one link", "two links", "rate-limited router", "silent router", "clean", ""}) {
    for (double share :
         byShare ? std::vector<double>{0.05, 0.10, 0.15, 0.20} : std::vector<double>{0}) {
      for (int probes : {30, 72, 120}) {
        Tally t = tally(kind, share, probes, seeds, 1);
        if (byShare) std::printf("| %.0f%% ", share * 100);
        std::printf("| %s | %d | %d | %.2f%% | %.2f%% | %.2f%% | %.2f%% |\n", *kind ? kind : "all",
                    probes, t.runs, t.wrongPct(), t.misplacedPct(),
                    t.runs ? 100.0 * t.wrongSure / t.runs : 0.0, t.cannotTellPct());
      }
    }
  }
  return 0;
}
