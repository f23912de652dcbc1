#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdint>

namespace vopa {

std::string toText(std::chrono::seconds d) {
  // The magnitude is taken in unsigned arithmetic: the most negative count has no positive
  // counterpart of its own type.
  auto count = d.count();
  std::string out = count < 0 ? "-" : "";
  uint64_t total = count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  auto hours = total / 3600, minutes = total / 60 % 60, seconds = total % 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  return out + std::to_string(seconds) + "s";
}

std::string toText(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ' ';
    out += list[i];
  }
  return out + "]";
}

namespace detail {
std::string substitute(std::string_view format, const std::vector<std::string>& values) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      char verb = format[i + 1];
      if (verb == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (verb == 's' || verb == 'd' || verb == 'v') {
        out += next < values.size() ? values[next] : "%!" + std::string(1, verb) + "(MISSING)";
        ++next;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}
}  // namespace detail

std::string oneDecimal(double v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string compactDecimal(double v) {
  std::string s = oneDecimal(v);
  if (endsWith(s, ".0")) s.resize(s.size() - 2);
  return s;
}

std::optional<std::array<uint8_t, 4>> parseIpv4(std::string_view text) {
  std::array<uint8_t, 4> bytes{};
  size_t i = 0;
  for (size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    size_t start = i;
    unsigned value = 0;
    while (i < text.size() && i - start < 3 && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i++] - '0');
    }
    // A leading zero reads as octal to some resolvers: such a text is no address here.
    if (i == start || value > 255 || (i - start > 1 && text[start] == '0')) return std::nullopt;
    bytes[part] = static_cast<uint8_t>(value);
  }
  if (i != text.size()) return std::nullopt;
  return bytes;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t len;
  if (b < 0x80) {
    cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    len = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

namespace {

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}
}  // namespace

std::string_view trimSpace(std::string_view s) {
  // Leading: decode forwards.
  size_t start = 0;
  while (start < s.size()) {
    char32_t cp;
    size_t len = decodeUtf8(s, start, cp);
    if (len == 0 || !isUnicodeSpace(cp)) break;
    start += len;
  }
  // Trailing: find the start of the last sequence by stepping over continuation bytes.
  size_t end = s.size();
  while (end > start) {
    size_t lead = end - 1;
    while (lead > start && end - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80)
      --lead;
    char32_t cp;
    size_t len = decodeUtf8(s, lead, cp);
    if (len == 0 || lead + len != end || !isUnicodeSpace(cp)) break;
    end = lead;
  }
  return s.substr(start, end - start);
}

bool NonSpaceDetector::feed(char c) {
  pending_ += c;
  auto lead = static_cast<unsigned char>(pending_[0]);
  size_t want = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
  if (pending_.size() < want) return false;
  bool nonSpace = !trimSpace(pending_).empty();
  pending_.clear();
  return nonSpace;
}

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = decodeUtf8(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

namespace {
void escapeByte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}
}  // namespace

std::string visibleText(std::string_view s, size_t limit, Visible form) {
  bool cut = s.size() > limit;
  if (cut) s = s.substr(0, limit);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (form == Visible::PlainAscii) {
      if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\') {
        out += static_cast<char>(b);
      } else {
        escapeByte(out, b);
      }
      ++i;
      continue;
    }
    char32_t cp;
    size_t len = decodeUtf8(s, i, cp);
    if (len == 0) {
      escapeByte(out, static_cast<unsigned char>(s[i++]));
      continue;
    }
    if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0)) {
      // C1 controls are two bytes in UTF-8; each byte is shown.
      for (size_t k = 0; k < len; ++k) escapeByte(out, static_cast<unsigned char>(s[i + k]));
    } else if (cp == '\\') {
      out += "\\\\";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  if (cut) out += "...";
  return out;
}

namespace {

// A character of a script written without spaces between its words (Chinese, Japanese, Korean,
// their punctuation and full-width forms): a sentence may end before or after any of them.
bool isWrittenWithoutSpaces(char32_t c) {
  return (c >= 0x2e80 && c <= 0x9fff) || (c >= 0xac00 && c <= 0xd7af) ||
         (c >= 0xf900 && c <= 0xfaff) || (c >= 0xff00 && c <= 0xffef) || c >= 0x20000;
}

}  // namespace

std::string visibleWords(std::string_view s, size_t limit) {
  if (s.size() <= limit) return visibleText(s, limit);
  // The last place at or before the limit where a word ends, and the last character boundary.
  size_t wordEnd = 0, charEnd = 0;
  bool afterUnspaced = false;
  for (size_t i = 0; i <= limit && i < s.size();) {
    char32_t cp = 0;
    size_t len = decodeUtf8(s, i, cp);
    if (len == 0) {  // an invalid byte is a character of its own
      len = 1;
      cp = 0xfffd;
    }
    bool unspaced = isWrittenWithoutSpaces(cp);
    if (i > 0 && (isUnicodeSpace(cp) || unspaced || afterUnspaced)) wordEnd = i;
    charEnd = i;
    afterUnspaced = unspaced;
    i += len;
  }
  size_t end = wordEnd >= limit / 2 ? wordEnd : charEnd;
  std::string_view kept = s.substr(0, end);
  while (!kept.empty() && std::string_view(" \t,;:").find(kept.back()) != std::string_view::npos) {
    kept.remove_suffix(1);
  }
  return visibleText(kept, kept.size()) + "…";
}

std::string controlsVisible(std::string_view s) {
  const bool utf8 = isValidUtf8(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    if ((b < 0x20 && b != '\t') || b == 0x7f) {
      escapeByte(out, b);
    } else if (utf8 && b == 0xc2 && next >= 0x80 && next < 0xa0) {
      escapeByte(out, b);
      escapeByte(out, next);
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string withoutCredentials(std::string_view url) {
  // A scheme is letters, digits, '+', '-' and '.' after a first letter: in "user:pa://ss@host"
  // the "://" belongs to the password. Without a scheme the text is an address as a proxy
  // setting gives it, which has no path, so its user name and password run to its last '@'.
  auto sep = url.find("://");
  bool hasScheme = sep != std::string_view::npos && sep > 0 &&
                   std::isalpha(static_cast<unsigned char>(url[0])) &&
                   std::all_of(url.begin(), url.begin() + static_cast<long>(sep), [](unsigned char c) {
                     return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                   });
  size_t from = hasScheme ? sep + 3 : 0;
  auto end = hasScheme ? url.find_first_of("/?#", from) : std::string_view::npos;
  auto authority = url.substr(from, end == std::string_view::npos ? url.npos : end - from);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, from)) + std::string(url.substr(from + at + 1));
}

}  // namespace vopa
