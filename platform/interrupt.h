// Console interrupts (Ctrl+C and Ctrl+Break; on POSIX SIGINT and SIGQUIT).
#pragma once

#include <functional>

namespace vopa::platform {

// From now on an interrupt no longer ends the process: it calls onInterrupt, on a thread of its
// own. Closing the console, logging off, shutting down (SIGHUP, SIGTERM) keep their default.
// Called once per process; the handler stays in force until the process ends.
void takeOverInterrupts(std::function<void()> onInterrupt);

}  // namespace vopa::platform
