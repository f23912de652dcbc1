// The one header that brings in the Windows API, with UTF-8/UTF-16 conversion for the W calls.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// After windows.h, whose types they rely on: the ICMP helper API, the known folders and WinHTTP.
#include <iphlpapi.h>
#include <icmpapi.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <winhttp.h>
// The WLAN service's interface, whose functions are looked up at run time (loadSystemLibrary):
// a Windows without the service, as a server edition, has no wlanapi.dll.
#include <wlanapi.h>

#include <string>
#include <string_view>

namespace vopa::platform {

// SIO_TCP_INFO and its first answer, TCP_INFO_v0 (Windows 10 version 1703 on): mingw-w64 declares
// them only for builds that target that version, and this one runs on older Windows too, so they
// are declared here from the documented interface. An older system, or Wine, refuses the request.
inline constexpr DWORD kSioTcpInfo = _WSAIORW(IOC_VENDOR, 39);
struct TcpInfoV0 {
  int state;  // TCPSTATE
  ULONG mss;
  ULONG64 connectionTimeMs;
  BOOLEAN timestampsEnabled;
  ULONG rttUs;
  ULONG minRttUs;
  ULONG bytesInFlight;
  ULONG cwnd;
  ULONG sndWnd;
  ULONG rcvWnd;
  ULONG rcvBuf;
  ULONG64 bytesOut;
  ULONG64 bytesIn;
  ULONG bytesReordered;
  ULONG bytesRetrans;
  ULONG fastRetrans;
  ULONG dupAcksIn;
  ULONG timeoutEpisodes;
  UCHAR synRetrans;
};

std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);
// Loads a library of the system's own folder (System32) and from nowhere else: where the system
// supports restricted DLL search (LoadLibraryExW with LOAD_LIBRARY_SEARCH_SYSTEM32) by that, else
// by its full path, so a copy planted beside the program or in the current folder is never loaded.
// Null when the system has no such library.
HMODULE loadSystemLibrary(const wchar_t* name);
// The text of a Windows error code, in the system's words (UTF-8, without a trailing line break).
std::string windowsErrorText(DWORD code);

}  // namespace vopa::platform
