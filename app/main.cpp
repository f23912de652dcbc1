// vopa-network-test: one diagnostic run of the connection to the game server. No arguments.
#include "app/controller.h"
#include "platform/files.h"
#include "platform/standard_streams.h"

int main() {
  // Both before the run opens any file or leaves the starting folder.
  vopa::platform::ensureStandardStreams();
  vopa::platform::anchorTempFolder();
  return vopa::app::run();
}
