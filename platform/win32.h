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

#include <string>
#include <string_view>

namespace vopa::platform {

std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);
// The text of a Windows error code, in the system's words (UTF-8, without a trailing line break).
std::string windowsErrorText(DWORD code);

}  // namespace vopa::platform
