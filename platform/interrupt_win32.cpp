#include "platform/interrupt.h"
#include "platform/win32.h"

namespace vopa::platform {

namespace {
std::function<void()>* gOnInterrupt = nullptr;

// Windows calls this on a thread of its own. Only Ctrl+C and Ctrl+Break are taken; for closing
// the console, logging off and shutting down FALSE lets the default handler end the process.
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (gOnInterrupt) (*gOnInterrupt)();
  return TRUE;
}
}  // namespace

void takeOverInterrupts(std::function<void()> onInterrupt) {
  // Lives until the process ends, as the registration does.
  gOnInterrupt = new std::function<void()>(std::move(onInterrupt));
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace vopa::platform
