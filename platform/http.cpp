#include "platform/http.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vopa::platform {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string envValue(const char* upper, const char* lowerName) {
  const char* v = std::getenv(upper);
  if (!v || !*v) v = std::getenv(lowerName);
  return v ? v : "";
}

struct Url {
  std::string scheme, host, port, rest;  // rest: path and query, at least "/"
};

// Splits scheme://[userinfo@]host[:port][/path]; false when the text is no absolute address.
bool parseUrl(const std::string& text, Url& url) {
  auto colon = text.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  url.scheme = lower(text.substr(0, colon));
  auto start = colon + 3;
  auto end = text.find_first_of("/?#", start);
  std::string authority =
      text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  url.rest = end == std::string::npos ? "/" : text.substr(end);
  if (auto hash = url.rest.find('#'); hash != std::string::npos) url.rest.resize(hash);
  if (url.rest.empty() || url.rest[0] != '/') url.rest = "/" + url.rest;
  if (!authority.empty() && authority[0] == '[') {  // [IPv6]:port
    auto close = authority.find(']');
    if (close == std::string::npos) return false;
    url.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      url.port = authority.substr(close + 2);
  } else if (auto c = authority.rfind(':'); c != std::string::npos) {
    url.host = authority.substr(0, c);
    url.port = authority.substr(c + 1);
  } else {
    url.host = authority;
  }
  url.host = lower(url.host);
  return !url.host.empty();
}

// A redirect's Location, taken relative to the address that answered.
std::string resolveReference(const std::string& base, const std::string& location) {
  auto schemeEnd = location.find(':');
  auto firstSlash = location.find('/');
  if (schemeEnd != std::string::npos && schemeEnd > 0 &&
      (firstSlash == std::string::npos || schemeEnd < firstSlash) &&
      std::all_of(
          location.begin(), location.begin() + static_cast<long>(schemeEnd),
          [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
    return location;
  auto baseScheme = base.find("://");
  if (startsWith(location, "//")) return base.substr(0, baseScheme + 1) + location;
  auto pathStart = base.find('/', baseScheme + 3);
  std::string origin = pathStart == std::string::npos ? base : base.substr(0, pathStart);
  if (startsWith(location, "/")) return origin + location;
  std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

bool isIpv4(const std::string& s, uint32_t& value) {
  auto bytes = parseIpv4(s);
  if (!bytes) return false;
  value = 0;
  for (uint8_t b : *bytes) value = value << 8 | b;
  return true;
}

bool exemptByNoProxy(const Url& url, const std::string& noProxy) {
  std::string port = url.port.empty() ? (url.scheme == "https" ? "443" : "80") : url.port;
  size_t pos = 0;
  while (pos <= noProxy.size()) {
    auto comma = noProxy.find(',', pos);
    std::string entry = lower(std::string(trimSpace(
        noProxy.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos))));
    pos = comma == std::string::npos ? noProxy.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (auto slash = entry.find('/'); slash != std::string::npos) {  // IPv4 network in CIDR form
      uint32_t net, host;
      int bits = std::atoi(entry.c_str() + slash + 1);
      if (isIpv4(entry.substr(0, slash), net) && isIpv4(url.host, host) && bits >= 0 &&
          bits <= 32) {
        uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
        if ((net & mask) == (host & mask)) return true;
      }
      continue;
    }
    std::string entryPort;
    if (auto c = entry.rfind(':'); c != std::string::npos && entry.find(':') == c) {
      entryPort = entry.substr(c + 1);
      entry.resize(c);
    }
    if (!entryPort.empty() && entryPort != port) continue;
    if (entry[0] == '.') {
      if (endsWith(url.host, entry)) return true;  // subdomains only
    } else if (url.host == entry || endsWith(url.host, "." + entry)) {
      return true;
    }
  }
  return false;
}

Error gunzip(const std::string& in, std::string& out, size_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return "gzip: cannot start decoder";
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char buf[65536];
  int rc;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (out.size() > limit) {
      inflateEnd(&zs);
      out.resize(limit);
      return "gzip: the decoded body is larger than the limit of " + std::to_string(limit) +
             " bytes";
    }
    // A body may hold several gzip members one after the other.
    if (rc == Z_STREAM_END && zs.avail_in > 0 && inflateReset(&zs) == Z_OK) continue;
    if (rc != Z_OK) break;
  }
  inflateEnd(&zs);
  if (rc == Z_STREAM_END) return {};
  if (rc == Z_BUF_ERROR) return "gzip: unexpected end of data";
  return "gzip: invalid data";
}

// A proxy setting taken apart. The scheme is optional; user name and password are everything
// before the last '@' (a proxy address has no path), so a password may hold "://", '/' or '@'.
struct ProxyAddress {
  std::string scheme = "http", user, password, hostPort;
  bool hasUserinfo = false, hasPassword = false;
};

bool isSchemeName(std::string_view s) {
  return !s.empty() && std::isalpha(static_cast<unsigned char>(s[0])) &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '+' || c == '-' || c == '.';
         });
}

