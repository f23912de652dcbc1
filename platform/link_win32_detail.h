// The Windows reading of the adapters, split from the system calls so that tests feed it adapter
// lists of their own.
#pragma once

#include <map>
#include <string>

#include "platform/link.h"
#include "platform/win32.h"

namespace vopa::platform::linkdetail {

// The kind an adapter's interface type (IF_TYPE_*) and tunnel type say.
LinkKind adapterKind(ULONG ifType, TUNNEL_TYPE tunnel);

// The adapters of GetAdaptersAddresses (with gateways) as the interface table;
// `wifi` holds the WLAN service's figures by adapter name ("{GUID}", upper case), and a Wi-Fi
// adapter without an entry there gets empty figures.
LinkTable linksOf(const IP_ADAPTER_ADDRESSES* first, const std::map<std::string, WifiLink>& wifi);

}  // namespace vopa::platform::linkdetail
