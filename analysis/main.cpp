// vopa-pcap-health FILE...: the health of the TCP connections in capture files, as JSON.
#include <string>

#include "analysis/report.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
  vopa::platform::ensureStandardStreams();
  vopa::platform::initConsole();
  std::string out;
  int status = vopa::analysis::runPcapHealth(vopa::platform::commandLineArguments(argc, argv), out);
  vopa::platform::writeConsole(out);
  return status;
}
