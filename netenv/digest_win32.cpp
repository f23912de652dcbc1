#include "netenv/report.h"

namespace vopa::netenv {

namespace {

// The Windows tools' routine lines (each echo reply, the statistics' headings, the route trace's
// frame); the lines that remain are the ones worth a look. The Chinese ones match the tools'
// output in UTF-8 or in the console's code page (936 on a Simplified, 950 on a Traditional
// Chinese Windows; see digestLines).
constexpr std::string_view kKeywords[] = {
    "over a maximum of 30 hops:",    // tracert's heading
    "Trace complete.",               // tracert's end
    "追蹤完成",                      // the same in Traditional Chinese
    "TTL=",                          // each echo reply
    "Approximate round trip times",  // the heading of the round-trip summary
    "往返行程的估计时间",            // the same in Simplified Chinese
    "大約的來回時間",                // the same in Traditional Chinese
    "Ping statistics for",           // the heading of the echo statistics
    "Ping 統計資料",                 // the same in Traditional Chinese ("ADDR 的 Ping 統計資料:")
    "General failure",               // an echo that could not be sent
    "请求超时",                      // an echo time-out in Simplified Chinese
    "要求等候逾時",                  // the same in Traditional Chinese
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
