// A TCP port on 127.0.0.1 for tests, in one of four behaviours, released when the object goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace vopa::testsupport {

class LoopbackListener {
 public:
  enum class Mode {
    Hold,    // listens, accepts and keeps every connection open
    Close,   // listens, accepts and closes every connection at once
    Reset,   // listens, accepts and resets every connection at once (SO_LINGER 0, then close)
    Refuse,  // bound but not listening, so a connection attempt is refused
    Ignore,  // listens with a full backlog and never accepts, so a handshake never completes
  };

  explicit LoopbackListener(Mode mode);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // The port the system chose; 0 when the socket could not be set up.
  uint16_t port() const { return port_; }

 private:
  void acceptLoop();

  Mode mode_;
  intptr_t socket_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<intptr_t> held_;
  std::thread thread_;
};

}  // namespace vopa::testsupport
