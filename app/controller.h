// The run: the fixed sequence of phases from the work folder to the exit prompt.
#pragma once

namespace vopa::app {

// Performs one whole run and returns the exit status.
int run();

}  // namespace vopa::app
