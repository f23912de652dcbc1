#include "runlog/runlog.h"

#include <mutex>
#include <thread>

#include "platform/console.h"
#include "runlog/console_lock.h"

namespace vopa::runlog {

namespace {
std::mutex gLock;  // held around the write of one finished entry to both destinations
FileDestination gFile;
std::string gFilePath;
bool gFileFailureTold = false;
Destination gConsole;
std::chrono::milliseconds gPause{10000};

// Writes console text with the status line out of its way.
bool consoleAroundStatus(std::string_view text) {
  detail::eraseStatus();
  bool ok = detail::toConsole(text);
  detail::drawStatus();
  return ok;
}
}  // namespace

namespace detail {
std::mutex& logLock() { return gLock; }
bool toConsole(std::string_view bytes) {
  return gConsole ? gConsole(bytes) : platform::writeConsole(bytes);
}
}  // namespace detail

void installFile(Destination file) {
  FileDestination wrapped;
  if (file)
    wrapped = [file = std::move(file)](std::string_view bytes) {
      return file(bytes) ? Error() : Error("write failed");
    };
  installFile({}, std::move(wrapped));
}

void installFile(std::string path, FileDestination file) {
  std::lock_guard lock(gLock);
  gFile = std::move(file);
  gFilePath = std::move(path);
  gFileFailureTold = false;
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
  detail::eraseStatus();
  detail::toConsole(entry);
  if (gFile) {
    Error err = gFile(entry);
    // A full disk fails every entry that follows; the user hears of it once.
    if (!err.empty() && !gFileFailureTold && !gFilePath.empty()) {
      gFileFailureTold = true;
      detail::toConsole(format("無法寫入日誌檔案 %s: %v\n", gFilePath, err));
      detail::toConsole(format("Failed to write the log file %s: %v\n", gFilePath, err));
    }
  }
  detail::drawStatus();
}

void writeConsole(std::string_view text) {
  std::lock_guard lock(gLock);
  consoleAroundStatus(text);
}

void consoleLine(std::string_view text) {
  std::lock_guard lock(gLock);
  consoleAroundStatus(std::string(text) + "\n");
}

void pause() { std::this_thread::sleep_for(gPause); }

}  // namespace vopa::runlog
