/*
 * Splits the process's own UTF-16 command line, using argv only when that split fails.
 */
#include "platform/arguments.h"
#include "platform/win32.h"

namespace vopa::platform {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) {
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
  }
  for (int i = 1; i < count; ++i) out.push_back(toUtf8(wide[i]));
  // One block holds the pointers and their strings, so it is freed once, after the conversions.
  LocalFree(wide);
  return out;
}

}  // namespace vopa::platform
