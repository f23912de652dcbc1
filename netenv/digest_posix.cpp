#include "netenv/report.h"

namespace vopa::netenv {

namespace {

// The Linux tools' routine lines, in the same roles as the Windows list: iputils ping and
// traceroute, whatever the locale (neither translates these). The statistics themselves
// ("50 packets transmitted, 48 received, 4% packet loss", "rtt min/avg/max/mdev = ...") and
// ping's first line, which names the address it resolved, stay, as they do on Windows.
constexpr std::string_view kKeywords[] = {
    "traceroute to ",       // traceroute's heading ("traceroute to HOST (ADDR), 30 hops max")
    "ttl=",                 // each echo reply ("64 bytes from ADDR: icmp_seq=1 ttl=64 time=...")
    "ping statistics ---",  // the heading of the echo statistics ("--- HOST ping statistics ---")
    "ping: sendmsg: ",      // an echo that could not be sent (newer iputils)
    "ping: sendto: ",       // the same (older iputils)
};

}  // namespace

std::span<const std::string_view> digestKeywords() { return kKeywords; }

std::vector<platform::Command> networkToolCommands(const std::string& host) {
  return {
      {"nslookup", {host}},
      {"ping", {"-c", "50", host}},
      {"traceroute", {"-n", host}},
  };
}

}  // namespace vopa::netenv
