#include "platform/pcap.h"

namespace vopa::platform {

LiveCapture& LiveCapture::operator=(LiveCapture&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

}  // namespace vopa::platform
