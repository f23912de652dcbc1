#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/link.h"
#include "platform/link_win32_detail.h"
#include "platform/net.h"
#include "platform/win32.h"

namespace vopa::platform {

namespace linkdetail {

namespace {

// Mobile broadband (GSM and CDMA): newer than mingw-w64's interface type list.
constexpr ULONG kIfTypeWwanGsm = 243;
constexpr ULONG kIfTypeWwanCdma = 244;
// A speed the adapter does not know is given as all ones.
constexpr ULONG64 kUnknownSpeed = ~ULONG64(0);

// Gives an empty string for a null address or a family other than IPv4 and IPv6. Both address
// fields are already in network byte order, as RawAddress wants them.
std::string addressOf(const SOCKET_ADDRESS& a) {
  if (!a.lpSockaddr) return {};
  if (a.lpSockaddr->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(a.lpSockaddr);
    const auto* b = reinterpret_cast<const uint8_t*>(&v4->sin_addr);
    return addressText(RawAddress(b, b + 4));
  }
  if (a.lpSockaddr->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a.lpSockaddr);
    const auto* b = reinterpret_cast<const uint8_t*>(&v6->sin6_addr);
    return addressText(RawAddress(b, b + 16));
  }
  return {};
}

// Changes ASCII letters only and ignores the locale, which is enough for the hex digits of a GUID.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return s;
}

}  // namespace

LinkKind adapterKind(ULONG ifType, TUNNEL_TYPE tunnel) {
  // The tunnel type is looked at first, so a tunnel is reported as one whatever interface type it
  // carries.
  if (tunnel != TUNNEL_TYPE_NONE) return LinkKind::Tunnel;
  switch (ifType) {
    case IF_TYPE_ETHERNET_CSMACD:
      return LinkKind::Ethernet;
    case IF_TYPE_IEEE80211:
      return LinkKind::Wifi;
    case kIfTypeWwanGsm:
    case kIfTypeWwanCdma:
      return LinkKind::Mobile;
    // PPP carries dial-up VPNs; WireGuard's and other VPNs' adapters call themselves proprietary
    // virtual ones.
    case IF_TYPE_PPP:
    case IF_TYPE_TUNNEL:
    case IF_TYPE_PROP_VIRTUAL:
      return LinkKind::Tunnel;
    default:
      return LinkKind::Other;
  }
}

LinkTable linksOf(const IP_ADAPTER_ADDRESSES* first, const std::map<std::string, WifiLink>& wifi) {
  LinkTable table;
  for (const IP_ADAPTER_ADDRESSES* a = first; a; a = a->Next) {
    InterfaceLink link;
    link.name = a->FriendlyName ? toUtf8(a->FriendlyName) : std::string(a->AdapterName);
    link.index = a->IfIndex ? a->IfIndex : a->Ipv6IfIndex;
    link.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    link.kind = link.loopback ? LinkKind::Virtual : adapterKind(a->IfType, a->TunnelType);
    link.active = a->OperStatus == IfOperStatusUp;
    // The slower direction is what the link carries at most.
    for (ULONG64 speed : {a->TransmitLinkSpeed, a->ReceiveLinkSpeed}) {
      if (speed != 0 && speed != kUnknownSpeed && (!link.speedBps || speed < *link.speedBps)) {
        link.speedBps = speed;
      }
    }
    if (a->Mtu != 0 && a->Mtu != ~ULONG(0)) link.mtu = static_cast<int>(a->Mtu);
    // An IPv4 gateway first, as the Linux reading gives one. An on-link route (PPP, a VPN
    // adapter; under Wine, a Linux route without a gateway) has the adapter's own address as its
    // next hop: that is no gateway.
    std::vector<std::string> own;
    for (const auto* u = a->FirstUnicastAddress; u; u = u->Next)
      own.push_back(addressOf(u->Address));
    for (const auto* g = a->FirstGatewayAddress; g; g = g->Next) {
      std::string text = addressOf(g->Address);
      if (text.empty() || std::find(own.begin(), own.end(), text) != own.end()) continue;
      if (link.gateway.empty() ||
          (text.find(':') == std::string::npos && link.gateway.find(':') != std::string::npos)) {
        link.gateway = text;
      }
    }
    for (const auto* d = a->FirstDnsServerAddress; d; d = d->Next) {
      if (std::string text = addressOf(d->Address); !text.empty()) link.dnsServers.push_back(text);
    }
    if (link.kind == LinkKind::Wifi) {
      auto w = wifi.find(upper(a->AdapterName ? a->AdapterName : ""));
      link.wifi = w != wifi.end() ? w->second : WifiLink{};
    }
    table.interfaces.push_back(std::move(link));
  }
  return table;
}

}  // namespace linkdetail

