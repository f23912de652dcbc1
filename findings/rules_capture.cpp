// The capture's rules: whether it ran, lost interfaces, incomplete records.
#include "findings/rules_internal.h"

#include <algorithm>

#include "findings/advice.h"

namespace vopa::findings::detail {

// --- The capture itself ---------------------------------------------------------------------------

namespace {

// An interface as a person knows it: its description where the library gives one (Windows names
// its devices by GUID), else its name.
std::string interfaceShown(const capture::CaptureFacts& k) {
  return visibleText(k.description.empty() ? k.interfaceName : k.description, 60);
}

// The clock time of a local time with offset ("2026-12-14T09:07:02+08:00" gives "09:07:02").
std::string clockTime(const std::string& localTime) {
  return localTime.size() >= 19 ? localTime.substr(11, 8) : localTime;
}

}  // namespace

// An interface that went away or down during the window: the first such, the one that carries
// the route to the game server before any other. Only where another captured interface is known to
// carry that route is it a notice (a container's or a virtual machine's interface coming and
// going); otherwise the player's connection went with it.
void interfaceLostRule(const Context& c, Findings& out) {
  const facts::RunFacts& f = c.f;
  auto isRoute = [&](const capture::CaptureFacts& k) {
    return !f.link.interfaceName.empty() &&
           (k.interfaceName == f.link.interfaceName || k.description == f.link.interfaceName);
  };
  const facts::CaptureRecord* lost = nullptr;
  for (const auto& k : f.captures) {
    if (!interfaceWasLost(k)) continue;
    if (!lost || (isRoute(k) && !isRoute(*lost))) lost = &k;
  }
  if (!lost) return;
  bool routeElsewhere = !isRoute(*lost) && std::any_of(f.captures.begin(), f.captures.end(), isRoute);
  const bool gone = lost->wentAway.has_value();
  const capture::InterfaceEvent& e = gone ? *lost->wentAway : *lost->wentDown;
  const std::string name = interfaceShown(*lost), at = clockTime(e.localTime);
  // When it went: the moment itself, as the sentence says it.
  add(out, FindingId::InterfaceLost, routeElsewhere ? Severity::Notice : Severity::Problem,
      gone ? format("網路卡 %s 在 %s（測試開始後第 %d 秒）消失了：經由它的連線都中斷，它的擷取也在那時停止",
                    name, at, e.second)
           : format("網路卡 %s 在 %s（測試開始後第 %d 秒）斷線了（被停用或失去連線）：那時起沒有資料能經由它傳送",
                    name, at, e.second),
      gone ? format("The network interface %s disappeared at %s (%d s into the test): the "
                    "connections through it broke off, and its capture stopped then",
                    name, at, e.second)
           : format("The network interface %s went down at %s (%d s into the test), switched off "
                    "or without a link: nothing could pass through it from then on",
                    name, at, e.second),
      {{F::Interface, name},
       {F::Change, gone ? "gone" : "down"},
       {F::Second, toText(e.second)},
       {F::Time, e.localTime}},
      {{e.second, e.second}});
}

// A capture that could not keep all it read (a full disk) or could no longer read its interface
// (other than one that went away, which interface_lost says): the record is incomplete, so what
// the game did in it cannot be vouched for.
void captureIncompleteRule(const Context& c, Findings& out) {
  for (const auto& k : c.f.captures) {
    if (!k.error.empty()) continue;
    const std::string name = interfaceShown(k);
    if (!k.writeError.empty()) {
      std::string why = outside(k.writeError);
      add(out, FindingId::CaptureIncomplete,
          format("擷取的記錄不完整：%s 有 %d 個封包沒能寫入記錄檔（%s）", name,
                 k.framesNotWritten, why),
          format("The record is incomplete: %d frames from %s could not be written to its file "
                 "(%s)",
                 k.framesNotWritten, name, why),
          {{F::Interface, name},
           {F::Cause, "write"},
           {F::FramesNotWritten, toText(k.framesNotWritten)},
           {F::Error, why}},
          AdviceCase::DiskFull);
      return;
    }
    if (!k.readError.empty() && !k.wentAway) {
      std::string why = outside(k.readError);
      add(out, FindingId::CaptureIncomplete,
          format("擷取的記錄不完整：網路卡 %s 在測試中途無法再讀取（%s）", name, why),
          format("The record is incomplete: the interface %s could no longer be read during the "
                 "test (%s)",
                 name, why),
          {{F::Interface, name}, {F::Cause, "read"}, {F::Error, why}});
      return;
    }
  }
}

void captureRule(const Context& c, Findings& out) {
  const facts::RunFacts& f = c.f;
  if (anyCaptureRan(f)) {
    interfaceLostRule(c, out);
    captureIncompleteRule(c, out);
    uint64_t lost = 0;
    for (const auto& k : f.captures) lost += k.droppedByBuffer.value_or(0);
    if (lost == 0) return;
    add(out, FindingId::CaptureFramesLost,
        format("擷取時有 %d 個封包因緩衝區已滿而遺失，擷取到的資料不完整", lost),
        format("%d frames were lost while recording because the buffer was full: the record is "
               "incomplete",
               lost),
        {{F::FramesLost, toText(lost)}});
    return;
  }
  // No capture task ran: name the cause where it is a known one.
  using Cause = capture::CaptureFailureCause;
  std::string why = outside(!f.captureListError.empty() ? f.captureListError
                            : !f.captures.empty()       ? f.captures.front().error
                                                        : kNoCaptureInterface);
  const Cause cause = !f.captureListError.empty() ? f.captureListCause
                      : !f.captures.empty()       ? f.captures.front().errorCause
                                                  : Cause::NoInterface;
  if (cause == Cause::LibraryMissing) {
    add(out, FindingId::CaptureNoNpcap,
        "無法擷取封包：電腦沒有安裝 Npcap，請安裝後再測一次（" + why + "）",
        "Traffic could not be recorded: Npcap is not installed; install it and run the test "
        "again (" + why + ")",
        {{F::Error, why}});
  } else if (cause == Cause::NoPermission) {
    add(out, FindingId::CaptureNoPermission,
        std::string("無法擷取封包：需要") + kAdmin.rightsZh + "，請" + kAdmin.runAsZh + "再測一次（" +
            why + "）",
        std::string("Traffic could not be recorded: ") + kAdmin.rightsEn +
            " are needed; run the test again " + kAdmin.runAsEn + " (" + why + ")",
        {{F::Error, why}});
  } else {
    add(out, FindingId::CaptureFailed, "無法擷取封包（" + why + "）",
        "Traffic could not be recorded (" + why + ")", {{F::Error, why}},
        cause == Cause::NoInterface ? AdviceCase::NoInterface : AdviceCase::Usual);
  }
}

}  // namespace vopa::findings::detail
