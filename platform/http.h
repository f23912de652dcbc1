// Plain HTTP GET as both requests of the run need it: proxy from the environment, redirects up to
// ten requests in all, only http and https, gzip requested and decoded, 30 s to connect and an
// overall bound of kHttpOverallLimit for the whole GET. The status code is not examined. Bodies
// (as sent and decoded) are bounded by a limit per GET, redirect addresses by kHttpLocationLimit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace vopa::platform {

inline constexpr std::chrono::seconds kHttpConnectLimit{30};
inline constexpr std::chrono::seconds kHttpOverallLimit{60};
// Far larger than any descriptor, yet an endless or a small compressed body cannot fill the memory.
inline constexpr size_t kHttpBodyLimit = size_t{16} << 20;
// A redirect to a longer address is refused rather than followed.
inline constexpr size_t kHttpLocationLimit = size_t{8} << 10;

// How a request that got no response failed, as far as the system's client tells: the name did
// not resolve, the connection was refused, no answer came in time, or the connection was closed
// (or cut) before a response arrived.
enum class HttpFailure { None, NameNotResolved, Refused, TimedOut, Closed, Other };

struct HttpLimits {
  size_t body = kHttpBodyLimit;                           // bytes, as sent and after decoding
  std::chrono::milliseconds overall = kHttpOverallLimit;  // the product's value; tests shorten it
};

struct HttpResult {
  std::string body;  // what arrived, also when bodyError is set
  Error error;       // no usable response: connection, name, time limit, redirects, scheme
  Error bodyError;   // a response arrived but its body could not be read completely
  long status = 0;   // the final response's status code; 0 when none arrived
  HttpFailure failure = HttpFailure::None;  // with error: how it failed
};

// One request as the system's client performs it, without following redirects.
struct HttpRequest {
  std::string url;
  // Empty: direct; else scheme://user:password@host:port with user and password percent-encoded
  // (as proxyFor gives it).
  std::string proxy;
  // The client ends the request when this has passed, whatever the server does.
  std::chrono::milliseconds timeLeft{0};
  // The client stops reading once the body holds more than this many bytes.
  size_t bodyLimit = kHttpBodyLimit;
};
struct HttpExchange {
  Error error;  // set when no response header arrived
  long status = 0;
  std::string location;
  std::string contentEncoding;
  std::string body;  // raw, as sent (possibly gzip); longer than bodyLimit when cut there
  Error bodyError;
  // The client itself ended the request at timeLeft (error or bodyError says so too); the
  // message naming the limit is written above the clients.
  bool timeLimitReached = false;
  HttpFailure failure = HttpFailure::None;  // with error: how it failed, as the client tells
};
using HttpTransport = std::function<HttpExchange(const HttpRequest&)>;

// The system's client: libcurl on POSIX, WinHTTP on Windows.
HttpExchange systemHttpRequest(const HttpRequest& request);

// A POST of a body with headers of the caller's (name: value), direct (no proxy), no redirect
// followed, within timeLeft; the response's body bounded as a GET's. POSIX only, for vopa-fleet's
// store; the headers (which may carry credentials) are never part of an error text.
struct HttpPost {
  std::string url;
  std::vector<std::string> headers;
  std::string body;
  std::chrono::milliseconds timeLeft = kHttpOverallLimit;
  size_t bodyLimit = kHttpBodyLimit;
};
HttpExchange systemHttpPost(const HttpPost& post);

struct ProxySettings {
  std::string httpProxy, httpsProxy, noProxy;
  // HTTP_PROXY (else http_proxy), HTTPS_PROXY (else https_proxy), NO_PROXY (else no_proxy).
  static ProxySettings fromEnvironment();
};
// The proxy for an address, or empty for a direct connection. The setting's scheme is optional
// (http when missing); its user name and password are everything before its last '@', whatever
// they hold, and come back percent-encoded so no client mistakes them for the host.
std::string proxyFor(const std::string& url, const ProxySettings& settings);

// Where an address (a URL, or a proxy as proxyFor gives it) connects to: its host (lower case,
// IPv6 without brackets) and port, the scheme's default (443 for https, else 80) when none is
// written. An empty host when the text is no absolute address.
struct Endpoint {
  std::string host;
  uint16_t port = 0;
};
Endpoint endpointOf(const std::string& address);

// The failure a response's status says (400 and above) in the form of the other errors, naming
// the address without any user name or password: Get "URL": the server answered with HTTP status
// 404. httpGet itself never fails for a status; a caller that must, says it with this.
Error statusErrorText(const std::string& url, long status);

// Each "%XY" of the text as the byte it stands for: how a user name and password are written
// inside an address (p%40ss for p@ss).
std::string percentDecoded(const std::string& s);

// The GET itself, its body bounded by bodyLimit bytes (as sent and decoded): a longer body ends
// with a bodyError naming the limit and the body cut there. The form with more parameters exists
// for tests.
HttpResult httpGet(const std::string& url, size_t bodyLimit = kHttpBodyLimit);
HttpResult httpGet(const std::string& url, const HttpTransport& transport,
                   const ProxySettings& proxies, const HttpLimits& limits = {});

}  // namespace vopa::platform
