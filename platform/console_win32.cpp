#include <cstdio>

#include "platform/console.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace vopa::platform {

namespace {
bool isConsole(HANDLE h) {
  DWORD mode;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

// UTF-8 to UTF-16 with U+FFFD for each byte that does not start a valid sequence (MultiByteToWide
// Char does this already when MB_ERR_INVALID_CHARS is not given).
bool writeAllBytes(HANDLE h, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
    if (!WriteFile(h, bytes.data() + done, want, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}
}  // namespace

void initConsole() {}

int consoleColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  // The visible window, not the buffer: the buffer may be far wider than what is shown.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool writeConsole(std::string_view utf8) {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
  if (!isConsole(h)) return writeAllBytes(h, utf8);
  std::wstring wide = toWide(utf8);
  size_t done = 0;
  while (done < wide.size()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
    // Never cut a surrogate pair in two.
    if (want > 1 && done + want < wide.size() && IS_HIGH_SURROGATE(wide[done + want - 1])) --want;
    if (!WriteConsoleW(h, wide.data() + done, want, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

std::string decodeCodePage(std::string_view bytes, unsigned codePage) {
  if (bytes.empty() || isValidUtf8(bytes)) return std::string(bytes);
  int size = static_cast<int>(bytes.size());
  int n = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return std::string(bytes);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), n) != n)
    return std::string(bytes);
  return toUtf8(wide);
}

unsigned toolCodePage() {
  UINT codePage = GetConsoleOutputCP();
  return codePage != 0 ? codePage : GetOEMCP();
}

std::string toolTextForConsole(std::string_view bytes) {
  // Redirected output keeps the tool's bytes: whoever reads the file knows its code page.
  if (isValidUtf8(bytes) || !isConsole(GetStdHandle(STD_OUTPUT_HANDLE))) {
    return std::string(bytes);
  }
  return decodeCodePage(bytes, toolCodePage());
}

void waitForEnter() {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return;
  if (isConsole(h)) {
    // An Enter pressed while the run was still going would otherwise end the program the moment
    // the verdict appears, before anyone could read it.
    FlushConsoleInputBuffer(h);
    for (;;) {
      wchar_t c;
      DWORD n = 0;
      if (!ReadConsoleW(h, &c, 1, &n, nullptr) || n == 0 || c == L'\n') return;
      if (!trimSpace(toUtf8(std::wstring_view(&c, 1))).empty()) return;
    }
  }
  NonSpaceDetector detector;
  for (;;) {
    char c;
    DWORD n = 0;
    if (!ReadFile(h, &c, 1, &n, nullptr) || n == 0 || c == '\n' || detector.feed(c)) return;
  }
}

std::string localDateTime() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char buf[96];
  snprintf(buf, sizeof buf, "%04u/%02u/%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
           t.wMinute, t.wSecond);
  return buf;
}

}  // namespace vopa::platform
