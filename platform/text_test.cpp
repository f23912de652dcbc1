#include "platform/text.h"

#include <gtest/gtest.h>

#include <limits>

namespace vopa {
namespace {

TEST(Format, FillsPlaceholdersInOrder) {
  EXPECT_EQ(format("%s:%d %v 100%%", "10.0.0.1", 5000, Error("boom")), "10.0.0.1:5000 boom 100%");
  EXPECT_EQ(format("%s", std::chrono::seconds(120)), "2m0s");
  EXPECT_EQ(format("%s", std::chrono::seconds(59)), "59s");
  EXPECT_EQ(format("%s", std::vector<std::string>{"a:1", "b:2"}), "[a:1 b:2]");
  EXPECT_EQ(format("%s", std::vector<std::string>{}), "[]");
}

TEST(Format, ExtremeDurationsAndIntegers) {
  using std::chrono::seconds;
  constexpr auto kMin = std::numeric_limits<int64_t>::min();
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(format("%s", seconds(kMin)), "-2562047788015215h30m8s");
  EXPECT_EQ(format("%s", seconds(kMax)), "2562047788015215h30m7s");
  EXPECT_EQ(format("%s", seconds(-61)), "-1m1s");
  EXPECT_EQ(format("%s", seconds(0)), "0s");
  EXPECT_EQ(format("%d %d", kMin, kMax), "-9223372036854775808 9223372036854775807");
}

TEST(TrimSpace, RemovesUnicodeWhiteSpaceButNeverInvalidBytes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" \t\r\n abc \v\f", "abc"},
      {"\u3000\u00a0x\u2000\u200a\u2028\u2029\u202f\u205f\u1680\u0085", "x"},
      {"\xff  ", "\xff"},         // invalid byte kept, the blanks after it go
      {" \xe3\x80", "\xe3\x80"},  // a cut-off U+3000 is not white space
      {"a b", "a b"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
}

TEST(WithoutCredentials, DropsUserAndPasswordWhateverTheyHold) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"http://user:secret@proxy:8080/x", "http://proxy:8080/x"},
      {"http://proxy:8080", "http://proxy:8080"},
      {"user:pw@proxy:3128", "proxy:3128"},
      {"alice:Pa://55word@127.0.0.1:8080", "127.0.0.1:8080"},  // no scheme: "://" is password
      {"alice:p@ss/w?rd#@127.0.0.1:8080", "127.0.0.1:8080"},
      {"HTTP://a:b@c@host:1/p", "HTTP://host:1/p"},  // the last '@' of the authority counts
      {"http://host/mail@example", "http://host/mail@example"},  // '@' in the path is no userinfo
      {"socks5h://u:p@h:1080", "socks5h://h:1080"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutCredentials(c.in), c.out) << c.in;
}

TEST(VisibleText, ShowsControlsAndInvalidBytesAsEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"a\\b", "a\\\\b"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xc2\x9b", "\\xc2\\x9b"},  // C1 CSI
      {"伺服器\r\n", "伺服器\\x0d\\x0a"},
  };
  for (const auto& c : cases) EXPECT_EQ(visibleText(c.in), c.out) << c.in;
  EXPECT_EQ(visibleText(std::string(1000, 'a'), 10), "aaaaaaaaaa...");
  // The plain-ASCII form leaves nothing but printable ASCII, quotes and backslashes escaped.
  EXPECT_EQ(visibleText("-x\n伺\"\\ok", 300, Visible::PlainAscii),
            "-x\\x0a\\xe4\\xbc\\xba\\x22\\x5cok");
  EXPECT_TRUE(isValidUtf8("伺服器 ok"));
  EXPECT_FALSE(isValidUtf8("\xa6\xf8"));
}

