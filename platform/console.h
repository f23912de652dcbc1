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

// A piece of a diagnostic tool's output made ready for writeConsole. The tools write in the
// console's code page, which on a Chinese Windows is not UTF-8: there, when standard output is a
// console window and the bytes are not valid UTF-8, they are read in the console's output code
// page (the OEM code page when the console names none). Otherwise, and always on POSIX, the bytes
// are returned unchanged, so redirected output carries exactly what the tool wrote.
std::string toolTextForConsole(std::string_view bytes);

// The code page the diagnostic tools write in: on Windows the console's output code page (the OEM
// code page when there is no console, as the tools themselves fall back to); on POSIX 65001,
// UTF-8, the locale's encoding the tools use.
unsigned toolCodePage();

// Text in a Windows code page as UTF-8. Bytes that are already valid UTF-8 are returned as they
// are; so are the bytes when the system does not know the code page, and always on POSIX, where
// the tools write UTF-8.
std::string decodeCodePage(std::string_view bytes, unsigned codePage);

// The width in columns of the terminal or console window standard output shows in; 0 when it
// is not one or cannot say. Read afresh on every call, so a resized window is followed.
int consoleColumns();

// Reads standard input until a line break, the end of input, a read error or the first character
// that is not white space. Nothing read is kept. When standard input is a console or a terminal,
// what was typed before the call is discarded first, so only a key pressed after the prompt
// appeared answers it; input from a pipe or a file is read as it comes.
void waitForEnter();

// The local date and time as 2024/03/05 09:07:02.
std::string localDateTime();

}  // namespace vopa::platform
