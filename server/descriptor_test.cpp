#include "server/descriptor.h"

#include <gtest/gtest.h>

#include <limits>

#include "runlog/runlog.h"

namespace vopa::server {
namespace {

constexpr const char* kMarker = "IP:16:";

TEST(ParseServerRecord, Table) {
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string body, host;
    int64_t port;
    std::string error;
  } cases[] = {
      {"a=1 IP:16:10.20.30.40:5000 IP:17:10.0.0.1:6000", "10.20.30.40", 5000, ""},
      // Records one per line, also with Windows line endings, end at the line break.
      {"IP:16:10.20.30.40:5000\nIP:17:10.0.0.1:6000", "10.20.30.40", 5000, ""},
      {"x\r\nIP:16:10.20.30.40:5000\r\n", "10.20.30.40", 5000, ""},
      {"IP:16:10.20.30.40:5000\tIP:17:1.2.3.4:1", "10.20.30.40", 5000, ""},
      {"IP:16:10.20.30.40", "", 0, "伺服器列表數據解析失敗"},
      {"IP:16:10.20.30.40:", "10.20.30.40", 0, ""},
      {"IP:16:10.20.30.40:5000:9", "10.20.30.40", 5000, ""},
      {"<html>404 Not Found</html>", "", 0, "未能找到獲取伺服器信息"},
      {"ip:16:10.20.30.40:5000", "", 0, "未能找到獲取伺服器信息"},
      {"IP:16:first:1 IP:16:second:2", "first", 1, ""},
      {"IP:16::5000", "", 5000, ""},
      {"IP:16:h:+42", "h", 42, ""},
      {"IP:16:h:-42", "h", -42, ""},
      {"IP:16:h:+", "h", 0, ""},
      {"IP:16:h:50x0", "h", 0, ""},
      {"IP:16:h:99999999999999999999", "h", kMax, ""},
      {"IP:16:h:-99999999999999999999", "h", kMin, ""},
      {"IP:16:h:-9223372036854775808", "h", kMin, ""},
      {"IP:16:h:9223372036854775807", "h", kMax, ""},
  };
  for (const auto& c : cases) {
    ServerRecord r = parseServerRecord(c.body, kMarker);
    EXPECT_EQ(r.error, c.error) << c.body;
    EXPECT_EQ(r.host, c.host) << c.body;
    EXPECT_EQ(r.port, c.port) << c.body;
  }
}

// What a port that is no port was: the number alone reads 0 for several of them.
TEST(ParseServerRecord, KeepsThePortAsWritten) {
  struct Case {
    std::string body;
    int64_t port;
    std::string written;
  } cases[] = {
      {"IP:16:h:64717\r\n", 64717, "64717"},
      {"IP:16:h:99999", 99999, "99999"},
      {"IP:16:h:-1\n", -1, "-1"},
      {"IP:16:h:64717abc:9", 0, "64717abc"},
      {"IP:16:h:64717abc IP:17:h:1", 0, "64717abc"},
      {"IP:16:h:\t64717", 0, "\t64717"},
      {"IP:16:h: 64717\r\nnext", 0, " 64717"},
      {"IP:16:h:", 0, ""},
      {"IP:16:h:" + std::string(100, '7'), std::numeric_limits<int64_t>::max(),
       std::string(kPortTextLimit, '7')},
  };
  for (const auto& c : cases) {
    ServerRecord r = parseServerRecord(c.body, kMarker);
    EXPECT_EQ(r.port, c.port) << c.body;
    EXPECT_EQ(r.portText, c.written) << c.body;
  }
}

class GetDomainAndPort : public ::testing::Test {
 protected:
  void SetUp() override {
    runlog::setPauseLength(std::chrono::milliseconds(0));
    runlog::setConsole([this](std::string_view s) {
      console += s;
      return true;
    });
  }
  void TearDown() override {
    runlog::setConsole(nullptr);
    runlog::setPauseLength(std::chrono::milliseconds(10000));
  }
  std::string console;
};

TEST_F(GetDomainAndPort, ReportsEachFailureWithItsText) {
  struct Case {
    platform::HttpResult response;
    std::string error;
  } cases[] = {
      {{"", "Get \"http://x/\": no such host", ""}, "HTTP GET 請求失敗: Get \"http://x/\": no such host"},
      {{"IP:16:", "", "unexpected EOF"}, "讀取 HTTP 響應內容失敗: unexpected EOF"},
      {{"nothing", "", ""}, "未能找到獲取伺服器信息"},
      {{"IP:16:host", "", ""}, "伺服器列表數據解析失敗"},
      // An error page that holds a record is no descriptor; one without keeps its old entry.
      {{"IP:16:game.example:64717", "", "", 404},
       "HTTP GET 請求失敗: Get \"http://x/\": the server answered with HTTP status 404"},
      {{"<html>Not Found</html>", "", "", 404}, "未能找到獲取伺服器信息"},
      {{"IP:16:game.example:64717", "", "", 503},
       "HTTP GET 請求失敗: Get \"http://x/\": the server answered with HTTP status 503"},
  };
  for (const auto& c : cases) {
    console.clear();
    ServerRecord r = getDomainAndPort("http://x/", kMarker, [&](const std::string&) { return c.response; });
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.host, "");
    EXPECT_EQ(r.port, 0);
    // One entry, Chinese only, the same text as the error.
    EXPECT_EQ(console.substr(20), c.error + "\n") << console;
  }
}

TEST(FetchErrorKind, ReadsTheResponse) {
  using platform::HttpFailure;
  const struct {
    platform::HttpResult response;
    FetchErrorKind kind;
  } cases[] = {
      {{"", "no such host", "", 0, HttpFailure::NameNotResolved}, FetchErrorKind::NameNotResolved},
      {{"", "refused", "", 0, HttpFailure::Refused}, FetchErrorKind::Refused},
      {{"", "time limit", "", 0, HttpFailure::TimedOut}, FetchErrorKind::TimedOut},
      {{"", "empty reply", "", 0, HttpFailure::Closed}, FetchErrorKind::Closed},
      {{"", "invalid address", "", 0, HttpFailure::Other}, FetchErrorKind::Other},
      {{"IP:16:a:1", "", "", 503, HttpFailure::None}, FetchErrorKind::HttpError},
      {{"<html>", "", "", 404, HttpFailure::None}, FetchErrorKind::HttpError},
      {{"nothing", "", "", 200, HttpFailure::None}, FetchErrorKind::Unusable},
      {{"IP:16:", "", "cut off", 200, HttpFailure::None}, FetchErrorKind::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fetchErrorKind(c.response), c.kind) << c.response.error << c.response.status;
  }
}

TEST_F(GetDomainAndPort, PausesOnceWithTheFailedRecord) {
  std::vector<ServerRecord> paused;
  ServerRecord r = getDomainAndPort(
      "http://x/", kMarker,
      [](const std::string&) {
        return platform::HttpResult{"", "refused", "", 0, platform::HttpFailure::Refused};
      },
      [&](const ServerRecord& failed) { paused.push_back(failed); });
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0].error, r.error);
  EXPECT_EQ(r.kind, FetchErrorKind::Refused);
  EXPECT_EQ(r.status, 0);
}

TEST_F(GetDomainAndPort, ReturnsHostAndPort) {
  ServerRecord r = getDomainAndPort("http://x/", kMarker, [](const std::string&) {
    return platform::HttpResult{"a=1 IP:16:game.example:64717", "", ""};
  });
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.host, "game.example");
  EXPECT_EQ(r.port, 64717);
  EXPECT_EQ(console, "");
}

}  // namespace
}  // namespace vopa::server
