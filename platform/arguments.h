// The program's command-line arguments as UTF-8 texts.
#pragma once

#include <string>
#include <vector>

namespace vopa::platform {

// The arguments after the program's name. POSIX: argv as given. Windows: the command line as
// UTF-16 split by the C runtime's rules and converted, so names in any script survive (argv
// holds them in the system's code page, which loses what it cannot represent).
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace vopa::platform
