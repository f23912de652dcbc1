/*
 * Describes the running system through Windows calls. localTimeWithOffset takes its offset from
 * utcOffsetMinutes, so the two agree on the sign, positive to the east.
 */
#include <cstdio>

#include "platform/sysinfo.h"
#include "platform/win32.h"

namespace vopa::platform {

std::string operatingSystem() {
  // GetVersionEx lies to programs without a manifest that names the newest system; the kernel's
  // own RtlGetVersion does not.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  // The call reads this size to know which structure it was given, so it must be set first.
  info.dwOSVersionInfoSize = sizeof info;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto rtlGetVersion = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                                   reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                             : nullptr;
  // Zero is success; otherwise the name is given without a version.
  if (!rtlGetVersion || rtlGetVersion(&info) != 0) return "Windows";
  char buf[96];
  snprintf(buf, sizeof buf, "Windows %lu.%lu.%lu", info.dwMajorVersion, info.dwMinorVersion,
           info.dwBuildNumber);
  return buf;
}

int utcOffsetMinutes() {
  TIME_ZONE_INFORMATION zone;
  DWORD kind = GetTimeZoneInformation(&zone);
  long bias = zone.Bias;  // minutes west of UTC
  // The seasonal part adds to the base: -60 with a daylight bias of -60 is -120, returned as 120.
  // A zone without seasons gets neither addition.
  if (kind == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  if (kind == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  return static_cast<int>(-bias);
}

std::string localTimeWithOffset() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  long offset = utcOffsetMinutes();
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char buf[64];
  snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld", t.wYear, t.wMonth, t.wDay,
           t.wHour, t.wMinute, t.wSecond, sign, offset / 60, offset % 60);
  return buf;
}

bool standardOutputIsTerminal() {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  // GetConsoleMode fails for a file or a pipe, which is how redirected output is told apart; the
  // mode itself is not used.
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

}  // namespace vopa::platform
