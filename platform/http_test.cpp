#include "platform/http.h"

#include <gtest/gtest.h>

#include "tests/support/http_standin.h"

namespace vopa::platform {
namespace {

using testsupport::HttpStandIn;
using testsupport::SeenRequest;

HttpResult getThrough(const HttpStandIn& proxy, const std::string& url,
                      const std::string& noProxy = "") {
  return httpGet(url, systemHttpRequest, {proxy.url(""), "", noProxy});
}

TEST(HttpGet, AsksForGzipAndDecodesIt) {
  HttpStandIn server([](const SeenRequest&) {
    return HttpStandIn::response(200, testsupport::gzipText("IP:16:host:5000"),
                                 "Content-Encoding: gzip\r\n");
  });
  HttpResult r = httpGet(server.url("/argument.ini"), systemHttpRequest, {});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.bodyError, "");
  EXPECT_EQ(r.body, "IP:16:host:5000");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].headers["accept-encoding"], "gzip");
  EXPECT_EQ(server.requests()[0].target, "/argument.ini");
}

TEST(HttpGet, DecodesEveryGzipMemberAndBoundsTheSize) {
  auto answer = [](std::string raw) {
    return [raw](const HttpRequest&) {
      HttpExchange ex;
      ex.status = 200;
      ex.contentEncoding = "gzip";
      ex.body = raw;
      return ex;
    };
  };
  HttpResult two = httpGet("http://a/", answer(testsupport::gzipText("IP:16:") +
                                               testsupport::gzipText("h:1")), {});
  EXPECT_EQ(two.body, "IP:16:h:1");
  EXPECT_EQ(two.bodyError, "");

  HttpResult bomb = httpGet("http://a/", answer(testsupport::gzipText(std::string(17 << 20, 'x'))), {});
  EXPECT_NE(bomb.bodyError.find("larger than"), std::string::npos) << bomb.bodyError;

  HttpResult cut = httpGet("http://a/", answer(testsupport::gzipText("IP:16:h:1").substr(0, 12)), {});
  EXPECT_EQ(cut.bodyError, "unexpected EOF");
}

TEST(HttpGet, IgnoresTheStatusCode) {
  HttpStandIn server([](const SeenRequest&) { return HttpStandIn::response(404, "not here"); });
  HttpResult r = httpGet(server.url("/x"), systemHttpRequest, {});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.body, "not here");
}

TEST(HttpGet, FollowsNineRedirectsAndStopsAtTheTenth) {
  // /r/N redirects to /r/N-1; /r/0 answers. Starting at 9 takes ten requests in all.
  HttpStandIn server([](const SeenRequest& req) {
    int n = std::stoi(req.target.substr(req.target.rfind('/') + 1));
    if (n == 0) return HttpStandIn::response(200, "arrived");
    return HttpStandIn::response(302, "", "Location: /r/" + std::to_string(n - 1) + "\r\n");
  });
  HttpResult nine = httpGet(server.url("/r/9"), systemHttpRequest, {});
  EXPECT_EQ(nine.error, "");
  EXPECT_EQ(nine.body, "arrived");

  HttpResult ten = httpGet(server.url("/r/10"), systemHttpRequest, {});
  EXPECT_TRUE(endsWith(ten.error, "stopped after 10 redirects")) << ten.error;
  EXPECT_EQ(ten.body, "");
}

TEST(HttpGet, FollowsOnlyHttpAndHttps) {
  HttpStandIn server([](const SeenRequest&) {
    return HttpStandIn::response(301, "", "Location: file:///etc/passwd\r\n");
  });
  HttpResult r = httpGet(server.url("/"), systemHttpRequest, {});
  EXPECT_NE(r.error.find("unsupported protocol scheme \"file\""), std::string::npos) << r.error;
}

