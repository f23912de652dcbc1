// The run log: every event goes to the console and, once the run log file is open, to check.db,
// as one line "2024/03/05 09:07:02 message". console() and consoleLine() reach standard output
// only, for the texts that must stay out of check.db.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "runlog/status.h"

namespace vopa::runlog {

// A destination takes bytes and says whether all of them were written.
using Destination = std::function<bool(std::string_view)>;

// Installs the run log file as the second destination (the console is always the first). Its
// failures are not told.
void installFile(Destination file);
// A file destination says why a write failed; empty when every byte was written.
using FileDestination = std::function<Error(std::string_view)>;
// As above, and the first write that fails is told once on the console only (the file is what
// failed), as a message pair that names `path` and the error. Later entries are still offered
// to the file, which may take them again once there is room.
void installFile(std::string path, FileDestination file);
// Replaces the console (standard output) for tests; an empty function restores standard output.
void setConsole(Destination console);
// Replaces the length of pause() for tests; the program's own is 10 seconds.
void setPauseLength(std::chrono::milliseconds length);

// One entry: the time stamp, a blank, the message and a line break unless the message ends with
// one.
std::string buildEntry(std::string_view stamp, std::string_view message);
// Stamps, builds and writes one entry to both destinations under the log lock.
void writeEntry(std::string_view message);

template <typename... Args>
void log(std::string_view fmt, const Args&... args) {
  writeEntry(format(fmt, args...));
}

// Standard output only, in one write, exactly as formatted.
void writeConsole(std::string_view text);
template <typename... Args>
void console(std::string_view fmt, const Args&... args) {
  writeConsole(format(fmt, args...));
}
void consoleLine(std::string_view text);

// Waits so the user can read the message before the run goes on or ends.
void pause();

}  // namespace vopa::runlog
