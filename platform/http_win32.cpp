#include "platform/win32.h"
#include "platform/thread.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/http.h"

namespace vopa::platform {

namespace {

std::string winhttpErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "the connection to the server could not be made";
    case ERROR_WINHTTP_TIMEOUT:
      return "the request timed out";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection with the server was reset";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "unsupported protocol scheme";
    case ERROR_WINHTTP_INVALID_URL:
      return "invalid address";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the secure connection could not be established";
    default:
      break;
  }
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? toUtf8(std::wstring_view(buf, n)) : "";
  if (buf) LocalFree(buf);
  text = std::string(trimSpace(text));
  return text.empty() ? windowsErrorText(code) : text;
}

// How a request without a response failed. WinHTTP says "cannot connect" for a refusal and for
// an unreachable host alike; a refusal is what it nearly always is, as an unreachable host ends
// in the time-out instead. Wine's WinHTTP passes some socket errors on as they are.
HttpFailure winhttpFailure(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return HttpFailure::NameNotResolved;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      return HttpFailure::Refused;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return HttpFailure::TimedOut;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return HttpFailure::Closed;
    default:
      return HttpFailure::Other;
  }
}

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

// What the request's thread and its caller share. At the deadline the caller closes the handles
// (which ends a waiting WinHTTP call where WinHTTP honours it) and returns, whatever the thread is
// still waiting for: Wine's WinHTTP, for one, keeps waiting on a socket that trickles. So the
// thread may outlive the call, and everything it touches lives here, kept alive by both.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  enum { kSession, kConnection, kRequest };
  HINTERNET handles[3] = {};
  bool abandoned = false;  // the caller has given up: the thread touches nothing more
  bool finished = false;   // the thread has let go of everything
  bool headersArrived = false;
  HttpExchange ex;

  // Closes what is open, the request first; with the lock held.
  void closeHandles() {
    for (int i = kRequest; i >= kSession; --i) {
      if (handles[i]) WinHttpCloseHandle(handles[i]);
      handles[i] = nullptr;
    }
  }
};

class RequestThread {
 public:
  RequestThread(HttpRequest request, std::shared_ptr<Shared> shared)
      : request_(std::move(request)), shared_(std::move(shared)) {}

  void run() {
    perform();
    std::lock_guard lock(shared_->mutex);
    if (!shared_->abandoned) shared_->closeHandles();
    shared_->finished = true;
    shared_->changed.notify_all();
  }

 private:
  // Keeps a new handle where the caller can close it; false (and closed) once the caller is gone.
  bool keep(int which, HINTERNET handle) {
    DWORD code = GetLastError();
    std::lock_guard lock(shared_->mutex);
    if (shared_->abandoned) {
      if (handle) WinHttpCloseHandle(handle);
      return false;
    }
    shared_->handles[which] = handle;
    if (!handle) {
      shared_->ex.error = winhttpErrorText(code);
      shared_->ex.failure = winhttpFailure(code);
    }
    return handle != nullptr;
  }
  // The request handle for the next call; null once the caller has given up.
  HINTERNET current() {
    std::lock_guard lock(shared_->mutex);
    return shared_->abandoned ? nullptr : shared_->handles[Shared::kRequest];
  }
  void fail(std::string why, HttpFailure failure = HttpFailure::Other) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->abandoned) return;
    shared_->ex.error = std::move(why);
    shared_->ex.failure = failure;
  }

  void perform();
  bool receiveResponse(const CrackedUrl& proxy);
  void readBody();

  HttpRequest request_;
  std::shared_ptr<Shared> shared_;
};

void RequestThread::perform() {
  using namespace std::chrono;
  CrackedUrl target;
  if (!crack(request_.url, target)) return fail("invalid address");

  // The proxy choice is ours: WinHTTP is told to go direct unless we name a proxy. The proxy is
  // given to the session, which Wine's WinHTTP honours (it ignores the per-request option).
  CrackedUrl proxy;
  std::wstring proxyServer;
  if (!request_.proxy.empty()) {
    if (!crack(request_.proxy, proxy)) return fail("invalid proxy address");
    proxyServer = proxy.host + L":" + std::to_wstring(proxy.port);
  }
  HINTERNET session = WinHttpOpen(
      L"vopa-network-test",
      proxyServer.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
      proxyServer.empty() ? WINHTTP_NO_PROXY_NAME : proxyServer.c_str(), WINHTTP_NO_PROXY_BYPASS,
      0);
  if (!keep(Shared::kSession, session)) return;
  int left = static_cast<int>(std::max<long long>(request_.timeLeft.count(), 1));
  int connect = std::min(left, static_cast<int>(milliseconds(kHttpConnectLimit).count()));
  WinHttpSetTimeouts(session, left, connect, left, left);

  HINTERNET connection = WinHttpConnect(session, target.host.c_str(), target.port, 0);
  if (!keep(Shared::kConnection, connection)) return;
  HINTERNET req =
      WinHttpOpenRequest(connection, L"GET", target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                         WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0);
  if (!keep(Shared::kRequest, req)) return;

  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
  // WinHTTP under Wine cannot decompress by itself, so gzip is asked for here and decoded above.
  WinHttpAddRequestHeaders(req, L"Accept-Encoding: gzip", static_cast<DWORD>(-1),
                           WINHTTP_ADDREQ_FLAG_ADD);
  if (receiveResponse(proxy)) readBody();
}