ProxyAddress parseProxy(const std::string& text) {
  ProxyAddress p;
  std::string rest = text;
  if (auto sep = text.find("://"); sep != std::string::npos && isSchemeName(text.substr(0, sep))) {
    p.scheme = lower(text.substr(0, sep));
    rest = text.substr(sep + 3);
  }
  if (auto at = rest.rfind('@'); at != std::string::npos) {
    std::string userinfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
    p.hasUserinfo = true;
    auto colon = userinfo.find(':');
    p.user = userinfo.substr(0, colon);
    if (colon != std::string::npos) {
      p.hasPassword = true;
      p.password = userinfo.substr(colon + 1);
    }
  }
  p.hostPort = rest.substr(0, rest.find_first_of("/?#"));
  return p;
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Everything but letters, digits, "-._~" and existing %XX escapes is escaped, so the clients
// cannot take any of it for a separator.
std::string percentEncoded(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    bool escape = c == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2]);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || escape) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The client's own texts may echo the proxy address, also a malformed one; its user name and
// password must not get out, neither as given to the client nor decoded.
std::string hideProxyCredentials(std::string text, const std::string& proxy) {
  ProxyAddress p = parseProxy(proxy);
  if (!p.hasUserinfo) return text;
  auto replaceAll = [&text](const std::string& secret, const std::string& by) {
    if (secret.empty()) return;
    for (size_t pos = 0; (pos = text.find(secret, pos)) != std::string::npos; pos += by.size())
      text.replace(pos, secret.size(), by);
  };
  std::string password = p.hasPassword ? ":" + p.password : "";
  replaceAll(p.user + password + "@", "");
  replaceAll(percentDecoded(p.user) + percentDecoded(password) + "@", "");
  replaceAll(p.password, "***");
  replaceAll(percentDecoded(p.password), "***");
  return text;
}

