// The environment report's rules: its diagnostic tools and the public address.
#include "findings/rules_internal.h"

namespace vopa::findings::detail {

// --- The environment report ---------------------------------------------------------------------

void toolRule(const Context& c, Findings& out) {
  const netenv::ReportFacts& r = c.f.report;
  for (const auto& k : r.commands) {
    std::string program = visibleText(k.commandLine.substr(0, k.commandLine.find(' ')), 60);
    if (k.outcome == netenv::ToolOutcome::NotFound) {
      add(out, FindingId::ToolMissing,
          "找不到診斷工具 " + program + "，報告缺少這一部分",
          "The diagnostic tool " + program + " was not found, so the report lacks its part",
          {{F::Tool, program}, {F::Outcome, netenv::toText(k.outcome)}});
      continue;
    }
    if (k.outcome == netenv::ToolOutcome::Finished && k.error.empty()) continue;
    // Ping ends with a failure status when echoes go unanswered: that is the loss already read.
    if (k.outcome == netenv::ToolOutcome::Finished && startsWith(program, "ping") &&
        r.pingLossPercent) {
      continue;
    }
    std::string why = outside(k.error.empty() ? netenv::toText(k.outcome) : k.error);
    // Without an error text the outcome says why, in the reader's language.
    std::string whyZh = k.error.empty() ? std::string(words::toolOutcome(k.outcome).zh) : why;
    add(out, FindingId::ToolFailed,
        "診斷工具 " + program + " 沒有正常完成（" + whyZh + "）",
        "The diagnostic tool " + program + " did not finish normally (" + why + ")",
        {{F::Tool, program}, {F::Outcome, netenv::toText(k.outcome)}, {F::Error, why}});
  }
}

void publicAddressRule(const Context& c, Findings& out) {
  const netenv::ReportFacts& r = c.f.report;
  if (!r.publicAddress.empty() && r.publicAddressError.empty()) return;
  std::string why = outside(r.publicAddressError.empty() ? "no answer" : r.publicAddressError);
  add(out, FindingId::PublicAddressUnknown,
      "無法取得您的對外 IP 位址（" + why + "）",
      "Your public IP address could not be obtained (" + why + ")", {{F::Error, why}});
}

}  // namespace vopa::findings::detail
