/*
 * Turns the platform's route and interface table into plain LinkFacts. checkLink reads the table
 * and passes it to linkFactsOf, which first picks the carrier interface or sets an error, then
 * fills in the carrier's fields, and last lists the other active interfaces whether or not a
 * carrier was found.
 */
#include "link/link.h"

namespace vopa::link {

namespace {

LinkKind kindOf(platform::LinkKind kind) {
  switch (kind) {
    case platform::LinkKind::Ethernet:
      return LinkKind::Ethernet;
    case platform::LinkKind::Wifi:
      return LinkKind::Wifi;
    case platform::LinkKind::Mobile:
      return LinkKind::Mobile;
    case platform::LinkKind::Tunnel:
      return LinkKind::Tunnel;
    case platform::LinkKind::Virtual:
      return LinkKind::Virtual;
    case platform::LinkKind::Other:
      break;
  }
  return LinkKind::Other;
}

std::optional<WifiLink> wifiOf(const std::optional<platform::WifiLink>& w) {
  if (!w) return std::nullopt;
  return WifiLink{w->signalDbm, w->qualityPercent, w->channel, w->band, w->rateBps};
}

}  // namespace

LinkFacts linkFactsOf(const std::string& target, const platform::RouteInterface& route,
                      const platform::LinkTable& table) {
  LinkFacts f;
  f.target = target;
  const platform::InterfaceLink* carrier = nullptr;
  if (target.empty()) {
    f.error = "no address of the game server to look the route up for";
  } else if (!route.error.empty()) {
    f.error = route.error;
  } else {
    for (const auto& i : table.interfaces) {
      // Index 0 means the route gave none, and only then are names compared: an index that matches
      // nothing does not fall back to the name.
      if ((route.index != 0 && i.index == route.index) ||
          (route.index == 0 && i.name == route.name)) {
        carrier = &i;
        break;
      }
    }
    if (!carrier) {
      // The route's name is kept even without a carrier, and the table's own error, if it has one,
      // is given first as the reason.
      f.interfaceName = route.name;
      f.error = !table.error.empty()
                    ? table.error
                    : "the interface " + route.name + " is not in the system's list";
    }
  }
  if (carrier) {
    f.interfaceName = carrier->name;
    f.kind = kindOf(carrier->kind);
    f.speedBps = carrier->speedBps;
    f.mtu = carrier->mtu;
    f.gateway = carrier->gateway;
    // Windows sets DNS servers per adapter, Linux for the whole system.
    f.dnsServers = !carrier->dnsServers.empty() ? carrier->dnsServers : table.dnsServers;
    f.wifi = wifiOf(carrier->wifi);
  }
  for (const auto& i : table.interfaces) {
    // Comparing addresses works because both loops take references into the same vector; with a
    // copy the carrier would be listed again here.
    if (&i == carrier || !i.active || i.loopback) continue;
    f.others.push_back({i.name, kindOf(i.kind), i.speedBps});
  }
  return f;
}

LinkFacts checkLink(const std::string& address, const platform::RouteInterface& route) {
  return linkFactsOf(address, route, platform::readLinks());
}

}  // namespace vopa::link
