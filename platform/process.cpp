#include "platform/process.h"

#include <cstdio>

namespace vopa::platform {

std::string exitStatusText(uint64_t code) {
  if (code < 65536) return "exit status " + std::to_string(code);
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(code));
  return std::string("exit status 0x") + hex;
}

// The C runtime splits a Windows command line at blanks and tabs outside double quotes; inside
// quotes, 2n backslashes before a quote stand for n backslashes (and the quote ends the quoted
// part), 2n+1 backslashes before a quote stand for n backslashes and a literal quote, and
// backslashes anywhere else stand for themselves. So an argument without blanks, tabs, line
// breaks or quotes passes as it is, and any other is put in quotes with the backslashes in front
// of a quote (or of the closing quote) doubled and each quote escaped.
//
// Worked cases (argument  ->  as written on the command line):
//   hello            ->  hello
//   (empty)          ->  ""
//   a b              ->  "a b"
//   a"b              ->  "a\"b"
//   a\b              ->  a\b
//   a\"b             ->  "a\\\"b"
//   a b\             ->  "a b\\"
//   C:\x y\z         ->  "C:\x y\z"
//   "                ->  "\""
//   a\\ b\\          ->  "a\\ b\\\\"
//   tab<TAB>in       ->  "tab<TAB>in"
std::string quoteWindowsArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

namespace detail {

ProgramEnd lookupEnd(std::string_view name, const Error& lookupError) {
  return lookupError == relativeProgramError(name) ? ProgramEnd::kRefused : ProgramEnd::kNotFound;
}

Error relativeProgramError(std::string_view name) {
  return "exec: \"" + std::string(name) +
         "\": cannot run executable found relative to current directory";
}

Error programNotFoundError(std::string_view name, std::string_view pathVariable) {
  return "exec: \"" + std::string(name) + "\": executable file not found in " +
         std::string(pathVariable);
}

Error killedAfterError(std::chrono::milliseconds limit) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  return "killed: it had not ended after " +
         (seconds.count() > 0 ? toText(seconds) : std::to_string(limit.count()) + "ms");
}

}  // namespace detail

}  // namespace vopa::platform
