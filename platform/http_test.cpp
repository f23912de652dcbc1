#include "platform/http.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/http_standin.h"
#include "tests/support/loopback_listener.h"

namespace vopa::platform {
namespace {

using namespace std::chrono_literals;
using testsupport::HttpStandIn;
using testsupport::SeenRequest;
using testsupport::StandInClient;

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
  HttpResult two = httpGet(
      "http://a/", answer(testsupport::gzipText("IP:16:") + testsupport::gzipText("h:1")), {});
  EXPECT_EQ(two.body, "IP:16:h:1");
  EXPECT_EQ(two.bodyError, "");

  HttpResult bomb =
      httpGet("http://a/", answer(testsupport::gzipText(std::string(17 << 20, 'x'))), {});
  EXPECT_EQ(bomb.bodyError, "gzip: the decoded body is larger than the limit of 16777216 bytes");
  EXPECT_EQ(bomb.body.size(), kHttpBodyLimit);
  HttpResult small = httpGet("http://a/", answer(testsupport::gzipText(std::string(5000, 'x'))), {},
                             {.body = 4096});
  EXPECT_EQ(small.bodyError, "gzip: the decoded body is larger than the limit of 4096 bytes");

  HttpResult cut =
      httpGet("http://a/", answer(testsupport::gzipText("IP:16:h:1").substr(0, 12)), {});
  EXPECT_EQ(cut.bodyError, "gzip: unexpected end of data");
}

TEST(HttpGet, EndsAnEndlessBodyAtTheLimit) {
  HttpStandIn server(HttpStandIn::Streaming{[](const SeenRequest&, StandInClient& client) {
    if (!client.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
    std::string block(65536, 'x');
    while (client.send(block)) {
    }
  }});
  for (size_t limit : {size_t{4096}, kHttpBodyLimit}) {
    HttpResult r = httpGet(server.url("/endless"), systemHttpRequest, {}, {.body = limit});
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.bodyError,
              "the body is larger than the limit of " + std::to_string(limit) + " bytes");
    EXPECT_EQ(r.body.size(), limit);
  }
}

TEST(HttpGet, KeepsItsOverallLimitWhateverTheServerDoes) {
  // The product's limit is a minute; two seconds show the same.
  const HttpLimits limits{.overall = 2s};
  auto trickle = [](const std::string& first, const std::string& slow) {
    return [first, slow](const SeenRequest&, StandInClient& client) {
      if (!client.send(first)) return;
      for (char c : slow)
        if (!client.send(std::string(1, c)) || !client.wait(1s)) return;
      client.wait(1h);
    };
  };
  struct Case {
    const char* name;
    std::function<void(const SeenRequest&, StandInClient&)> server;
    bool inBody;  // the header had arrived: the body broke off
  } cases[] = {
      {"silent", [](const SeenRequest&, StandInClient& client) { client.wait(1h); }, false},
      {"trickling status line", trickle("", "HTTP/1.1 200 OK\r\n\r\nbody"), false},
      {"trickling body", trickle("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "IP:16:h:1"),
       true},
      {"header flood",
       [](const SeenRequest&, StandInClient& client) {
         if (!client.send("HTTP/1.1 200 OK\r\n")) return;
         std::string line = "X-Flood: " + std::string(1000, 'f') + "\r\n", block;
         for (int i = 0; i < 64; ++i) block += line;
         for (size_t sent = 0; sent < (size_t{22} << 20); sent += block.size())
           if (!client.send(block)) return;
         client.wait(1h);
       },
       false},
  };
  for (const auto& c : cases) {
    HttpStandIn server(HttpStandIn::Streaming{c.server});
    auto start = std::chrono::steady_clock::now();
    HttpResult r = httpGet(server.url("/"), systemHttpRequest, {}, limits);
    // Only a guard against a hang, far above the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << c.name;
    const Error& error = c.inBody ? r.bodyError : r.error;
    EXPECT_NE(error, "") << c.name;
    if (c.inBody) {
      EXPECT_EQ(r.error, "") << c.name;
      // What arrived before the limit is kept.
      EXPECT_FALSE(r.body.empty()) << c.name;
      EXPECT_TRUE(startsWith("IP:16:h:1", r.body)) << c.name << ": " << r.body;
    }
#ifndef _WIN32
    if (std::string_view(c.name) == "header flood") continue;  // libcurl refuses the header first
#endif
    EXPECT_NE(error.find("time limit of 2s reached"), std::string::npos) << c.name << ": " << error;
  }
}

TEST(HttpGet, IgnoresTheStatusCode) {
  HttpStandIn server([](const SeenRequest&) { return HttpStandIn::response(404, "not here"); });
  HttpResult r = httpGet(server.url("/x"), systemHttpRequest, {});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.body, "not here");
}

// How a request ended, as the run's early end reads it: the status of an answer, or how the
// request failed without one.
TEST(HttpGet, SaysHowARequestFailed) {
  using testsupport::LoopbackListener;
  HttpStandIn server([](const SeenRequest&) { return HttpStandIn::response(503, "busy"); });
  HttpResult answered = httpGet(server.url("/x"), systemHttpRequest, {});
  EXPECT_EQ(answered.status, 503);
  EXPECT_EQ(answered.failure, HttpFailure::None);

  LoopbackListener refusing(LoopbackListener::Mode::Refuse), closing(LoopbackListener::Mode::Close);
  ASSERT_NE(refusing.port(), 0);
  ASSERT_NE(closing.port(), 0);
  const struct {
    const char* name;
    std::string url;
    HttpFailure failure;
  } cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(refusing.port()) + "/", HttpFailure::Refused},
      {"closed", "http://127.0.0.1:" + std::to_string(closing.port()) + "/", HttpFailure::Closed},
      // A label longer than DNS allows: the resolver refuses it without asking a name server.
      {"name", "http://" + std::string(64, 'a') + ".invalid/", HttpFailure::NameNotResolved},
  };
  for (const auto& c : cases) {
    HttpResult r = httpGet(c.url, systemHttpRequest, {});
    EXPECT_NE(r.error, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.failure, c.failure) << c.name << ": " << r.error;
  }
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
  HttpStandIn proxy(
      [](const SeenRequest& req) { return HttpStandIn::response(200, "via proxy " + req.target); });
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
  struct Case {
    std::string userinfo, basic;
  } cases[] = {
      {"http://user:p%40ss@", "dXNlcjpwQHNz"},  // user:p@ss, percent-encoded in the address
      {"alice:Pa://55word@", "YWxpY2U6UGE6Ly81NXdvcmQ="},  // no scheme; "://" in the password
  };
  for (const auto& c : cases) {
    HttpStandIn proxy([&c](const SeenRequest& req) {
      auto it = req.headers.find("proxy-authorization");
      if (it == req.headers.end() || it->second != "Basic " + c.basic)
        return HttpStandIn::response(407, "who are you",
                                     "Proxy-Authenticate: Basic realm=\"proxy\"\r\n");
      return HttpStandIn::response(200, "IP:16:h:1");
    });
    std::string url = c.userinfo + "127.0.0.1:" + std::to_string(proxy.port());
    HttpResult r =
        httpGet("http://cdn.example.invalid/argument.ini", systemHttpRequest, {url, "", ""});
    EXPECT_EQ(r.error, "") << c.userinfo;
    EXPECT_EQ(r.body, "IP:16:h:1") << c.userinfo;
  }
}