// Every error names the request as Go's client does: Get "URL": why. The address is shown without
// any user name or password, and only the start of what came from outside, made visible.
std::string getError(const std::string& url, const std::string& why) {
  return "Get \"" + visibleText(withoutCredentials(url)) + "\": " + visibleText(why);
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

ProxySettings ProxySettings::fromEnvironment() {
  return {envValue("HTTP_PROXY", "http_proxy"), envValue("HTTPS_PROXY", "https_proxy"),
          envValue("NO_PROXY", "no_proxy")};
}

std::string proxyFor(const std::string& url, const ProxySettings& settings) {
  Url parsed;
  if (!parseUrl(url, parsed)) return {};
  std::string proxy = parsed.scheme == "https" ? settings.httpsProxy : settings.httpProxy;
  if (proxy.empty() || exemptByNoProxy(parsed, settings.noProxy)) return {};
  ProxyAddress p = parseProxy(proxy);
  std::string address = p.scheme + "://";
  if (p.hasUserinfo) {
    address += percentEncoded(p.user);
    if (p.hasPassword) address.append(":").append(percentEncoded(p.password));
    address += '@';
  }
  return address + p.hostPort;
}

HttpResult httpGet(const std::string& url, size_t bodyLimit) {
  return httpGet(url, systemHttpRequest, ProxySettings::fromEnvironment(), {.body = bodyLimit});
}

HttpResult httpGet(const std::string& firstUrl, const HttpTransport& transport,
                   const ProxySettings& proxies, const HttpLimits& limits) {
  auto deadline = std::chrono::steady_clock::now() + limits.overall;
  std::string limitReached =
      "time limit of " + toText(std::chrono::duration_cast<std::chrono::seconds>(limits.overall)) +
      " reached";
  std::string url = firstUrl;
  auto fail = [&](const std::string& why, HttpFailure failure = HttpFailure::Other) {
    return HttpResult{{}, getError(url, why), {}, 0, failure};
  };
  for (int requests = 0;; ++requests) {
    if (requests == 10) return fail("stopped after 10 redirects");
    auto schemeEnd = url.find(':');
    std::string scheme = lower(url.substr(0, schemeEnd == std::string::npos ? 0 : schemeEnd));
    if (scheme != "http" && scheme != "https")
      return fail("unsupported protocol scheme \"" + scheme + "\"");
    Url parsed;
    if (!parseUrl(url, parsed)) return fail("invalid address");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(limitReached, HttpFailure::TimedOut);

    std::string proxy = proxyFor(url, proxies);
    HttpExchange ex = transport({url, proxy, left, limits.body});
    if (ex.timeLimitReached) {
      ex.failure = HttpFailure::TimedOut;
      if (!ex.error.empty())
        ex.error = limitReached;
      else
        ex.bodyError = limitReached + " while reading";
    }
    if (ex.body.size() > limits.body) {
      // The client stopped reading here; what it says about the broken-off transfer is no news.
      ex.body.resize(limits.body);
      ex.bodyError =
          "the body is larger than the limit of " + std::to_string(limits.body) + " bytes";
    }
    ex.error = hideProxyCredentials(ex.error, proxy);
    ex.bodyError = hideProxyCredentials(ex.bodyError, proxy);
    if (!ex.error.empty())
      return fail(ex.error, ex.failure == HttpFailure::None ? HttpFailure::Other : ex.failure);
    if (isRedirect(ex.status) && !ex.location.empty()) {
      if (ex.location.size() > kHttpLocationLimit)
        return fail("the redirect address is longer than the limit of " +
                    std::to_string(kHttpLocationLimit) + " bytes");
      url = resolveReference(url, ex.location);
      continue;
    }
    HttpResult result{std::move(ex.body), {}, visibleText(ex.bodyError), ex.status,
                      HttpFailure::None};
    if (lower(ex.contentEncoding) == "gzip" && !result.body.empty()) {
      std::string plain;
      Error err = gunzip(result.body, plain, limits.body);
      result.body = std::move(plain);
      if (result.bodyError.empty()) result.bodyError = err;
    }
    return result;
  }
}

Error statusErrorText(const std::string& url, long status) {
  return getError(url, "the server answered with HTTP status " + std::to_string(status));
}

Endpoint endpointOf(const std::string& address) {
  Url url;
  if (!parseUrl(address, url)) return {};
  uint16_t port = url.scheme == "https" ? 443 : 80;
  if (!url.port.empty()) {
    char* end = nullptr;
    unsigned long n = std::strtoul(url.port.c_str(), &end, 10);
    if (*end != '\0' || n == 0 || n > 65535) return {};
    port = static_cast<uint16_t>(n);
  }
  return {url.host, port};
}

std::string percentDecoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace vopa::platform
