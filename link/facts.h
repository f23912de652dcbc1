// What the local link check found, as plain facts for the run's summary and its findings: the
// interface that carries the route to the game server, and briefly every other active one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vopa::link {

// Tunnel: a VPN or tunnel (tun, tap, WireGuard, PPP, GRE and the like); Virtual: any other
// interface without hardware of its own (a virtual Ethernet pair, a bridge, a virtual machine's).
enum class LinkKind { Ethernet, Wifi, Mobile, Tunnel, Virtual, Other };
// "ethernet", "wifi", "mobile", "tunnel", "virtual", "other".
const char* toText(LinkKind kind);

// What the system says of a Wi-Fi connection; each figure empty where it does not say it.
struct WifiLink {
  std::optional<int> signalDbm;
  std::optional<int> qualityPercent;
  std::optional<int> channel;
  std::string band;  // such as "2.4 GHz"; empty when not known
  std::optional<uint64_t> rateBps;
  bool operator==(const WifiLink&) const = default;
};

struct OtherInterface {
  std::string name;
  LinkKind kind = LinkKind::Other;
  std::optional<uint64_t> speedBps;
};

struct LinkFacts {
  std::string target;         // the address whose route was looked up; empty when none was known
  std::string interfaceName;  // the interface that carries that route; empty when not known
  LinkKind kind = LinkKind::Other;
  std::optional<uint64_t> speedBps;
  std::optional<int> mtu;
  std::string gateway;  // empty for none (a VPN's point-to-point link has none)
  std::vector<std::string> dnsServers;
  std::optional<WifiLink> wifi;        // the route's interface is Wi-Fi
  std::vector<OtherInterface> others;  // every other active interface
  std::string error;                   // why the route's interface is not known
};

}  // namespace vopa::link
