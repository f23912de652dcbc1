// The run log: every event goes to the console and, once the run log file is open, to check.db,
// as one line "2024/03/05 09:07:02 message". console() and consoleLine() reach standard output
// only, for the texts that must stay out of check.db.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace vopa::runlog {

// A destination takes bytes and says whether all of them were written.
using Destination = std::function<bool(std::string_view)>;

// Installs the run log file as the second destination (the console is always the first).
void installFile(Destination file);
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

// Logs the entry, then ends the process at once with exit status 1.
[[noreturn]] void fatalEntry(std::string_view message);
template <typename... Args>
[[noreturn]] void logFatal(std::string_view fmt, const Args&... args) {
  fatalEntry(format(fmt, args...));
}

// Standard output only, in one write, exactly as formatted.
void writeConsole(std::string_view text);
template <typename... Args>
void console(std::string_view fmt, const Args&... args) {
  writeConsole(format(fmt, args...));
}
void consoleLine(std::string_view text);

// The status line: one line of console text rewritten in place (carriage return and blanks, so
// consoles without escape sequences work too). It is cleared before every entry and every console
// text and drawn again after them, all under the log lock, so no entry is ever garbled by it; it
// never reaches the run log file. The caller shows it only when a person watches the console.
void showStatus(std::string_view text);
// Removes the status line and leaves the cursor at the start of its empty line.
void clearStatus();
// Display columns of a UTF-8 text: East Asian wide characters count two.
size_t displayWidth(std::string_view text);

// Waits so the user can read the message before the run goes on or ends.
void pause();

}  // namespace vopa::runlog