// Sends the request and waits for the final response's header; false when none arrived.
bool RequestThread::receiveResponse(const CrackedUrl& proxy) {
  DWORD status = 0;
  // WinHTTP answers a proxy's challenge only when asked to: a 407 with credentials in the proxy
  // address is answered once with them.
  for (bool challenged = false;;) {
    // The calls that wait run without the lock; the caller may close the handle meanwhile.
    HINTERNET req = current();
    if (!req) return false;
    if (!WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            0) ||
        !WinHttpReceiveResponse(req, nullptr)) {
      DWORD code = GetLastError();
      fail(winhttpErrorText(code), winhttpFailure(code));
      return false;
    }
    std::lock_guard lock(shared_->mutex);
    if (shared_->abandoned) return false;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    if (status != HTTP_STATUS_PROXY_AUTH_REQ || proxy.user.empty() || challenged) break;
    challenged = true;
    DWORD schemes = 0, first = 0, authTarget = 0;
    if (!WinHttpQueryAuthSchemes(req, &schemes, &first, &authTarget)) break;
    DWORD scheme = (schemes & WINHTTP_AUTH_SCHEME_BASIC) ? WINHTTP_AUTH_SCHEME_BASIC : first;
    std::wstring user = toWide(percentDecoded(toUtf8(proxy.user)));
    std::wstring password = toWide(percentDecoded(toUtf8(proxy.password)));
    if (!WinHttpSetCredentials(req, WINHTTP_AUTH_TARGET_PROXY, scheme, user.c_str(),
                               password.c_str(), nullptr))
      break;
  }
  std::lock_guard lock(shared_->mutex);
  if (shared_->abandoned) return false;
  HINTERNET req = shared_->handles[Shared::kRequest];
  shared_->headersArrived = true;
  shared_->ex.status = static_cast<long>(status);
  shared_->ex.location = toUtf8(queryHeader(req, WINHTTP_QUERY_LOCATION));
  shared_->ex.contentEncoding = toUtf8(queryHeader(req, WINHTTP_QUERY_CONTENT_ENCODING));
  return true;
}

void RequestThread::readBody() {
  using namespace std::chrono;
  auto deadline = steady_clock::now() + request_.timeLeft;
  char buf[16384];
  for (size_t length = 0; length <= request_.bodyLimit;) {
    HINTERNET req = current();
    if (!req) return;
    // Each read may wait only for the time that is left, so where WinHTTP applies its own
    // time-out, a server that sends a byte now and then cannot stretch the request.
    DWORD leftNow = static_cast<DWORD>(std::max<long long>(
        duration_cast<milliseconds>(deadline - steady_clock::now()).count(), 1));
    WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_TIMEOUT, &leftNow, sizeof leftNow);
    // The read asks only for what has arrived: Wine's WinHTTP waits until a read is filled, so
    // the bytes of a body that trickles would stay inside it when the deadline ends the request.
    // One byte past the limit is enough to show the body was cut there.
    DWORD available = 0;
    BOOL ok = WinHttpQueryDataAvailable(req, &available);
    DWORD n = 0;
    if (ok && available > 0) {
      DWORD want = static_cast<DWORD>(
          std::min<size_t>({sizeof buf, request_.bodyLimit + 1 - length, available}));
      ok = WinHttpReadData(req, buf, want, &n);
    }
    DWORD code = GetLastError();
    std::lock_guard lock(shared_->mutex);
    if (shared_->abandoned) return;
    if (!ok) {
      shared_->ex.bodyError = winhttpErrorText(code);
      return;
    }
    if (n == 0) break;
    shared_->ex.body.append(buf, n);
    length += n;
  }
  // Wine's WinHTTP ends a body that the connection cut short as if it were whole; the length the
  // server announced tells.
  std::lock_guard lock(shared_->mutex);
  if (shared_->abandoned) return;
  HINTERNET req = shared_->handles[Shared::kRequest];
  std::string announced = toUtf8(queryHeader(req, WINHTTP_QUERY_CONTENT_LENGTH));
  std::string coding = toUtf8(queryHeader(req, WINHTTP_QUERY_TRANSFER_ENCODING));
  const std::string& body = shared_->ex.body;
  if (!announced.empty() && coding.empty() && body.size() <= request_.bodyLimit &&
      std::all_of(announced.begin(), announced.end(),
                  [](unsigned char c) { return std::isdigit(c); }) &&
      announced.size() < 19 && body.size() < std::stoull(announced))
    shared_->ex.bodyError = "the connection ended after " + std::to_string(body.size()) + " of " +
                            announced + " bytes of the body";
}

}  // namespace

HttpExchange systemHttpRequest(const HttpRequest& request) {
  using namespace std::chrono;
  // The handles are closed a little before the deadline, and the thread is given that moment
  // to let go of them, so the caller is back by the deadline.
  constexpr milliseconds kLetGo{250};
  auto deadline = steady_clock::now() + request.timeLeft;
  auto shared = std::make_shared<Shared>();
  std::thread worker;
  if (Error err = startThread(worker, [run = RequestThread(request, shared)]() mutable {
        run.run();
      });
      !err.empty()) {
    HttpExchange ex;
    ex.error = "the HTTP request could not start: " + err;
    return ex;
  }
  worker.detach();
  std::unique_lock lock(shared->mutex);
  if (shared->changed.wait_until(lock, deadline - std::min(kLetGo, request.timeLeft / 4),
                                 [&] { return shared->finished; }))
    return std::move(shared->ex);

  shared->abandoned = true;
  shared->closeHandles();
  HttpExchange ex = std::move(shared->ex);
  ex.timeLimitReached = true;
  if (shared->headersArrived)
    ex.bodyError = "time limit reached while reading";
  else
    ex.error = "time limit reached";
  shared->changed.wait_until(lock, deadline, [&] { return shared->finished; });
  return ex;
}

}  // namespace vopa::platform
