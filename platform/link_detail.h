// The Linux reading of the interfaces, split from the system calls so that tests feed it files of
// their own: every path is read below a root folder ("" for the system's own).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/link.h"

namespace vopa::platform::linkdetail {

// The default gateway of each interface in /proc/net/route's text (addresses in the kernel's
// hexadecimal, little-endian on every machine that runs this): the up route to 0.0.0.0/0 through
// a gateway with the lowest metric; interfaces without one are left out.
std::map<std::string, std::string> defaultGateways(std::string_view procNetRoute);

// Each interface's Wi-Fi figures in /proc/net/wireless's text: the signal level in dBm and the
// link quality, which cfg80211 (every current driver) reports on a scale of 70.
std::map<std::string, WifiLink> wirelessLinks(std::string_view procNetWireless);

// The addresses of resolv.conf's nameserver lines, in order.
std::vector<std::string> nameservers(std::string_view resolvConf);

// A link speed file's text (Mbit/s) in bit/s; empty for an unknown speed (-1, 0, or no figure).
std::optional<uint64_t> speedBps(std::string_view sysfsSpeed);

// What /sys/class/net/NAME says of an interface's kind.
struct SysfsKind {
  int type = -1;          // the `type` file: the ARPHRD_ value of the link layer
  std::string devtype;    // DEVTYPE= of `uevent`, such as "wlan", "wwan", "bridge"
  bool wireless = false;  // a `wireless` or `phy80211` entry
  bool tunFlags = false;  // a `tun_flags` file: a tun or tap device (OpenVPN and the like)
  bool device = false;    // a `device` link: hardware of its own
};
LinkKind kindOf(const SysfsKind& s);

// Every interface below root + "/sys/class/net", with the gateways of
// root + "/proc/net/route", the Wi-Fi figures of root + "/proc/net/wireless" and the DNS servers
// of root + "/etc/resolv.conf". A missing file leaves its part empty; only an interface folder
// that cannot be listed is an error.
LinkTable readLinksBelow(const std::string& root);

}  // namespace vopa::platform::linkdetail