TEST(HttpGet, NeverShowsProxyCredentials) {
  // A loopback port where nobody listens, and malformed proxy addresses that the client's own
  // error text repeats.
  for (std::string proxy :
       {"http://alice:s3cret@127.0.0.1:1", "http://alice:s3cret@:8080", "http://alice:s3cret@[::1",
        "alice:Pa://s3cret@127.0.0.1:1", "http://alice:Pa://s3cret@127.0.0.1:1",
        "alice:Pa/s3cret@127.0.0.1:1", "alice:P@s3cret@127.0.0.1:1", "alice:s3cret?#x@127.0.0.1:1",
        "alice:%zzs3cret@127.0.0.1:1", "alice:s3cret@127.0.0.1:1/path", "alice:s3cret@"}) {
    HttpResult r = httpGet("http://cdn.example.invalid/", systemHttpRequest, {proxy, "", ""});
    EXPECT_NE(r.error, "") << proxy;
    EXPECT_EQ(r.error.find("s3cret"), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find("alice"), std::string::npos) << r.error;
  }
  // Whatever the client says, also about a body that broke off.
  HttpResult r = httpGet("http://a/",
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

TEST(ProxyFor, TakesTheSettingApartWhateverTheCredentialsHold) {
  struct Case {
    std::string setting, want;
  } cases[] = {
      {"alice:Pa://55word@127.0.0.1:8080", "http://alice:Pa%3A%2F%2F55word@127.0.0.1:8080"},
      {"user:p%40ss@h:1", "http://user:p%40ss@h:1"},  // escapes already there stay
      {"user:100%@h:1", "http://user:100%25@h:1"},
      {"u:a@b/c?d#e@h:1/", "http://u:a%40b%2Fc%3Fd%23e@h:1"},
      {"HTTP://u@h:1/path", "http://u@h:1"},
      {"socks5h://h:1080", "socks5h://h:1080"},
      {"h:3128", "http://h:3128"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(proxyFor("http://a/", {c.setting, "", ""}), c.want) << c.setting;
}

TEST(HttpGet, RefusesARedirectToAnOverlongAddress) {
  for (size_t length : {kHttpLocationLimit, kHttpLocationLimit + 1}) {
    std::vector<std::string> asked;
    HttpResult r = httpGet("http://a/",
                           [&](const HttpRequest& req) {
                             asked.push_back(req.url);
                             HttpExchange ex;
                             ex.status = asked.size() == 1 ? 302 : 200;
                             if (asked.size() == 1)
                               ex.location = "/" + std::string(length - 1, 'p');
                             return ex;
                           },
                           {});
    if (length == kHttpLocationLimit) {
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(asked.size(), 2u);
    } else {
      EXPECT_EQ(r.error,
                "Get \"http://a/\": the redirect address is longer than the limit of 8192 bytes");
      EXPECT_EQ(asked.size(), 1u);
    }
  }
}

TEST(HttpGet, QuotesOnlyTheStartOfOutsideTextsVisibly) {
#ifdef _WIN32
  // Wine's WinHTTP cuts a header line at about 1.4 KB itself and the cut address is followed,
  // so there only the quoting shows.
  constexpr bool kWholeHeaderLines = false;
#else
  constexpr bool kWholeHeaderLines = true;
#endif
  struct Case {
    std::string location, says;
    bool needsWholeHeaderLines;
  } cases[] = {
      {"http://127.0.0.1:1/" + std::string(90 << 10, 'a'),
       "the redirect address is longer than the limit of 8192 bytes", true},
      // libcurl refuses so long a header line itself.
      {"http://127.0.0.1:1/" + std::string(2 << 20, 'a'),
       "a header line of the response is longer than the limit of 102400 bytes", true},
      {"http://\x1b]0;owned\x07.invalid/", "\\x1b]0;owned\\x07", false},
  };
  for (const auto& c : cases) {
    HttpStandIn server([&c](const SeenRequest&) {
      return HttpStandIn::response(302, "", "Location: " + c.location + "\r\n");
    });
    HttpResult r = httpGet(server.url("/"), systemHttpRequest, {});
    if (kWholeHeaderLines || !c.needsWholeHeaderLines) {
      EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error.substr(0, 1000);
    }
    EXPECT_NE(r.error, "");
    EXPECT_LT(r.error.size(), 1000u);
    EXPECT_TRUE(std::none_of(r.error.begin(), r.error.end(), [](unsigned char ch) {
      return ch < 0x20 || ch == 0x7f;
    })) << r.error.substr(0, 1000);
  }
}

TEST(HttpGet, ReportsABodyCutShortAsAReadError) {
  struct Case {
    std::string answer;
    bool chunked;
  } cases[] = {
      {"Content-Length: 100\r\n\r\nIP:16", false},
      {"Transfer-Encoding: chunked\r\n\r\n5\r\nIP:16\r\n", true},  // ends before the last chunk
      {"Transfer-Encoding: chunked\r\n\r\n5\r\nIP:16\r\nzz\r\nxx\r\n", true},  // size no number
      {"Transfer-Encoding: chunked\r\n\r\n40\r\nIP:16", true},  // ends inside a chunk
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    // Wine's WinHTTP ends a broken chunked body as if it were whole (it skips what is no hex
    // digit in a chunk size and takes the end of the connection for the last chunk), and
    // nothing in its interface tells the two apart.
    if (c.chunked) continue;
#endif
    HttpStandIn server(
        [&c](const SeenRequest&) { return "HTTP/1.1 200 OK\r\nConnection: close\r\n" + c.answer; });
    HttpResult r = httpGet(server.url("/"), systemHttpRequest, {});
    EXPECT_EQ(r.error, "") << c.answer;
    EXPECT_NE(r.bodyError, "") << c.answer;
    EXPECT_EQ(r.body, "IP:16") << c.answer;
  }
}

}  // namespace
}  // namespace vopa::platform
