/*
 * Splits the listed interfaces into those to capture and those left out, then sizes the buffers.
 * The steps build on each other: down interfaces go first so they use up no places, and the budget
 * is divided last because each share depends on how many remain. The console message works from
 * the finished list of those left out.
 */
#include "capture/selection.h"

#include <algorithm>

#include "capture/pacing.h"
#include "runlog/runlog.h"

namespace vopa::capture {

CapturePlan planCaptures(std::vector<platform::CaptureInterface> listed,
                         const std::string& routeInterface, const InterfaceStateOf& stateOf) {
  CapturePlan plan;
  std::vector<platform::CaptureInterface> up;
  for (auto& entry : listed) {
    // An interface whose state is Unknown stays in the plan.
    if (stateOf(entry.name) == platform::InterfaceState::Down) {
      plan.leftOut.push_back({entry.name, LeftOutReason::Down, entry.addresses});
      continue;
    }
    up.push_back(std::move(entry));
  }
  // The route's interface first; the others keep the library's order.
  auto route = std::find_if(up.begin(), up.end(), [&](const platform::CaptureInterface& e) {
    // An empty route name means not known, so it must not match an entry without a name.
    return !routeInterface.empty() && e.name == routeInterface;
  });
  const bool routeKnown = route != up.end();
  // Done before the cut, or a route listed late would fall past the limit; a, b, route, c becomes
  // route, a, b, c.
  if (routeKnown) std::rotate(up.begin(), route, route + 1);
  for (size_t i = 0; i < up.size(); ++i) {
    if (i < kMaxCapturedInterfaces) {
      plan.interfaces.push_back(std::move(up[i]));
    } else {
      plan.leftOut.push_back({up[i].name, LeftOutReason::OverLimit, up[i].addresses});
    }
  }
  if (plan.interfaces.empty()) return plan;
  const int64_t shared = routeKnown ? kCaptureBufferBudget - Pacing::kBufferBytes : kCaptureBufferBudget;
  const int64_t sharers = static_cast<int64_t>(plan.interfaces.size()) - (routeKnown ? 1 : 0);
  // With 16 captured and the route known, 48 MiB over 15 sharers is about 3.2 MiB each. From 26
  // interfaces on, the 2 MiB minimum would push the total past the budget.
  const int share = sharers > 0 ? static_cast<int>(std::clamp<int64_t>(
                                      shared / sharers, kMinBufferBytes, Pacing::kBufferBytes))
                                : 0;
  for (size_t i = 0; i < plan.interfaces.size(); ++i)
    plan.bufferBytes.push_back(routeKnown && i == 0 ? Pacing::kBufferBytes : share);
  return plan;
}

void tellLeftOut(const std::vector<LeftOutInterface>& leftOut) {
  if (leftOut.empty()) return;
  size_t down = std::count_if(leftOut.begin(), leftOut.end(), [](const LeftOutInterface& l) {
    return l.reason == LeftOutReason::Down;
  });
  size_t over = leftOut.size() - down;
  runlog::console("有 %d 張網路卡沒有擷取：%d 張已停用或沒有連線，%d 張超過上限 %d 張（名單在 summary.json）\n",
                  leftOut.size(), down, over, kMaxCapturedInterfaces);
  runlog::console("%d network interfaces are not captured: %d down or without a link, %d over the "
                  "limit of %d (summary.json names them)\n",
                  leftOut.size(), down, over, kMaxCapturedInterfaces);
}

}  // namespace vopa::capture
