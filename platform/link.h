// The computer's network interfaces as the system describes them: what kind of link each is, its
// speed, MTU and gateway, the DNS servers it is set to use, the Wi-Fi signal where there is one.
// Which of them carries the route to an address is the routing's to say (platform/route.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace vopa::platform {

// Tunnel: a VPN or tunnel (tun, tap, WireGuard, PPP, GRE and the like); Virtual: any other
// interface without hardware of its own (a virtual Ethernet pair, a bridge, a virtual machine's).
enum class LinkKind { Ethernet, Wifi, Mobile, Tunnel, Virtual, Other };

// What the system says of a Wi-Fi connection; each figure empty where it does not say it.
struct WifiLink {
  std::optional<int> signalDbm;
  std::optional<int> qualityPercent;
  std::optional<int> channel;
  std::string band;  // such as "2.4 GHz"; empty when not known
  std::optional<uint64_t> rateBps;
  bool operator==(const WifiLink&) const = default;
};

struct InterfaceLink {
  std::string name;  // Linux: the interface's name; Windows: the adapter's name as the user sees it
  uint32_t index = 0;  // the system's interface index
  LinkKind kind = LinkKind::Other;
  bool active = false;    // up and able to carry traffic
  bool loopback = false;  // the computer's own loopback (kind Virtual): it carries no one's game
  std::optional<uint64_t> speedBps;
  std::optional<int> mtu;
  std::string gateway;  // the default gateway through this interface; empty for none
  std::vector<std::string> dnsServers;  // set on this interface (Windows); empty on Linux
  std::optional<WifiLink> wifi;         // Wi-Fi interfaces only
};

struct LinkTable {
  std::vector<InterfaceLink> interfaces;  // every interface, loopback too
  std::vector<std::string> dnsServers;    // set for the whole system (Linux); empty on Windows
  Error error;  // why the interfaces could not be read; the table is empty then
};

// Every interface. Parts the system does not give (Wi-Fi figures where no Wi-Fi
// service runs, a speed the driver does not report) stay empty, never an error.
LinkTable readLinks();

}  // namespace vopa::platform
