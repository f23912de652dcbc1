// Facts about the system the run happens on, for the run's summary, and whether standard output
// is a terminal a person watches.
#pragma once

#include <string>

namespace vopa::platform {

// The system this program is built for, for words that name that system's own tools and rights.
enum class System { Windows, Posix };
#ifdef _WIN32
inline constexpr System kSystem = System::Windows;
#else
inline constexpr System kSystem = System::Posix;
#endif

// The operating system's name and version, for example "Windows 10.0.19045" or
// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0".
std::string operatingSystem();

// The local date and time with the UTC offset, as 2026-12-14T09:07:02+08:00.
std::string localTimeWithOffset();
// The local time's offset from UTC now, in minutes east (480 for UTC+8).
int utcOffsetMinutes();

// True when standard output is a console window (Windows) or a terminal (POSIX), so that text
// rewritten in place is seen by a person rather than stored in a file.
bool standardOutputIsTerminal();

}  // namespace vopa::platform
