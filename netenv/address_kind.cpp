#include "netenv/address_kind.h"

#include <algorithm>
#include <charconv>

namespace vopa::netenv {

namespace {

bool dottedQuad(const std::string& text, unsigned (&b)[4]) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (int i = 0; i < 4; ++i) {
    auto [next, problem] = std::from_chars(p, end, b[i]);
    if (problem != std::errc() || next == p || b[i] > 255 || next - p > 3) return false;
    p = next;
    if (i < 3) {
      if (p == end || *p != '.') return false;
      ++p;
    }
  }
  return p == end;
}

}  // namespace

const char* addressKind(const std::string& address, const std::vector<std::string>& own) {
  if (address.empty()) return "none";
  unsigned b[4];
  if (!dottedQuad(address, b)) return "not an address";
  if (std::find(own.begin(), own.end(), address) != own.end()) return "own interface";
  if (b[0] == 127) return "loopback";
  if (b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168)) {
    return "private";
  }
  if (b[0] == 100 && (b[1] & 0xc0) == 64) return "shared";
  if (b[0] == 169 && b[1] == 254) return "link-local";
  return "public";
}

}  // namespace vopa::netenv
