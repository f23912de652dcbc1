// What a test counts on a generated page: occurrences of a text, and the commands of an SVG path.
#pragma once

#include <algorithm>
#include <regex>
#include <string>

namespace vopa::testsupport {

inline size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// How many of the first path of that class's commands are one of `commands` ("ML": its points,
// "M": its starts); -1 when the page has no such path.
inline int pathCommands(const std::string& page, const std::string& cls, const std::string& commands) {
  std::smatch m;
  if (!std::regex_search(page, m, std::regex("<path class=\"" + cls + "\" d=\"([^\"]*)\""))) return -1;
  const std::string d = m[1];
  return static_cast<int>(
      std::count_if(d.begin(), d.end(), [&](char c) { return commands.find(c) != std::string::npos; }));
}

}  // namespace vopa::testsupport
