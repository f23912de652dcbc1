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

// The diagnosis leads: whose side, where and when, then the few symptoms it explains with their
// figures, then its one next step. Another cause found at the same time follows with its own step;
// what else is worth knowing fills the leading pairs up to kClosingFindings.
void diagnosisLines(const diagnosis::Conclusions& c, detail::Closing& out) {
  const diagnosis::Diagnosis& d = c.diagnosis;
  std::vector<const findings::Advice*> advised;
  std::vector<std::pair<std::string, std::string>> steps;
  auto step = [&](const std::string& zh, const std::string& en, const findings::Advice* a) {
    if (en.empty() || (a && std::find(advised.begin(), advised.end(), a) != advised.end())) return;
    steps.emplace_back(zh, en);
    if (a) advised.push_back(a);
  };
  size_t leading = 0;
  for (const diagnosis::Conclusion* x : {&d.lead, d.second ? &*d.second : nullptr}) {
    if (!x || x->en.empty()) continue;
    out.add(x->zh, x->en);
    for (findings::FindingId id : x->restsOn) out.shown.insert(id);
    ++leading;
  }
  // Its symptoms, the problems first, at most two: each shows its own figures.
  size_t symptoms = 0;
  for (findings::Severity level : {findings::Severity::Problem, findings::Severity::Notice}) {
    for (const auto& x : c.findings) {
      if (x.severity != level || out.shown.count(x.id) || symptoms >= 2) continue;
      if (!d.causeOf(x.id)) continue;
      out.add(x);
      ++symptoms;
    }
  }
  step(d.lead.stepZh, d.lead.stepEn, d.lead.step);
  if (d.second) step(d.second->stepZh, d.second->stepEn, d.second->step);
  for (const auto& [zh, en] : steps) out.add(zh, en);
  // What else the run found that no cause explains, with its own step.
  for (const auto& x : c.findings) {
    if (x.severity == findings::Severity::Ok || out.shown.count(x.id) || d.causeOf(x.id)) continue;
    if (leading >= kClosingFindings) break;
    out.add(x);
    ++leading;
    if (x.advice && std::find(advised.begin(), advised.end(), x.advice) == advised.end()) {
      out.add(x.adviceZh, x.adviceEn);
      advised.push_back(x.advice);
    }
  }
}

}  // namespace

std::vector<std::string> closingLines(const RunFacts& f, const diagnosis::Conclusions& found,
                                      const std::string& workFolder) {
  detail::Closing out(found.findings);
  diagnosisLines(found, out);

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

std::vector<std::string> earlyClosingLines(const RunFacts& f, const diagnosis::Conclusions& c,
                                           const std::string& workFolder) {
  detail::Closing out(c.findings);
  // The cause the checks found leads, or without one the failure's own pair, with its step.
  const diagnosis::Conclusion& lead = c.diagnosis.lead;
  if (!lead.en.empty()) {
    out.add(lead.zh, lead.en);
    if (!lead.stepEn.empty()) out.add(lead.stepZh, lead.stepEn);
  }
  sendLines(f, workFolder, out);
  return std::move(out.lines);
}

}  // namespace vopa::summary
