// The console: standard output and standard input, and the clock the run log stamps entries with.
#pragma once

#include <string>
#include <string_view>

namespace vopa::platform {

// Prepares standard output once at start. On POSIX a closed output must not end the run, so
// SIGPIPE is ignored; on Windows it notes whether standard output is a console window.
void initConsole();

// Writes the bytes to standard output in one piece. On a Windows console the UTF-8 text is shown
// as Unicode (invalid bytes as U+FFFD); elsewhere the bytes pass unchanged. Returns false when
// the write failed or wrote less than everything.
bool writeConsole(std::string_view utf8);

// Reads standard input until a line break, the end of input, a read error or the first character
// that is not white space. Nothing read is kept.
void waitForEnter();

// The local date and time as 2024/03/05 09:07:02.
std::string localDateTime();

}  // namespace vopa::platform