// A text for a sentence is whole when it fits, else it ends before the first word that does not
// fit, never within one: at a blank, or between two Chinese characters.
TEST(VisibleWords, EndsAtAWordWithAnEllipsis) {
  const std::string error =
      "Get \"http://cdn.qvgame.invalid/argument.ini\": Failed to connect to 127.0.0.1 port 55701 "
      "after 0 ms: Couldn't connect to server";
  struct Case {
    std::string in;
    size_t limit;
    std::string out;
  } cases[] = {
      {error, error.size(), error},
      {error, 300, error},
      // "after 0 m" fits 97 bytes; the word "ms:" does not.
      {error, 97, "Get \"http://cdn.qvgame.invalid/argument.ini\": Failed to connect to "
                  "127.0.0.1 port 55701 after 0…"},
      // The colon after the last word that fits goes.
      {error, 100, "Get \"http://cdn.qvgame.invalid/argument.ini\": Failed to connect to "
                   "127.0.0.1 port 55701 after 0 ms…"},
      // A word that ends exactly at the limit is kept; a comma after the last word goes.
      {"one two three", 7, "one two…"},
      {"one two, three", 8, "one two…"},
      {"代理伺服器沒有回應", 10, "代理伺…"},  // three characters of three bytes each
      {"HTTP GET 請求失敗: timeout", 18, "HTTP GET 請求失…"},
      // A first word longer than half the room is cut between two characters, never within one.
      {"https://example.com/" + std::string(50, 'a') + " x", 30,
       "https://example.com/aaaaaaaaaa…"},
      {"伺服器伺服器", 8, "伺服…"},
      // What it keeps is shown as visibleText shows it.
      {"bad\x1b[31m byte here", 12, "bad\\x1b[31m…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(visibleWords(c.in, c.limit), c.out);
  }
}

// A tool's line keeps its text, its tabs and its code page's bytes; only what a terminal would
// act on is shown as \xNN.
TEST(ControlsVisible, EscapesTerminalControlsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\x1b[31mRequest timed out.\x1b[0m", "\\x1b[31mRequest timed out.\\x1b[0m"},
      {std::string("a\0b\x07\x7f", 5), "a\\x00b\\x07\\x7f"},
      {"Server:\t\t127.0.0.53", "Server:\t\t127.0.0.53"},
      {"C:\\Windows 要求等候逾時。", "C:\\Windows 要求等候逾時。"},
      {"\xc2\x9b" "31m \xc2\x85", "\\xc2\\x9b31m \\xc2\\x85"},  // C1 CSI and NEL
      {"\xc2\xa0\xe2\x80\x9b", "\xc2\xa0\xe2\x80\x9b"},         // U+00A0, U+201B
      // Code page 936 and 950 bytes: 0xC2 0x9B is a character there, a C0 byte never is.
      {"\xc2\x9b\xbf\xf2\x1b[2J", "\xc2\x9b\xbf\xf2\\x1b[2J"},
      {"\xadn\xa8" "D\xb5\xa5", "\xadn\xa8" "D\xb5\xa5"},
  };
  for (const auto& c : cases) EXPECT_EQ(controlsVisible(c.in), c.out) << c.in;
}

TEST(Decimals, OneDecimalAndCompactForm) {
  EXPECT_EQ(oneDecimal(12), "12.0");
  EXPECT_EQ(oneDecimal(212.44), "212.4");
  EXPECT_EQ(compactDecimal(12), "12");
  EXPECT_EQ(compactDecimal(0.04), "0");
  EXPECT_EQ(compactDecimal(99.96), "100");
}

TEST(ParseIpv4, DottedDecimalOnly) {
  struct Case {
    const char* text;
    std::optional<std::array<uint8_t, 4>> bytes;
  } cases[] = {
      {"192.0.2.1", std::array<uint8_t, 4>{192, 0, 2, 1}},
      {"0.0.0.0", std::array<uint8_t, 4>{0, 0, 0, 0}},
      {"255.255.255.255", std::array<uint8_t, 4>{255, 255, 255, 255}},
      {"256.0.0.1", std::nullopt},
      {"010.0.0.1", std::nullopt},  // octal to some resolvers
      {"1.2.3", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1..2.3", std::nullopt},
      {"1234.1.1.1", std::nullopt},
      {"::ffff:1.2.3.4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIpv4(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace vopa
