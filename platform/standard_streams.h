// The three standard streams the program is started with.
#pragma once

namespace vopa::platform {

// Makes sure standard input, output and error are open, so no file the program opens later is
// given one of their numbers: a run started with its output closed would otherwise write its
// console text into the first file it opens. POSIX: a missing one is opened on the null device
// (or, when even that cannot be opened, held by a read-only descriptor of the root folder, which
// takes no writes). Windows: nothing to do, because a file handle never takes the place of a
// standard handle. Call first thing, before anything opens a file.
void ensureStandardStreams();

}  // namespace vopa::platform
