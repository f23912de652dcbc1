// The status line: one line of console text rewritten in place (carriage return and blanks, so
// consoles without escape sequences work too). It is cleared before every run log entry and
// every console text and drawn again after them, all under the log lock, so no entry is ever
// garbled by it; it never reaches the run log file. The caller shows it only when a person
// watches the console.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vopa::runlog {

// Shows the text as the status line, cut to the console's width less one column: a line that
// wrapped could never be erased in place, and a full-width line moves some consoles' cursor on.
void showStatus(std::string_view text);
// Removes the status line and leaves the cursor at the start of its empty line.
void clearStatus();

// Display columns of a UTF-8 text: East Asian wide characters count two.
size_t displayWidth(std::string_view text);
// The longest start of the text, in whole characters, that takes at most `columns` columns.
std::string_view fitColumns(std::string_view text, size_t columns);

// Replaces the console's width (platform::consoleColumns, 0 for unknown) for tests; an empty
// function restores it.
void setConsoleColumns(std::function<int()> columns);

}  // namespace vopa::runlog
