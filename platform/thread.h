// Starting a thread without an exception: the system may refuse one (too many threads, no
// memory), and that refusal is a failure value like every other.
#pragma once

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/text.h"

namespace vopa::platform {

// Starts `work` on a new thread held by `thread`; fails with "start a thread: <the system's
// reason>" and leaves `thread` as it was.
template <typename Work>
Error startThread(std::thread& thread, Work&& work) {
  try {
    thread = std::thread(std::forward<Work>(work));
    return {};
  } catch (const std::system_error& e) {
    return std::string("start a thread: ") + e.what();
  }
}

}  // namespace vopa::platform
