// vopa-fleet: the support team's store of players' runs, its questions in SQL, and a page across
// players. Linux only, for the team's own machines; never given to players.
#include <unistd.h>

#include <cstdio>

#include "fleet/cli.h"
#include "platform/arguments.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
  vopa::platform::ensureStandardStreams();
  vopa::fleet::Output out;
  out.write = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  out.terminal = isatty(STDOUT_FILENO) == 1;
  return vopa::fleet::runFleet(vopa::platform::commandLineArguments(argc, argv), out);
}
