/*
 * Gathers what Linux tells of each network interface from the text files under /sys, /proc and
 * /etc. Control starts in readLinks, which hands readLinksBelow an empty root; that lists the
 * interfaces, parses the route, wireless and resolver files once, and then fills one entry per
 * interface, joining gateways and Wi-Fi figures to it by name. The parsers work on text alone and
 * share no state. A file that cannot be read arrives as empty text, which they turn into an empty
 * value.
 */
#include <net/if.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/link.h"
#include "platform/link_detail.h"
#include "platform/route.h"

namespace vopa::platform {

namespace linkdetail {

namespace {

// ARPHRD_ values of the `type` file (linux/if_arp.h) that name a kind on their own.
constexpr int kTypeEther = 1;
constexpr int kTypePpp = 512;
constexpr int kTypeTunnel = 768;   // IPIP
constexpr int kTypeTunnel6 = 769;  // IP6IP6
constexpr int kTypeLoopback = 772;
constexpr int kTypeSit = 776;
constexpr int kTypeIpGre = 778;
constexpr int kTypeIp6Gre = 823;
constexpr int kTypeNone = 65534;  // tun devices and WireGuard: IP without a link layer
constexpr int kTypeRawIp = 519;   // mobile broadband modems

// The whole text of a small system file; empty when it cannot be read. The kernel's files
// report a size they do not have, so they are read to their end rather than by their size.
std::string readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  // An empty file inserts nothing and sets the fail bit of `text`, which does no harm: str() still
  // gives the empty string.
  text << in.rdbuf();
  return text.str();
}

// Splits at runs of blanks and tabs, so no field is ever empty. The fields are views into the
// caller's text, which must outlive them.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Views into the text, without their newline. A newline at the very end adds no empty line:
// "a\nb\n" gives "a" and "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// The whole text must be the figure: from_chars takes no leading blank and no "0x", and anything
// left behind it, even a newline, gives empty. Callers therefore trim and cut prefixes first.
template <typename T>
std::optional<T> number(std::string_view text, int base = 10) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The leading integer of a figure such as "-56." (the wireless file's dotted figures).
std::optional<int> leadingInteger(std::string_view text) {
  size_t end = text.find('.');
  return number<int>(text.substr(0, end));
}

bool exists(const std::string& path) {
  std::error_code ec;
  // Asks about the entry itself without following it, so a symbolic link counts as present
  // whatever its target.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec)) && !ec;
}

}  // namespace

std::map<std::string, std::string> defaultGateways(std::string_view procNetRoute) {
  std::map<std::string, std::pair<uint32_t, std::string>> best;  // metric and gateway
  for (const DefaultRoute& route : defaultRoutesInRouteTable(procNetRoute)) {
    // Skipped before the metrics are compared, so that a default route without a gateway cannot
    // displace one that has it.
    if (route.gateway.empty()) continue;
    auto known = best.find(route.interfaceName);
    // On equal metrics the route listed first stays.
    if (known == best.end() || route.metric < known->second.first) {
      best[route.interfaceName] = {route.metric, route.gateway};
    }
  }
  std::map<std::string, std::string> out;
  for (const auto& [name, route] : best) out[name] = route.second;
  return out;
}

std::map<std::string, WifiLink> wirelessLinks(std::string_view procNetWireless) {
  constexpr int kCfg80211QualityScale = 70;
  std::map<std::string, WifiLink> out;
  for (std::string_view line : lines(procNetWireless)) {
    size_t colon = line.find(':');
    // The heading lines of the file have no colon and end here.
    if (colon == std::string_view::npos) continue;
    std::string name(trimSpace(line.substr(0, colon)));
    auto f = fields(line.substr(colon + 1));
    // status, link quality, signal level, noise, ...
    if (name.empty() || f.size() < 3 || name.find('|') != std::string::npos) continue;
    WifiLink w;
    // Adding half the scale before dividing rounds to the nearest percent: 54 gives (5400 + 35) /
    // 70 = 77. A figure above 70 is held at 100.
    if (auto quality = leadingInteger(f[1]); quality && *quality >= 0) {
      w.qualityPercent =
          std::min(100, (*quality * 100 + kCfg80211QualityScale / 2) / kCfg80211QualityScale);
    }
    // A level at or below -256 is the "not known" that the kernel writes (as the noise's -256).
    if (auto level = leadingInteger(f[2]); level && *level < 0 && *level > -256) {
      w.signalDbm = *level;
    }
    // Stored even when both figures are unknown.
    out[name] = w;
  }
  return out;
}

std::vector<std::string> nameservers(std::string_view resolvConf) {
  std::vector<std::string> out;
  for (std::string_view line : lines(resolvConf)) {
    auto f = fields(line);
    // The first word must match exactly, which drops lines commented out with # or ;. The address
    // is taken as it stands, unchecked.
    if (f.size() >= 2 && f[0] == "nameserver") out.emplace_back(f[1]);
  }
  return out;
}

std::optional<uint64_t> speedBps(std::string_view sysfsSpeed) {
  auto mbits = number<int64_t>(trimSpace(sysfsSpeed));
  if (!mbits || *mbits <= 0) return std::nullopt;
  return static_cast<uint64_t>(*mbits) * 1000000;
}

LinkKind kindOf(const SysfsKind& s) {
  // Wi-Fi and mobile are settled before the type, because such cards may also report type 1 with a
  // device and would pass for Ethernet below.
  if (s.devtype == "wlan" || s.wireless) return LinkKind::Wifi;
  if (s.devtype == "wwan" || s.type == kTypeRawIp) return LinkKind::Mobile;
  switch (s.type) {
    case kTypePpp:
    case kTypeTunnel:
    case kTypeTunnel6:
    case kTypeSit:
    case kTypeIpGre:
    case kTypeIp6Gre:
    case kTypeNone:
      return LinkKind::Tunnel;
    case kTypeEther:
      // A tap device has the Ethernet type but no hardware; without this test it would come out as
      // Virtual.
      if (s.tunFlags || s.devtype == "wireguard") return LinkKind::Tunnel;
      return s.device ? LinkKind::Ethernet : LinkKind::Virtual;
    default:
      return LinkKind::Other;
  }
}

LinkTable readLinksBelow(const std::string& root) {
  LinkTable table;
  const std::string folder = root + "/sys/class/net";
  std::error_code ec;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Reached both when the folder cannot be opened and when the listing breaks off midway; names
  // read so far are then dropped.
  if (ec) {
    table.error = "list " + folder + ": " + ec.message();
    return table;
  }
  // A directory is listed in no particular order; sorting keeps the table the same from one
  // reading to the next.
  std::sort(names.begin(), names.end());
  auto gateways = defaultGateways(readSmallFile(root + "/proc/net/route"));
  auto wireless = wirelessLinks(readSmallFile(root + "/proc/net/wireless"));
  table.dnsServers = nameservers(readSmallFile(root + "/etc/resolv.conf"));
  for (const std::string& name : names) {
    const std::string dir = folder + "/" + name + "/";
    auto text = [&](const char* file) { return std::string(trimSpace(readSmallFile(dir + file))); };
    SysfsKind s;
    s.type = number<int>(text("type")).value_or(-1);
    // Kept in a variable because lines() returns views into it, which the loop below still reads.
    const std::string uevent = readSmallFile(dir + "uevent");
    for (std::string_view line : lines(uevent)) {
      if (startsWith(line, "DEVTYPE=")) s.devtype = std::string(line.substr(8));
    }
    s.wireless = exists(dir + "wireless") || exists(dir + "phy80211");
    s.tunFlags = exists(dir + "tun_flags");
    s.device = exists(dir + "device");
    InterfaceLink link;
    link.name = name;
    link.index = number<uint32_t>(text("ifindex")).value_or(0);
    link.loopback = s.type == kTypeLoopback;
    // kindOf knows no loopback type and would answer Other, so it is settled here.
    link.kind = link.loopback ? LinkKind::Virtual : kindOf(s);
    // A tun device or WireGuard has no carrier to report and stays "unknown" while it works.
    std::string state = text("operstate");
    // The file holds hexadecimal with a prefix that number() would refuse: "0x1003" is read as
    // "1003" in base 16.
    std::string flagText = text("flags");
    auto flags =
        number<uint32_t>(std::string_view(flagText).substr(startsWith(flagText, "0x") ? 2 : 0), 16);
    link.active = state == "up" || (state == "unknown" && flags && (*flags & IFF_UP));
    link.speedBps = speedBps(text("speed"));
    link.mtu = number<int>(text("mtu"));
    if (auto g = gateways.find(name); g != gateways.end()) link.gateway = g->second;
    if (link.kind == LinkKind::Wifi) {
      auto w = wireless.find(name);
      // A Wi-Fi interface without a line in the wireless file still gets a WifiLink, with no
      // figures, so that a set `wifi` marks the kind.
      link.wifi = w != wireless.end() ? w->second : WifiLink{};
    }
    table.interfaces.push_back(std::move(link));
  }
  return table;
}

}  // namespace linkdetail

LinkTable readLinks() { return linkdetail::readLinksBelow(""); }

}  // namespace vopa::platform