TEST(HttpGet, GoesThroughTheProxyUnlessExempt) {
  HttpStandIn proxy([](const SeenRequest& req) {
    return HttpStandIn::response(200, "via proxy " + req.target);
  });
  HttpResult r = getThrough(proxy, "http://cdn.example.invalid/argument.ini");
  EXPECT_EQ(r.error, "");
  // The absolute form a proxy receives (WinHTTP writes the default port out as :80).
  EXPECT_TRUE(r.body == "via proxy http://cdn.example.invalid/argument.ini" ||
              r.body == "via proxy http://cdn.example.invalid:80/argument.ini")
      << r.body;

  // Exempt: the request goes direct to a loopback port where nobody listens.
  HttpResult direct = getThrough(proxy, "http://127.0.0.1:1/argument.ini", "127.0.0.1");
  EXPECT_NE(direct.error, "");
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(HttpGet, AuthenticatesAtTheProxy) {
  // "user:p@ss" in Basic form; the address carries the password percent-encoded.
  HttpStandIn proxy([](const SeenRequest& req) {
    auto it = req.headers.find("proxy-authorization");
    if (it == req.headers.end() || it->second != "Basic dXNlcjpwQHNz")
      return HttpStandIn::response(407, "who are you",
                                   "Proxy-Authenticate: Basic realm=\"proxy\"\r\n");
    return HttpStandIn::response(200, "IP:16:h:1");
  });
  std::string url = "http://user:p%40ss@127.0.0.1:" + std::to_string(proxy.port());
  HttpResult r = httpGet("http://cdn.example.invalid/argument.ini", systemHttpRequest, {url, "", ""});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.body, "IP:16:h:1");
}

TEST(HttpGet, NeverShowsProxyCredentials) {
  // A loopback port where nobody listens, and malformed proxy addresses that the client's own
  // error text repeats.
  for (std::string proxy : {"http://user:s3cret@127.0.0.1:1", "http://user:s3cret@:8080",
                            "http://user:s3cret@[::1"}) {
    HttpResult r = httpGet("http://cdn.example.invalid/", systemHttpRequest, {proxy, "", ""});
    EXPECT_NE(r.error, "") << proxy;
    EXPECT_EQ(r.error.find("s3cret"), std::string::npos) << r.error;
  }
  // Whatever the client says, also about a body that broke off.
  HttpResult r = httpGet(
      "http://a/",
      [](const HttpRequest& req) {
        HttpExchange ex;
        ex.status = 200;
        ex.bodyError = "connection to " + req.proxy + " reset";
        return ex;
      },
      {"http://user:s3cret@proxy:3128", "", ""});
  EXPECT_EQ(r.bodyError, "connection to http://proxy:3128 reset");
}

TEST(ProxyFor, ChoosesByEnvironmentRules) {
  ProxySettings s{"127.0.0.1:8080", "http://secure:3128", ""};
  struct Case {
    std::string url, noProxy, want;
  } cases[] = {
      {"http://a.example.com/x", "", "http://127.0.0.1:8080"},
      {"https://a.example.com/x", "", "http://secure:3128"},
      {"http://a.example.com/x", "*", ""},
      {"http://a.example.com/x", "example.com", ""},
      {"http://example.com/x", "example.com", ""},
      {"http://example.com/x", ".example.com", "http://127.0.0.1:8080"},
      {"http://a.example.com/x", " other.org , .example.com", ""},
      {"http://notexample.com/x", "example.com", "http://127.0.0.1:8080"},
      {"http://10.1.2.3/x", "10.0.0.0/8", ""},
      {"http://11.1.2.3/x", "10.0.0.0/8", "http://127.0.0.1:8080"},
      {"http://a.example.com:8000/x", "a.example.com:8000", ""},
      {"http://a.example.com/x", "a.example.com:8000", "http://127.0.0.1:8080"},
  };
  for (const auto& c : cases) {
    s.noProxy = c.noProxy;
    EXPECT_EQ(proxyFor(c.url, s), c.want) << c.url << " / " << c.noProxy;
  }
  EXPECT_EQ(proxyFor("http://a/", {}), "");
}

}  // namespace
}  // namespace vopa::platform
