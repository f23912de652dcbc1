/*
 * Copies argv from index 1, so an argc below 2 yields an empty list.
 */
#include "platform/arguments.h"

namespace vopa::platform {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

}  // namespace vopa::platform
