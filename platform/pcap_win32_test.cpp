#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pcap.h"
#include "platform/win32.h"

namespace vopa::platform {
namespace {

// Npcap's device names hold the adapter's GUID: the adapter's operational status answers for the
// device; a GUID no adapter has is gone, and a name without one cannot be asked about.
TEST(WindowsCaptureInterfaceState, FromTheAdapterTheDevicesNameHolds) {
  ULONG size = 64 * 1024;
  std::vector<char> buffer(size);
  auto* adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, adapters, &size), static_cast<ULONG>(NO_ERROR));
  const IP_ADAPTER_ADDRESSES* up = nullptr;
  for (const auto* a = adapters; a; a = a->Next)
    if (a->OperStatus == IfOperStatusUp && a->AdapterName && a->AdapterName[0] == '{') up = a;
  if (!up) GTEST_SKIP() << "no adapter is up";
  EXPECT_EQ(captureInterfaceState(std::string("\\Device\\NPF_") + up->AdapterName), InterfaceState::Up)
      << up->AdapterName;
  EXPECT_EQ(captureInterfaceState("\\Device\\NPF_{5F0B9A3C-0000-4000-8000-0000000000A1}"),
            InterfaceState::Gone);
  EXPECT_EQ(captureInterfaceState("eth0"), InterfaceState::Unknown);
}

}  // namespace
}  // namespace vopa::platform
