// The closing lines on the console: the leading findings with their advice, the run's own figures,
// and what to send to support.
#include "summary/summary.h"

#include <algorithm>
#include <string>
#include <vector>

#include "summary/sections.h"
#include "words/words.h"

namespace vopa::summary {

using findings::FindingId;

namespace {

// At most this many findings lead the closing lines: more would push the figures off the screen.
constexpr size_t kClosingFindings = 3;

}  // namespace

namespace detail {

void Closing::add(std::string zh, std::string en) {
  lines.push_back(std::move(zh));
  lines.push_back(std::move(en));
}

void Closing::add(const findings::Finding& finding) {
  add(finding.zh, finding.en);
  shown.insert(finding.id);
}

void Closing::explain(std::initializer_list<FindingId> ids) {
  for (const auto& x : found) {
    if (std::find(ids.begin(), ids.end(), x.id) == ids.end()) continue;
    if (!shown.count(x.id)) add(x);
    return;
  }
}

}  // namespace detail

namespace {

// Where the player finds what to send: the archive, or the work folder without one.
void sendLines(const RunFacts& f, const std::string& workFolder, detail::Closing& out) {
  if (!f.sendFile.empty()) {
    out.add("請將此檔案傳送給客服：" + f.sendFile, "Please send this file to support: " + f.sendFile);
  } else {
    out.add("請將此資料夾傳送給客服：" + workFolder,
            "Please send this folder to support: " + workFolder);
  }
}

}  // namespace

std::vector<std::string> closingLines(const RunFacts& f,
                                      const std::vector<findings::Finding>& found,
                                      const std::string& workFolder) {
  detail::Closing out(found);

  // What the run concludes comes first: its problems, then what is worth knowing, at most three
  // pairs; a run without a problem says so first.
  bool anyProblem = std::any_of(found.begin(), found.end(), [](const findings::Finding& x) {
    return x.severity == findings::Severity::Problem;
  });
  size_t leading = 0;
  // Each leading finding is followed by what the player can do about it, unless a finding before
  // it gave the same advice: the player reads a step once.
  std::vector<const findings::Advice*> advised;
  auto lead = [&](const findings::Finding& x) {
    out.add(x);
    if (x.advice && std::find(advised.begin(), advised.end(), x.advice) == advised.end()) {
      out.add(x.adviceZh, x.adviceEn);
      advised.push_back(x.advice);
    }
    ++leading;
  };
  for (const auto& x : found) {
    if (!anyProblem && x.id == FindingId::NoProblem && leading < kClosingFindings) lead(x);
  }
  for (const auto& x : found) {
    if (x.severity != findings::Severity::Ok && leading < kClosingFindings) lead(x);
  }

  // The game port's handshakes: one compact entry per address.
  std::string zh, en;
  for (const auto& l : f.latency) {
    if (l.attempts == 0) {
      // The series ended before its first attempt (the tools ended at once): nothing failed.
      zh += format("，%s 沒有進行", l.address);
      en += format(" %s none made", l.address);
      continue;
    }
    int failed = l.attempts - l.successes;
    std::string numbers = l.medianMs ? words::figure(*l.medianMs) + "/" + words::figure(*l.p95Ms) +
                                           "/" + words::figure(*l.maxMs)
                                     : "-";
    zh += format("，%s %s%s，失敗 %d/%d", l.address, numbers, l.medianMs ? " 毫秒" : "", failed,
                 l.attempts);
    en += format(" %s %s%s, %d of %d failed", l.address, numbers, l.medianMs ? " ms" : "", failed,
                 l.attempts);
  }
  if (f.latency.empty()) {
    out.add("遊戲連接埠的連線時間：未測量（沒有位址接受連線）",
            "Game port TCP handshake: not measured (no address accepted the connection)");
  } else {
    out.add("遊戲連接埠的連線時間（一般/最慢的 5%/最長）：" + zh.substr(3),
            "Game port TCP handshake (median/p95/max):" + en);
  }

  if (f.report.pingLossPercent) {
    std::string loss = words::percent(*f.report.pingLossPercent);
    out.add("Ping 封包遺失率：" + loss, "Ping loss: " + loss);
  }

  // Frames per interface, named as a person knows it rather than by its GUID, and the frames the
  // library lost for want of buffer room, which the support engineer must not miss.
  std::string framesZh, framesEn, lostZh, lostEn;
  bool anyTask = false;
  for (const auto& c : f.captures) {
    if (!c.error.empty()) continue;
    anyTask = true;
    std::string name = visibleText(c.description.empty() ? c.interfaceName : c.description, 60);
    framesZh += format("，%s %d", name, c.frames);
    framesEn += format(", %s %d", name, c.frames);
    // The run's own handshakes are recorded too; a player must not take them for the game's.
    if (auto split = detail::frameSplit(c); split && c.frames > 0) {
      framesZh += format("（遊戲 %d，本測試 %d）", split->game, split->own);
      framesEn += format(" (game %d, this test's own %d)", split->game, split->own);
    }
    if (c.droppedByBuffer.value_or(0) == 0) continue;
    lostZh += format("，%s %d", name, *c.droppedByBuffer);
    lostEn += format(", %s %d", name, *c.droppedByBuffer);
  }
  if (anyTask) {
    out.add("已擷取的封包：" + framesZh.substr(3), "Frames recorded:" + framesEn.substr(1));
    if (!lostEn.empty()) {
      out.add("緩衝區滿而遺失的封包：" + lostZh.substr(3),
              "Frames lost, the buffer was full:" + lostEn.substr(1));
    }
  } else {
    // Why nothing was captured is the capture finding's to say.
    out.explain(
        {FindingId::CaptureNoNpcap, FindingId::CaptureNoPermission, FindingId::CaptureFailed});
  }

  detail::connectionLines(f, out);
  detail::pathLines(f, out);

  sendLines(f, workFolder, out);
  return std::move(out.lines);
}

std::vector<std::string> earlyClosingLines(const RunFacts& f,
                                           const std::vector<findings::Finding>& found,
                                           const std::string& workFolder) {
  detail::Closing out(found);
  // The cause leads when the checks found one; else the failure's own pair says what happened.
  const findings::Finding* shown = nullptr;
  for (const auto& x : found) {
    if (x.severity != findings::Severity::Problem) continue;
    if (!shown || shown->id == FindingId::DescriptorFailed) shown = &x;
  }
  if (shown) {
    out.add(*shown);
    if (!shown->adviceZh.empty()) out.add(shown->adviceZh, shown->adviceEn);
  }
  sendLines(f, workFolder, out);
  return std::move(out.lines);
}

}  // namespace vopa::summary
