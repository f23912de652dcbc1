// Child processes: finding a program the way the system's shell would, and running it to its end
// with its standard output and standard error collected into one buffer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace vopa::platform {

// A program by its bare name (as a user types it at the prompt) and its arguments, one per
// element; no argument is ever split or joined.
struct Command {
  std::string program;
  std::vector<std::string> args;
};

// Finds a program as the shell would and returns its path.
//
// Windows: every folder of PATH in order (empty entries skipped, quotes removed), each with the
// extensions of PATHEXT (".com;.exe;.bat;.cmd" when PATHEXT is empty). Unless the variable
// NoDefaultCurrentDirectoryInExePath is present, the current folder is looked at first.
// POSIX: every folder of PATH in order, an empty entry meaning the current folder.
//
// A program that the current folder or a relative PATH entry supplies is refused with
// `exec: "NAME": cannot run executable found relative to current directory`; on Windows a
// program in the current folder is only run when PATH yields that very same file from an
// absolute folder. Nothing found gives `exec: "NAME": executable file not found in %PATH%`
// (`in $PATH` on POSIX). A name that holds a path separator is taken as the path itself.
std::pair<std::string, Error> findProgram(const std::string& name);

// How a run of a program ended.
enum class ProgramEnd {
  kExited,         // it ran to its end; see exitStatus
  kSignaled,       // POSIX: a signal ended it
  kNotFound,       // the lookup found no such program
  kRefused,        // not started: only the current folder or a relative PATH entry supplies it,
                   // or an argument cannot be passed to it safely
  kKilled,         // still running at the limit, so it was killed
  kFailedToStart,  // found, but the system could not start it
  kFailed,         // started, but collecting its output or waiting for its end failed
};

struct ProgramResult {
  std::string output;  // what the child wrote to standard output and standard error, in order
  Error error;         // empty when it started and ended with exit status 0
  ProgramEnd end = ProgramEnd::kFailedToStart;
  std::optional<int64_t> exitStatus;  // when it exited (end is kExited)

  // A run that never got going: no output, no exit status.
  static ProgramResult notRun(Error error, ProgramEnd end = ProgramEnd::kFailedToStart) {
    ProgramResult result;
    result.error = std::move(error);
    result.end = end;
    return result;
  }
};

// Runs the command to its end in the current folder with the process's environment: standard
// input is the null device, standard output and standard error share one pipe that reaches only
// this child. The child gets no creation flags of its own, so it shares the console and the
// process group and receives the console's interrupts as well.
//
// The error is the lookup's, a failure to start, "exit status N" for a non-zero exit, or, when
// the child has not ended within `limit`, a text saying it was killed. The output gathered so
// far is returned in every case.
ProgramResult runProgram(const Command& command, std::chrono::milliseconds limit);

// "exit status N": the code in decimal below 65536, otherwise "0x" and lowercase hexadecimal.
std::string exitStatusText(uint64_t code);

// One argument quoted so that the C runtime's command-line parser on Windows gives it back
// unchanged (used to build the command line of a Windows child).
std::string quoteWindowsArgument(std::string_view arg);

namespace detail {
// What a failed lookup of the program means for its run: refused or not found.
ProgramEnd lookupEnd(std::string_view name, const Error& lookupError);
// The error texts both systems share.
Error relativeProgramError(std::string_view name);
Error programNotFoundError(std::string_view name, std::string_view pathVariable);
Error killedAfterError(std::chrono::milliseconds limit);
}  // namespace detail

}  // namespace vopa::platform
