#include <gtest/gtest.h>

#include "platform/http.h"
#include "tests/support/fake_tool.h"

namespace vopa::platform {
namespace {

// Only on POSIX: Windows environment names ignore case, so HTTP_PROXY and http_proxy are one.
TEST(ProxySettings, UpperCaseNamesFirstThenLowerCase) {
  using testsupport::ScopedEnvironment;
  ScopedEnvironment a("HTTP_PROXY", "upper:1"), b("http_proxy", "lower:2"), c("NO_PROXY", std::nullopt),
      d("no_proxy", "skip.example"), e("HTTPS_PROXY", std::nullopt), f("https_proxy", "s:3");
  ProxySettings s = ProxySettings::fromEnvironment();
  EXPECT_EQ(s.httpProxy, "upper:1");
  EXPECT_EQ(s.noProxy, "skip.example");
  EXPECT_EQ(s.httpsProxy, "s:3");
  {
    ScopedEnvironment empty("HTTP_PROXY", "");
    EXPECT_EQ(ProxySettings::fromEnvironment().httpProxy, "lower:2");
  }
}

}  // namespace
}  // namespace vopa::platform
