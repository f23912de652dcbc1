// vopa-pcap-health FILE...: the health of the TCP connections in capture files, as JSON, and with
// --html a page of them, written by the report library's writer of capture pages.
#include <string>

#include "health/program.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/standard_streams.h"
#include "report/capture_page.h"

int main(int argc, char** argv) {
  vopa::platform::ensureStandardStreams();
  vopa::platform::initConsole();
  std::string out;
  int status = vopa::health::runPcapHealth(vopa::platform::commandLineArguments(argc, argv), out,
                                                {vopa::report::writeCapturePage, vopa::report::isCapturePage});
  vopa::platform::writeConsole(out);
  return status;
}
