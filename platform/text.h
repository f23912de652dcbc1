// Text helpers shared by every folder: the message formatter and small string utilities.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vopa {

// A failure is a text; empty means success. Functions that can fail return one beside their result.
using Error = std::string;

// Text form of the values that messages insert.
inline std::string toText(std::string_view s) { return std::string(s); }
inline std::string toText(const std::string& s) { return s; }
inline std::string toText(const char* s) { return s ? s : ""; }
template <typename T>
  requires std::is_integral_v<T>
std::string toText(T v) {
  return std::to_string(v);
}
// A duration as minutes and seconds, such as 2m0s (whole seconds; below a minute only seconds).
std::string toText(std::chrono::seconds d);
// A list as its entries in square brackets separated by single blanks: [a b].
std::string toText(const std::vector<std::string>& list);

// A figure with one decimal, as every message shows one: "12.0", "212.4".
std::string oneDecimal(double v);
// The same without a trailing ".0", for counts that are mostly whole: "3", "212.4".
std::string compactDecimal(double v);

// The four bytes of an IPv4 address in dotted decimal ("192.0.2.1": 1 to 3 digits a part, no
// leading zero, each at most 255); empty for anything else.
std::optional<std::array<uint8_t, 4>> parseIpv4(std::string_view text);

namespace detail {
std::string substitute(std::string_view format, const std::vector<std::string>& values);
}

// Fills "%s", "%d" and "%v" in order with the text forms of the values; "%%" is a percent sign.
template <typename... Args>
std::string format(std::string_view fmt, const Args&... args) {
  return detail::substitute(fmt, std::vector<std::string>{toText(args)...});
}

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

// The Unicode white space of a UTF-8 text removed from both ends; bytes that are not valid UTF-8
// are never removed.
std::string_view trimSpace(std::string_view s);

// Takes a byte stream one byte at a time and says when a whole character that is not white space
// has arrived (UTF-8; an invalid sequence counts as such a character).
class NonSpaceDetector {
 public:
  bool feed(char c);

 private:
  std::string pending_;
};

// Decodes the UTF-8 sequence at s[i] into cp; returns its length, or 0 when the bytes there are not
// valid UTF-8 (a stray or missing continuation, an overlong form, a surrogate, beyond U+10FFFF).
size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp);

// True when every byte belongs to a valid UTF-8 sequence.
bool isValidUtf8(std::string_view s);

// A text that came from outside (a server, a tool), made safe to show and to log: control
// characters (C0, DEL, C1) and bytes that are not valid UTF-8 are written as \xNN, a backslash as
// \\, so no terminal escape sequence can reach the console. Longer texts are cut after `limit`
// bytes of the input and end in "...". In the plain-ASCII form every byte outside printable ASCII,
// and the quotation mark and backslash, is written as \xNN: for a text shown between quotation
// marks where nothing but ASCII is expected (a host name).
enum class Visible { Unicode, PlainAscii };
std::string visibleText(std::string_view s, size_t limit = 300, Visible form = Visible::Unicode);

// visibleText's form of a text from outside that goes into a sentence a person reads: whole when
// it has at most `limit` bytes; a longer one ends before the first word that does not fit (at a
// space, or between two characters of a script written without spaces, such as Chinese), without
// the blank or comma before it, and with "…" after it. Only a first word longer than half the room
// is cut within itself, between two characters.
std::string visibleWords(std::string_view s, size_t limit);

// A diagnostic tool's line made safe for a terminal while it keeps its text: the C0 controls
// other than the tab and DEL are written as \xNN, and, in a text that is valid UTF-8, so are the
// two bytes of each C1 control, as visibleText writes them. Every other byte passes unchanged:
// a line in a Windows code page keeps its characters (no byte of theirs is a C0 control or DEL,
// while 0x80..0x9F may be part of one), and so does a backslash.
std::string controlsVisible(std::string_view s);

// "user:password@" removed from an address, so it can go into a message.
std::string withoutCredentials(std::string_view url);

}  // namespace vopa
