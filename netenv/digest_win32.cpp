#include "netenv/report.h"

namespace vopa::netenv {

namespace {

// The Windows tools' routine lines (each echo reply, the statistics' headings, the route trace's
// frame); the lines that remain are the ones worth a look. Compared byte for byte, so the two
// Chinese ones match only output written in UTF-8.
constexpr std::string_view kKeywords[] = {
    "over a maximum of 30 hops:",    // tracert's heading
    "Trace complete.",               // tracert's end
    "TTL=",                          // each echo reply
    "Approximate round trip times",  // the heading of the round-trip summary
    "往返行程的估计时间",            // the same in Simplified Chinese
    "Ping statistics for",           // the heading of the echo statistics
    "General failure",               // an echo that could not be sent
    "请求超时",                      // an echo time-out in Simplified Chinese
};

}  // namespace

std::span<const std::string_view> digestKeywords() { return kKeywords; }

std::vector<platform::Command> networkToolCommands(const std::string& host) {
  return {
      {"nslookup", {host}},
      {"ping", {"-n", "50", host}},
      {"tracert", {"-d", host}},
  };
}

}  // namespace vopa::netenv
