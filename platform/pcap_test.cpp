#include "platform/pcap.h"

#include <gtest/gtest.h>

namespace vopa::platform {
namespace {

// The library's failure texts and the loading's own, each read as the cause a player acts on.
TEST(CaptureFailure, EachTextOfTheLibraryIsReadAsItsCause) {
  const struct {
    const char* text;
    CaptureFailure cause;
  } cases[] = {
      {"couldn't load wpcap.dll", CaptureFailure::LibraryMissing},
      {"wpcap.dll lacks pcap_setnonblock", CaptureFailure::LibraryMissing},
      {"eth0: You don't have permission to perform this capture on that device",
       CaptureFailure::NoPermission},
      {"socket: Operation not permitted", CaptureFailure::NoPermission},
      {"eth0: No such device exists (SIOCGIFHWADDR: No such device)", CaptureFailure::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(captureFailureOf(c.text), c.cause) << c.text;
}

}  // namespace
}  // namespace vopa::platform
