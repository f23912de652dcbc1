/*
 * Builds the summary document's object about the network link used toward the target, with its
 * Wi-Fi figures and the other interfaces beside it. Unknown figures stay as null keys, and the
 * Wi-Fi part is null as a whole when there is no such record.
 */
#include "summary/sections.h"

namespace vopa::summary::detail {

namespace {

ordered_json wifiJson(const std::optional<link::WifiLink>& w) {
  if (!w) return {};
  return {{"signal_dbm", orNull(w->signalDbm)},
          {"quality_percent", orNull(w->qualityPercent)},
          {"channel", orNull(w->channel)},
          {"band", textOrNull(w->band)},
          {"rate_bps", orNull(w->rateBps)}};
}

}  // namespace

ordered_json linkJson(const facts::RunFacts& f) {
  const link::LinkFacts& l = f.link;
  ordered_json others = ordered_json::array();
  for (const auto& o : l.others) {
    others.push_back({{"interface", o.name},
                      {"kind", link::toText(o.kind)},
                      {"speed_bps", orNull(o.speedBps)}});
  }
  // The kind is an enum and holds some value even when the lookup failed, so it is written only
  // with an interface name and no error.
  bool known = !l.interfaceName.empty() && l.error.empty();
  return {{"target", textOrNull(l.target)},
          {"interface", textOrNull(l.interfaceName)},
          {"kind", known ? ordered_json(link::toText(l.kind)) : ordered_json()},
          {"speed_bps", orNull(l.speedBps)},
          {"mtu", orNull(l.mtu)},
          {"gateway", textOrNull(l.gateway)},
          {"dns_servers", l.dnsServers},
          {"wifi", wifiJson(l.wifi)},
          {"others", others},
          {"error", textOrNull(l.error)}};
}

}  // namespace vopa::summary::detail
