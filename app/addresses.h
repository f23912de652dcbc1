// The two addresses the program asks, fixed when it is built (CMake cache variables
// VOPA_DESCRIPTOR_URL and VOPA_PUBLIC_IP_URL); nothing at run time changes them.
#pragma once

namespace vopa::app {

inline constexpr const char* kDescriptorUrl = VOPA_DESCRIPTOR_URL;
inline constexpr const char* kPublicIpUrl = VOPA_PUBLIC_IP_URL;

}  // namespace vopa::app
