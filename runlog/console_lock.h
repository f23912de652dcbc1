// Shared by the run log and the status line, which paint the same console under one lock: never
// included outside runlog/.
#pragma once

#include <mutex>
#include <string_view>

namespace vopa::runlog::detail {

// Held around every write to the console and the run log file.
std::mutex& logLock();
// Writes to the console (standard output, or the tests' stand-in); the lock must be held.
bool toConsole(std::string_view bytes);

// With the lock held: the status line steps out of the way of console text, then comes back.
void eraseStatus();
void drawStatus();

}  // namespace vopa::runlog::detail