namespace {

// Taking the types from the header's declarations keeps the signatures checked without linking
// against the library, so the program also starts where it is absent.
struct WlanFunctions {
  decltype(&WlanOpenHandle) open = nullptr;
  decltype(&WlanCloseHandle) close = nullptr;
  decltype(&WlanEnumInterfaces) enumerate = nullptr;
  decltype(&WlanQueryInterface) query = nullptr;
  decltype(&WlanFreeMemory) free = nullptr;
};

template <typename T>
void bind(HMODULE module, T& slot, const char* name) {
  // The step through void* avoids the compiler's warning about casting between unlike function
  // types. A name the module does not export leaves the slot null.
  slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The WLAN service's functions, or null on a system without them: loaded once and kept.
const WlanFunctions* wlan() {
  static std::once_flag once;
  static WlanFunctions functions;
  static bool complete = false;
  // Callers that arrive during the load wait for it to end. A failed load counts as done too, so
  // it is not tried again. The module is not released, which keeps the pointers valid.
  std::call_once(once, [] {
    HMODULE module = loadSystemLibrary(L"wlanapi.dll");
    if (!module) return;
    bind(module, functions.open, "WlanOpenHandle");
    bind(module, functions.close, "WlanCloseHandle");
    bind(module, functions.enumerate, "WlanEnumInterfaces");
    bind(module, functions.query, "WlanQueryInterface");
    bind(module, functions.free, "WlanFreeMemory");
    // All five or nothing: callers need not check single pointers.
    complete = functions.open && functions.close && functions.enumerate && functions.query &&
               functions.free;
  });
  return complete ? &functions : nullptr;
}

// The text takes 38 characters and a NUL, which fits the 40 bytes. Hex digits are upper case to
// match the key linksOf looks up.
std::string guidText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// One figure of a connected WLAN interface; false when the service does not give it.
template <typename T>
bool queryFigure(const WlanFunctions& w, HANDLE h, const GUID& id, WLAN_INTF_OPCODE code, T& out) {
  DWORD size = 0;
  void* data = nullptr;
  if (w.query(h, &id, code, nullptr, &size, &data, nullptr) != ERROR_SUCCESS || !data) return false;
  // An answer shorter than T is refused rather than read past its end, and `out` then keeps its
  // old value. The service allocated the data, so it is freed on both paths.
  bool whole = size >= sizeof(T);
  if (whole) std::memcpy(&out, data, sizeof(T));
  w.free(data);
  return whole;
}

// The Wi-Fi figures of each connected WLAN interface by adapter name; empty without the service
// (a server edition, Wine) or without a connection.
std::map<std::string, WifiLink> wifiLinks() {
  std::map<std::string, WifiLink> out;
  const WlanFunctions* w = wlan();
  if (!w) return out;
  DWORD version = 0;
  HANDLE h = nullptr;
  if (w->open(2, nullptr, &version, &h) != ERROR_SUCCESS) return out;
  WLAN_INTERFACE_INFO_LIST* list = nullptr;
  if (w->enumerate(h, nullptr, &list) == ERROR_SUCCESS && list) {
    for (DWORD i = 0; i < list->dwNumberOfItems; ++i) {
      const WLAN_INTERFACE_INFO& info = list->InterfaceInfo[i];
      if (info.isState != wlan_interface_state_connected) continue;
      WifiLink link;
      WLAN_CONNECTION_ATTRIBUTES connection;
      // Each figure is asked for on its own, so one the service refuses stays unset without losing
      // the others. `connection` is read only after a successful query.
      if (queryFigure(*w, h, info.InterfaceGuid, wlan_intf_opcode_current_connection, connection)) {
        const WLAN_ASSOCIATION_ATTRIBUTES& a = connection.wlanAssociationAttributes;
        link.qualityPercent = static_cast<int>(a.wlanSignalQuality);
        // Kilobits a second; the sending rate is the one the game's packets go out at.
        if (a.ulTxRate) link.rateBps = uint64_t(a.ulTxRate) * 1000;
      }
      ULONG channel = 0;
      if (queryFigure(*w, h, info.InterfaceGuid, wlan_intf_opcode_channel_number, channel) &&
          channel) {
        link.channel = static_cast<int>(channel);
      }
      LONG rssi = 0;
      // A received signal's strength lies below 0 dBm, such as -61; zero or more is taken as no
      // reading.
      if (queryFigure(*w, h, info.InterfaceGuid, wlan_intf_opcode_rssi, rssi) && rssi < 0) {
        link.signalDbm = static_cast<int>(rssi);
      }
      out[guidText(info.InterfaceGuid)] = link;
    }
  }
  // Reached after a failed enumeration as well, so the handle is closed on every path that opened
  // it.
  if (list) w->free(list);
  w->close(h, nullptr);
  return out;
}

// GetAdaptersAddresses' list with gateways, in a buffer that holds it; the error names the call.
std::pair<std::vector<unsigned char>, Error> adapters() {
  ULONG flags = GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  // Starts as an overflow so that the loop makes its first call.
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the calls: a few tries, each with the size the last one asked for.
  for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buffer.assign(size, 0);
    // `size` goes in as the buffer's length and, on overflow, comes back as the length needed,
    // which the next round allocates. If the fourth try overflows too, that is returned as the
    // error.
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // No adapters is an answer and not a failure: an empty buffer without an error.
  if (rc == ERROR_NO_DATA) return {{}, Error()};
  if (rc != ERROR_SUCCESS) return {{}, "GetAdaptersAddresses: " + windowsErrorText(rc)};
  // Moving keeps the same heap block, so the pointers between the records stay valid; a copy would
  // still point into the old one.
  return {std::move(buffer), Error()};
}

const IP_ADAPTER_ADDRESSES* firstOf(const std::vector<unsigned char>& buffer) {
  // Null stands for an empty list, on which the loops over adapters simply do not run.
  return buffer.empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
}

}  // namespace

LinkTable readLinks() {
  auto [buffer, error] = adapters();
  if (!error.empty()) return {{}, {}, error};
  // `buffer` lives until linksOf has returned. Missing WLAN figures are not an error; the table is
  // built without them.
  return linkdetail::linksOf(firstOf(buffer), wifiLinks());
}

}  // namespace vopa::platform
