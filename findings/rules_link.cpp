// The local link's rules: Wi-Fi, a tunnel, a small MTU.
#include "findings/rules_internal.h"

#include "findings/thresholds.h"

namespace vopa::findings::detail {

// --- The local link ------------------------------------------------------------------------------

void linkRule(const Context& c, Findings& out) {
  const link::LinkFacts& l = c.f.link;
  // Without an interface name, or when reading the link failed, nothing is raised: the sentences
  // below all name the interface.
  if (l.interfaceName.empty() || !l.error.empty()) return;
  std::string name = outside(l.interfaceName);
  if (l.kind == link::LinkKind::Wifi) {
    std::vector<Figure> figures = {{F::Interface, name}};
    std::string strength;  // the signal as the system gives it, in dBm where it does
    // A Wi-Fi link without details becomes an empty record: both readings are then missing, so the
    // general Wi-Fi finding is still raised but with the interface as its sole figure.
    const link::WifiLink w = l.wifi.value_or(link::WifiLink{});
    if (w.signalDbm) {
      figures.push_back({F::SignalDbm, toText(*w.signalDbm)});
      strength = toText(*w.signalDbm) + " dBm";
    }
    if (w.qualityPercent) {
      figures.push_back({F::QualityPercent, toText(*w.qualityPercent)});
      // Quality words the strength just where dBm is missing, the same precedence the weakness
      // test uses, so the sentence quotes the reading that was judged. Both figures are still
      // listed when both are known.
      if (strength.empty()) strength = percent(*w.qualityPercent);
    }
    add(out, FindingId::LinkWifi,
        "遊戲的連線經由 Wi-Fi（介面 " + name + "），有線網路對遊戲較穩定",
        "The game's connection goes over Wi-Fi (" + name + "); a cable is steadier for games",
        figures);
    // The signal in dBm where the system gives it; else the quality, on the same floor.
    bool weak = w.signalDbm ? w.signalDbm.value_or(0) < kWifiSignalWeakDbm
                            : w.qualityPercent.value_or(100) < kWifiQualityWeakPct;
    // A missing reading must not count as weak: with neither value, the quality falls back to 100.
    // This finding comes on top of the general Wi-Fi one.
    if (weak) {
      add(out, FindingId::WifiSignalWeak,
          "Wi-Fi 訊號微弱（" + strength + "），遊戲的封包容易遺失或延遲",
          "The Wi-Fi signal is weak (" + strength + "): the game's packets are easily lost or "
          "delayed",
          figures);
    }
  }
  if (l.kind == link::LinkKind::Tunnel) {
    add(out, FindingId::LinkTunnel,
        "遊戲的連線經由 VPN 或通道（介面 " + name + "），量到的來回時間與遺失也包含這段通道",
        "The game's connection goes through a VPN or tunnel (" + name +
            "): the round trips and loss measured include it",
        {{F::Interface, name}});
  }
  // Checked for each kind of link, so a tunnel with a small MTU raises both findings. An MTU equal
  // to kFullPacketBytes raises none.
  if (l.mtu && *l.mtu < kFullPacketBytes) {
    std::string mtu = toText(*l.mtu);
    add(out, FindingId::LinkMtuSmall,
        "介面 " + name + " 的 MTU 是 " + mtu + " 位元組（一般是 1500），較大的封包要切開傳送",
        "The interface " + name + " has an MTU of " + mtu +
            " bytes (usually 1500); larger packets must be split",
        {{F::Interface, name}, {F::Mtu, mtu}});
  }
}

}  // namespace vopa::findings::detail
