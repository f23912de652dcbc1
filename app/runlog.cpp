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
std::string gStatus;        // the status line while one is active
size_t gStatusColumns = 0;  // columns the status line occupies on screen now

bool toConsole(std::string_view bytes) {
  return gConsole ? gConsole(bytes) : platform::writeConsole(bytes);
}

// Both with the log lock held.
void eraseStatus() {
  if (gStatusColumns == 0) return;
  std::string blank(gStatusColumns + 2, ' ');
  blank.front() = blank.back() = '\r';
  toConsole(blank);
  gStatusColumns = 0;
}
void drawStatus() {
  if (gStatus.empty()) return;
  std::string line(1, '\r');
  line += gStatus;
  toConsole(line);
  gStatusColumns = displayWidth(gStatus);
}

// Writes console text with the status line out of its way.
bool consoleAroundStatus(std::string_view text) {
  eraseStatus();
  bool ok = toConsole(text);
  drawStatus();
  return ok;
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
  eraseStatus();
  toConsole(entry);
  if (gFile) gFile(entry);
  drawStatus();
}

void fatalEntry(std::string_view message) {
  writeEntry(message);
  std::_Exit(1);
}

void writeConsole(std::string_view text) {
  std::lock_guard lock(gLock);
  consoleAroundStatus(text);
}

void consoleLine(std::string_view text) {
  std::lock_guard lock(gLock);
  consoleAroundStatus(std::string(text) + "\n");
}

void showStatus(std::string_view text) {
  std::lock_guard lock(gLock);
  eraseStatus();
  gStatus = std::string(text);
  drawStatus();
}

void clearStatus() {
  std::lock_guard lock(gLock);
  eraseStatus();
  gStatus.clear();
}

size_t displayWidth(std::string_view text) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    // Three- and four-byte sequences are U+0800 and above: CJK, full-width forms and the like,
    // two columns each on the consoles this runs in. Close enough for a status line.
    columns += b >= 0xE0 ? 2 : 1;
  }
  return columns;
}

void pause() { std::this_thread::sleep_for(gPause); }

}  // namespace vopa::runlog
