#include "server/descriptor_checks.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

namespace vopa::server {
namespace {

// A world of stand-ins that notes what it was asked: the gateway 192.168.1.1 answers as told,
// names in `resolving` resolve, and hosts in `accepting` accept connections.
struct FakeWorld {
  std::string gateway = "192.168.1.1";
  bool onLink = false;  // the default route has no gateway address
  std::optional<bool> gatewayAnswers = true;
  std::set<std::string> resolving, accepting;
  std::mutex mutex;
  std::set<std::string> asked;

  void note(const std::string& what) {
    std::lock_guard lock(mutex);
    asked.insert(what);
  }
  CheckWorld world() {
    CheckWorld w;
    w.gateway = [this] {
      note("gateway");
      return platform::Gateway{gateway, onLink, {}};
    };
    w.echoAnswered = [this](const std::string& address, std::chrono::milliseconds) {
      note("echo " + address);
      return gatewayAnswers;
    };
    w.resolves = [this](const std::string& name) {
      note("resolve " + name);
      return resolving.count(name) > 0;
    };
    w.accepts = [this](const std::string& host, uint16_t port, std::chrono::milliseconds) {
      note("connect " + host + ":" + std::to_string(port));
      return accepting.count(host) > 0;
    };
    return w;
  }
};

constexpr const char* kUrl = "http://cdn.example/argument.ini";

ServerRecord failedWith(FetchErrorKind kind, long status = 0) {
  return {{}, 0, "HTTP GET 請求失敗", kind, status};
}

TEST(DescriptorChecks, EachFailureAsksWhatCanExplainIt) {
  const std::string other = std::string("resolve ") + kOtherName;
  struct Case {
    const char* name;
    std::string proxy;
    ServerRecord failed;
    std::set<std::string> resolving, accepting;
    std::set<std::string> asked;
  };
  const Case cases[] = {
      {"direct: the router and both names",
       "",
       failedWith(FetchErrorKind::NameNotResolved),
       {kOtherName},
       {},
       {"gateway", "echo 192.168.1.1", "resolve cdn.example", other}},
      {"a proxy on this computer that does not answer: nothing beyond it",
       "http://user:secret@127.0.0.1:3128",
       failedWith(FetchErrorKind::Refused),
       {},
       {},
       {"connect 127.0.0.1:3128"}},
      {"a proxy elsewhere that does not answer: the router too",
       "http://10.0.0.9:8080",
       failedWith(FetchErrorKind::TimedOut),
       {},
       {},
       {"connect 10.0.0.9:8080", "gateway", "echo 192.168.1.1"}},
      {"a proxy on this computer that answers: the router, never a name",
       "http://127.0.0.1:3128",
       failedWith(FetchErrorKind::TimedOut),
       {},
       {"127.0.0.1"},
       {"connect 127.0.0.1:3128", "gateway", "echo 192.168.1.1"}},
      {"an answer with an error status: nothing",
       "",
       failedWith(FetchErrorKind::HttpError, 503),
       {},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld fake;
    fake.resolving = c.resolving;
    fake.accepting = c.accepting;
    int waited = 0;
    DescriptorChecks k =
        checkDescriptorFailure(kUrl, c.proxy, c.failed, [&] { ++waited; }, fake.world());
    EXPECT_EQ(waited, 1);
    EXPECT_EQ(fake.asked, c.asked);
    EXPECT_EQ(k.fetchErrorKind, c.failed.kind);
    EXPECT_EQ(k.httpStatus, c.failed.status);
    EXPECT_EQ(k.host, "cdn.example");
    EXPECT_EQ(k.proxy.find("secret"), std::string::npos) << k.proxy;
    // Whether a login was set is kept, never the login itself.
    EXPECT_EQ(k.proxyCredentials, c.proxy.find('@') != std::string::npos);
  }
}

TEST(DescriptorChecks, ResultsSayWhatAnswered) {
  FakeWorld fake;
  fake.resolving = {kOtherName};
  DescriptorChecks direct = checkDescriptorFailure(
      kUrl, "", failedWith(FetchErrorKind::NameNotResolved), [] {}, fake.world());
  EXPECT_EQ(direct.gateway, "192.168.1.1");
  EXPECT_EQ(direct.gatewayAnswered, true);
  EXPECT_EQ(direct.hostResolved, false);
  EXPECT_EQ(direct.otherName, kOtherName);
  EXPECT_EQ(direct.otherNameResolved, true);
  EXPECT_FALSE(direct.proxyAnswered.has_value());

  FakeWorld noRoute;
  noRoute.gateway = "";
  DescriptorChecks offline = checkDescriptorFailure(
      kUrl, "", failedWith(FetchErrorKind::NameNotResolved), [] {}, noRoute.world());
  EXPECT_EQ(offline.gateway, "");
  EXPECT_EQ(offline.gatewayAnswered, false);
  EXPECT_EQ(noRoute.asked.count("echo "), 0u);

  // A default route without a gateway (PPPoE, a VPN) is a route: there is no router to ask, and
  // the computer is not offline for want of one.
  FakeWorld pointToPoint;
  pointToPoint.gateway = "";
  pointToPoint.onLink = true;
  DescriptorChecks onLink = checkDescriptorFailure(
      kUrl, "", failedWith(FetchErrorKind::NameNotResolved), [] {}, pointToPoint.world());
  EXPECT_TRUE(onLink.defaultRouteOnLink);
  EXPECT_EQ(onLink.gateway, "");
  EXPECT_FALSE(onLink.gatewayAnswered.has_value());
  EXPECT_EQ(onLink.hostResolved, false);

  FakeWorld cannotEcho;
  cannotEcho.gatewayAnswers = std::nullopt;
  DescriptorChecks unknown = checkDescriptorFailure(
      kUrl, "http://10.0.0.9:8080", failedWith(FetchErrorKind::TimedOut), [] {},
      cannotEcho.world());
  EXPECT_EQ(unknown.proxyAnswered, false);
  EXPECT_FALSE(unknown.gatewayAnswered.has_value());  // the computer could not send an echo
  EXPECT_FALSE(unknown.hostResolved.has_value());     // through a proxy no name is resolved here
}

}  // namespace
}  // namespace vopa::server
