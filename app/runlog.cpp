#include "app/runlog.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/console.h"

namespace vopa::runlog {

namespace {
std::mutex gLock;  // held around the write of one finished entry to both destinations
Destination gFile;
Destination gConsole;
std::chrono::milliseconds gPause{10000};

bool toConsole(std::string_view bytes) {
  return gConsole ? gConsole(bytes) : platform::writeConsole(bytes);
}
}  // namespace

void installFile(Destination file) {
  std::lock_guard lock(gLock);
  gFile = std::move(file);
}

void setConsole(Destination console) {
  std::lock_guard lock(gLock);
  gConsole = std::move(console);
}

void setPauseLength(std::chrono::milliseconds length) { gPause = length; }

std::string buildEntry(std::string_view stamp, std::string_view message) {
  std::string entry;
  entry.reserve(stamp.size() + message.size() + 2);
  entry.append(stamp).append(" ").append(message);
  if (!endsWith(message, "\n")) entry += '\n';
  return entry;
}

void writeEntry(std::string_view message) {
  std::string entry = buildEntry(platform::localDateTime(), message);
  std::lock_guard lock(gLock);
  // A console that cannot be written (a closed pipe, no console at all) must not cost the run
  // its log file, so the file is written whatever the console did.
  toConsole(entry);
  if (gFile) gFile(entry);
}

void fatalEntry(std::string_view message) {
  writeEntry(message);
  std::_Exit(1);
}

void writeConsole(std::string_view text) { toConsole(text); }

void consoleLine(std::string_view text) { toConsole(std::string(text) + "\n"); }

void pause() { std::this_thread::sleep_for(gPause); }

}  // namespace vopa::runlog
