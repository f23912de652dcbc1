#include "platform/win32.h"
// winhttp.h needs windows.h first.
#include <winhttp.h>

#include <cctype>
#include <chrono>

#include "platform/http.h"

namespace vopa::platform {

namespace {

std::string winhttpErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "the connection to the server could not be made";
    case ERROR_WINHTTP_TIMEOUT: return "the request timed out";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection with the server was reset";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "unsupported protocol scheme";
    case ERROR_WINHTTP_INVALID_URL: return "invalid address";
    case ERROR_WINHTTP_SECURE_FAILURE: return "the secure connection could not be established";
    default: break;
  }
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0,
                           reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? toUtf8(std::wstring_view(buf, n)) : "";
  if (buf) LocalFree(buf);
  text = std::string(trimSpace(text));
  return text.empty() ? windowsErrorText(code) : text;
}

struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

struct CrackedUrl {
  std::wstring host, path, user, password;
  INTERNET_PORT port = 0;
  bool secure = false;
};

bool crack(const std::string& url, CrackedUrl& out) {
  std::wstring wide = toWide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
  parts.dwUserNameLength = parts.dwPasswordLength = 1;
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return false;
  out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (auto hash = out.path.find(L'#'); hash != std::wstring::npos) out.path.resize(hash);
  if (out.path.empty()) out.path = L"/";
  if (parts.lpszUserName) out.user.assign(parts.lpszUserName, parts.dwUserNameLength);
  if (parts.lpszPassword) out.password.assign(parts.lpszPassword, parts.dwPasswordLength);
  out.port = parts.nPort;
  out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return true;
}

// User name and password in an address are percent-encoded (p%40ss for p@ss).
std::wstring percentDecoded(const std::wstring& text) {
  std::string bytes = toUtf8(text), out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size() && std::isxdigit(static_cast<unsigned char>(bytes[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(bytes[i + 2]))) {
      out += static_cast<char>(std::stoi(bytes.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return toWide(out);
}

std::wstring queryHeader(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  value.resize(size / sizeof(wchar_t));
  return value;
}

}  // namespace

HttpExchange systemHttpRequest(const HttpRequest& request) {
  using namespace std::chrono;
  HttpExchange ex;
  auto deadline = steady_clock::now() + request.timeLeft;
  auto fail = [&ex](std::string why) {
    ex.error = std::move(why);
    return ex;
  };
  CrackedUrl target;
  if (!crack(request.url, target)) return fail("invalid address");

  // The proxy choice is ours: WinHTTP is told to go direct unless we name a proxy. The proxy is
  // given to the session, which Wine's WinHTTP honours (it ignores the per-request option).
  CrackedUrl proxy;
  std::wstring proxyServer;
  if (!request.proxy.empty()) {
    if (!crack(request.proxy, proxy)) return fail("invalid proxy address");
    proxyServer = proxy.host + L":" + std::to_wstring(proxy.port);
  }
  Handle session{WinHttpOpen(L"vopa-network-test",
                             proxyServer.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                                 : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                             proxyServer.empty() ? WINHTTP_NO_PROXY_NAME : proxyServer.c_str(),
                             WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!session.h) return fail(winhttpErrorText(GetLastError()));
  int left = static_cast<int>(std::max<long long>(request.timeLeft.count(), 1));
  int connect = std::min(left, static_cast<int>(milliseconds(kHttpConnectLimit).count()));
  WinHttpSetTimeouts(session.h, left, connect, left, left);

  Handle connection{WinHttpConnect(session.h, target.host.c_str(), target.port, 0)};
  if (!connection.h) return fail(winhttpErrorText(GetLastError()));
  Handle req{WinHttpOpenRequest(connection.h, L"GET", target.path.c_str(), nullptr,
                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                target.secure ? WINHTTP_FLAG_SECURE : 0)};
  if (!req.h) return fail(winhttpErrorText(GetLastError()));

  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
  // WinHTTP under Wine cannot decompress by itself, so gzip is asked for here and decoded above.
  WinHttpAddRequestHeaders(req.h, L"Accept-Encoding: gzip", static_cast<DWORD>(-1),
                           WINHTTP_ADDREQ_FLAG_ADD);
  DWORD status = 0;
  // WinHTTP answers a proxy's challenge only when asked to: a 407 with credentials in the proxy
  // address is answered once with them.
  for (bool challenged = false;;) {
    if (!WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, 0) ||
        !WinHttpReceiveResponse(req.h, nullptr))
      return fail(winhttpErrorText(GetLastError()));
    DWORD size = sizeof status;
    WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    if (status != HTTP_STATUS_PROXY_AUTH_REQ || proxy.user.empty() || challenged) break;
    challenged = true;
    DWORD schemes = 0, first = 0, authTarget = 0;
    if (!WinHttpQueryAuthSchemes(req.h, &schemes, &first, &authTarget)) break;
    DWORD scheme = (schemes & WINHTTP_AUTH_SCHEME_BASIC) ? WINHTTP_AUTH_SCHEME_BASIC : first;
    std::wstring user = percentDecoded(proxy.user), password = percentDecoded(proxy.password);
    if (!WinHttpSetCredentials(req.h, WINHTTP_AUTH_TARGET_PROXY, scheme, user.c_str(),
                               password.c_str(), nullptr))
      break;
  }
  ex.status = static_cast<long>(status);
  ex.location = toUtf8(queryHeader(req.h, WINHTTP_QUERY_LOCATION));
  ex.contentEncoding = toUtf8(queryHeader(req.h, WINHTTP_QUERY_CONTENT_ENCODING));

  char buf[16384];
  for (;;) {
    if (steady_clock::now() >= deadline) {
      ex.bodyError = "time limit of " + toText(kHttpOverallLimit) + " reached while reading";
      break;
    }
    // Each read may wait only for the time that is left, so a server that sends a byte now and
    // then cannot stretch the request past its limit.
    DWORD leftNow = static_cast<DWORD>(
        std::max<long long>(duration_cast<milliseconds>(deadline - steady_clock::now()).count(), 1));
    WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &leftNow, sizeof leftNow);
    DWORD n = 0;
    if (!WinHttpReadData(req.h, buf, sizeof buf, &n)) {
      ex.bodyError = winhttpErrorText(GetLastError());
      break;
    }
    if (n == 0) break;
    ex.body.append(buf, n);
  }
  return ex;
}

}  // namespace vopa::platform
