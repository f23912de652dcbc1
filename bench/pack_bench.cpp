// Packs the files given into a zip in a folder, as the run packs its work folder, and prints the
// archive's path or the error. Measured with /usr/bin/time -v for its peak memory and time:
//   vopa_pack_bench DESTINATION FILE...
#include <cstdio>
#include <string>
#include <vector>

#include "bundle/pack.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: %s DESTINATION FILE...\n", argv[0]);
    return 2;
  }
  std::vector<std::string> files(argv + 2, argv + argc);
  vopa::bundle::Packed packed = vopa::bundle::packFiles(files, argv[1], "2026/12/15 03:30:00");
  std::printf("%s\n", packed.error.empty() ? packed.path.c_str() : packed.error.c_str());
  return packed.error.empty() ? 0 : 1;
}
