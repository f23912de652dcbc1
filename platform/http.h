// Plain HTTP GET as both requests of the run need it: proxy from the environment, redirects up to
// ten requests in all, only http and https, gzip requested and decoded, 30 s to connect and an
// overall bound of kHttpOverallLimit for the whole GET. The status code is not examined.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/text.h"

namespace vopa::platform {

inline constexpr std::chrono::seconds kHttpConnectLimit{30};
inline constexpr std::chrono::seconds kHttpOverallLimit{60};

struct HttpResult {
  std::string body;  // what arrived, also when bodyError is set
  Error error;       // no usable response: connection, name, time limit, redirects, scheme
  Error bodyError;   // a response arrived but its body could not be read completely
};

// One request as the system's client performs it, without following redirects.
struct HttpRequest {
  std::string url;
  std::string proxy;  // empty: direct; else an address such as http://user:pw@host:port
  std::chrono::milliseconds timeLeft{0};
};
struct HttpExchange {
  Error error;  // set when no response header arrived
  long status = 0;
  std::string location;
  std::string contentEncoding;
  std::string body;  // raw, as sent (possibly gzip)
  Error bodyError;
};
using HttpTransport = std::function<HttpExchange(const HttpRequest&)>;

// The system's client: libcurl on POSIX, WinHTTP on Windows.
HttpExchange systemHttpRequest(const HttpRequest& request);

struct ProxySettings {
  std::string httpProxy, httpsProxy, noProxy;
  // HTTP_PROXY (else http_proxy), HTTPS_PROXY (else https_proxy), NO_PROXY (else no_proxy).
  static ProxySettings fromEnvironment();
};
// The proxy for an address, or empty for a direct connection.
std::string proxyFor(const std::string& url, const ProxySettings& settings);

// The GET itself. The forms with parameters exist for tests.
HttpResult httpGet(const std::string& url);
HttpResult httpGet(const std::string& url, const HttpTransport& transport,
                   const ProxySettings& proxies);

}  // namespace vopa::platform
