#include "runlog/status.h"

#include "platform/console.h"
#include "runlog/console_lock.h"

namespace vopa::runlog {

namespace {
// All under the log lock.
std::string gStatus;        // the status line while one is active
size_t gStatusColumns = 0;  // columns the status line occupies on screen now
std::function<int()> gColumns;

// Bytes of the UTF-8 character that starts with this byte; 1 for a stray continuation byte.
size_t characterLength(unsigned char b) {
  return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
}
// Three- and four-byte sequences are U+0800 and above: CJK, full-width forms and the like, two
// columns each on the consoles this runs in. Close enough for a status line.
size_t characterColumns(unsigned char b) { return b >= 0xE0 ? 2 : 1; }
}  // namespace

namespace detail {

void eraseStatus() {
  if (gStatusColumns == 0) return;
  std::string blank(gStatusColumns + 2, ' ');
  blank.front() = blank.back() = '\r';
  toConsole(blank);
  gStatusColumns = 0;
}

void drawStatus() {
  if (gStatus.empty()) return;
  // Asked at every draw, so a window made narrower since the last one is followed.
  int columns = gColumns ? gColumns() : platform::consoleColumns();
  std::string_view shown = gStatus;
  if (columns > 0) shown = fitColumns(shown, static_cast<size_t>(columns - 1));
  std::string line(1, '\r');
  line += shown;
  toConsole(line);
  gStatusColumns = displayWidth(shown);
}

}  // namespace detail

void showStatus(std::string_view text) {
  std::lock_guard lock(detail::logLock());
  detail::eraseStatus();
  gStatus = std::string(text);
  detail::drawStatus();
}

void clearStatus() {
  std::lock_guard lock(detail::logLock());
  detail::eraseStatus();
  gStatus.clear();
}

void setConsoleColumns(std::function<int()> columns) {
  std::lock_guard lock(detail::logLock());
  gColumns = std::move(columns);
}

size_t displayWidth(std::string_view text) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    columns += characterColumns(b);
  }
  return columns;
}

std::string_view fitColumns(std::string_view text, size_t columns) {
  size_t used = 0, at = 0;
  while (at < text.size()) {
    auto b = static_cast<unsigned char>(text[at]);
    size_t width = characterColumns(b);
    if (used + width > columns) break;
    used += width;
    at += characterLength(b);
  }
  return text.substr(0, std::min(at, text.size()));
}

}  // namespace vopa::runlog
