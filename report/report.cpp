#include "report/report.h"

#include <algorithm>
#include <optional>

#include "platform/files.h"
#include "report/focus.h"
#include "report/html.h"
#include "words/words.h"

namespace vopa::report {

namespace detail {

std::string html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    // A length of 0 is taken as an invalid sequence at i.
    size_t len = decodeUtf8(text, i, cp);
    // Covers the control characters below 0x20 apart from tab and the line breaks, and those from
    // 0x7f to 0x9f.
    bool control = cp < 0x20 ? (cp != '\t' && cp != '\n' && cp != '\r') : (cp >= 0x7f && cp < 0xa0);
    if (len == 0 || control) {
      out += "\xef\xbf\xbd";  // U+FFFD; an invalid byte is replaced on its own, as browsers do
      // An invalid byte must still advance the loop by one, or it would never end. The bytes 'a',
      // 0xff, '<' come out as a, U+FFFD and &lt;.
      i += len == 0 ? 1 : len;
      continue;
    }
    // Looking at the first byte is enough: in UTF-8 the bytes of a longer sequence are all 0x80 or
    // above, so none can equal one of these ASCII characters.
    switch (text[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // Copies the whole sequence, so a Chinese character's three bytes stay together.
      default: out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

// Takes plain text, not HTML: text escaped before would show its references literally. Spans are
// inline, so the pair fits in headings, paragraphs and table cells alike.
std::string both(std::string_view zh, std::string_view en) {
  return "<span lang=\"zh-Hant\">" + html(zh) + "</span> <span lang=\"en\">" + html(en) + "</span>";
}

std::string section(const char* id, std::string_view zh, std::string_view en, std::string content,
                    std::string_view emptyZh, std::string_view emptyEn) {
  // Empty content is the one sign that a section has nothing, so builders must return "" rather
  // than an empty list or table. The content itself goes in unescaped, as does the id.
  if (content.empty()) content = "<p class=\"none\">" + both(emptyZh, emptyEn) + "</p>";
  return format("<section id=\"%s\"><h2>%s</h2>\n%s</section>\n", id, both(zh, en), content);
}

std::string figure(const std::optional<double>& v) { return v ? words::figure(*v) : "–"; }

}  // namespace detail

namespace {

using detail::both;
using detail::html;

// Plain colours a printer keeps apart, and a layout that fits A4 when printed: the chart scales
// to the page's width and no section starts at a page's foot.
constexpr const char* kStyle = R"(
body{font-family:"Microsoft JhengHei","Noto Sans CJK TC","PingFang TC",sans-serif;margin:1.5em auto;
max-width:1100px;padding:0 1em;color:#222;line-height:1.45}
h1{font-size:1.5em;margin:.2em 0}h2{font-size:1.2em;border-bottom:2px solid #ccc;margin-top:1.6em}
[lang=en]{color:#555}h1 [lang=en],h2 [lang=en]{font-weight:normal}
body.zh [lang=en],body.en [lang=zh-Hant]{display:none}
.langs button{margin-right:.4em}
dl.meta{display:grid;grid-template-columns:max-content 1fr;gap:.1em 1em;margin:.6em 0}
dl.meta dt{font-weight:bold}dl.meta dd{margin:0}
ul.lights{list-style:none;padding:0}
li.light{display:flex;gap:.8em;padding:.5em .7em;margin:.4em 0;border-left:8px solid;border-radius:4px}
li.problem{border-color:#c62828;background:#fdecea}li.notice{border-color:#e6a100;background:#fff6e0}
li.ok{border-color:#2e7d32;background:#e9f5ea}
.dot{flex:none;width:1.1em;height:1.1em;border-radius:50%;margin-top:.2em}
.problem .dot{background:#c62828}.notice .dot{background:#e6a100}.ok .dot{background:#2e7d32}
li.light p{margin:.1em 0}.advice{font-size:.95em}
#diagnosis .cause{border:2px solid #888;border-radius:6px;padding:.5em .8em;margin:.5em 0}
#diagnosis .not-player{border-color:#1565c0;background:#e8f0fb}
#diagnosis .player{border-color:#c62828;background:#fdecea}
#diagnosis .verdict{font-size:1.15em;font-weight:bold;margin:.1em 0}
#diagnosis .parts{display:flex;flex-wrap:wrap;gap:.1em 1.4em;margin:.3em 0;font-size:.92em}
#diagnosis .cause+.cause .verdict{font-size:1em}
#diagnosis .advice,#diagnosis .no-step{margin:.3em 0 .1em}
p.when{font-size:.9em;color:#444}
details.run{margin:.8em 0;font-size:.92em}details.run summary{cursor:pointer}
ul.nothing{list-style:none;padding:0;margin:1.2em 0 .4em;color:#666;font-size:.92em}
ul.nothing li{margin:.15em 0}
table{border-collapse:collapse;width:100%;font-size:.92em;margin:.4em 0}
th,td{border:1px solid #ddd;padding:.25em .45em;text-align:left;vertical-align:top}
th{background:#f3f3f3}td.n{text-align:right;font-variant-numeric:tabular-nums}
code{font-size:.9em;word-break:break-all}.none{color:#666;font-style:italic}
svg#timeline,svg.chart{width:100%;height:auto;border:1px solid #ddd}
svg text{font-size:11px;fill:#444}
.legend{font-size:.9em}.legend i{display:inline-block;width:1.4em;height:.7em;margin:0 .3em 0 .8em}
@media print{@page{size:A4;margin:12mm}body{max-width:none;margin:0;font-size:10pt}
.langs{display:none}section{break-inside:avoid-page}li.light,tr{break-inside:avoid}
*{-webkit-print-color-adjust:exact;print-color-adjust:exact}}
)";

// Without a script both languages stand side by side; with one, the player may keep either.
constexpr const char* kScript = R"(
<script>
(function(){var p=document.getElementById('langs');p.hidden=false;
p.addEventListener('click',function(e){var k=e.target.getAttribute('data-lang');
if(k!==null)document.body.className=k;});})();
</script>
)";

}  // namespace

namespace detail {

// Leaves body and header open, so the caller can add to the header and must close it. The title
// element can hold only text, hence html() there and both() in the heading. The language buttons
// start hidden, and the script reveals them, so without scripting no dead buttons show. Their
// data-lang becomes the body's class; the empty one shows both languages again.
std::string pageStart(std::string_view titleZh, std::string_view titleEn) {
  return "<!DOCTYPE html>\n<html lang=\"zh-Hant\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         html(titleZh) + " – " + html(titleEn) + "</title>\n<style>" + std::string(kStyle) +
         "</style>\n</head>\n<body>\n<header>\n<h1>" + both(titleZh, titleEn) + "</h1>\n" +
         "<p class=\"langs\" id=\"langs\" hidden><button data-lang=\"\">中文 + English</button>"
         "<button data-lang=\"zh\">中文</button><button data-lang=\"en\">English</button></p>\n";
}

// The script comes last in the body because it looks up the `langs` element at once, which must
// already have been parsed.
std::string pageEnd() { return std::string(kScript) + "</body>\n</html>\n"; }

}  // namespace detail

namespace {

// The severity's text doubles as a CSS class: the page's style colours `problem`, `notice` and
// `ok`, so a different word would lose its colour.
const char* severityClass(findings::Severity s) { return findings::toText(s); }

const char* sideClass(diagnosis::Side side) {
  switch (side) {
    case diagnosis::Side::Player:
      return "player";
    case diagnosis::Side::NotPlayer:
      return "not-player";
    case diagnosis::Side::Unknown:
      break;
  }
  return "unknown";
}

// A stretch of the window on the clock, its seconds of the window beside (alone where the
// clock is not known); the clock is the same in both languages, so it is said once.
std::string spanSaid(const RunFacts& f, int64_t from, int64_t to) {
  const words::Text seconds = words::windowSeconds(from, to);
  const std::string clock = words::clockSpan(f.window, from, to);
  if (clock.empty()) return both(seconds.zh, seconds.en);
  return html(clock) + " " + both("（" + seconds.zh + "）", "(" + seconds.en + ")");
}

// The stretches of the window a finding or a conclusion names; a long list of stretches names
// its first few and counts the rest.
std::string spansSaid(const RunFacts& f, const std::vector<findings::Span>& when) {
  constexpr size_t kMostSpans = 3;
  std::string out;
  for (size_t i = 0; i < when.size() && i < kMostSpans; ++i)
    out += (i ? " · " : "") + spanSaid(f, when[i].fromSecond, when[i].toSecond);
  if (when.size() > kMostSpans) {
    const size_t more = when.size() - kMostSpans;
    out += " " + both(format("（另有 %d 段）", more), format("(and %d more)", more));
  }
  return out;
}

// When a conclusion was: its stretches, else the whole window on the clock, else that the run
// ended before the window started, so the reader never has to guess what an empty time means.
std::string whenSaid(const RunFacts& f, const diagnosis::Conclusion& c) {
  if (!c.when.empty()) return spansSaid(f, c.when);
  if (f.timeline.empty()) return both("觀察期間開始前", "before the window started");
  return both("整個觀察期間", "the whole window") + " " +
         spanSaid(f, f.timeline.front().second, f.timeline.back().second);
}

// Empty when the conclusion names no place on the path: its sentence says where (a proxy, a
// name server, this computer's own traffic), and "not known" would gainsay it.
std::string whereSaid(const diagnosis::Conclusion& c) {
  if (!c.where) return "";
  const diagnosis::Place& w = *c.where;
  std::string out;
  if (w.hop) out += both(words::hop(*w.hop).zh, words::hop(*w.hop).en);
  if (!w.address.empty()) out += (out.empty() ? "" : " ") + std::string("<code>") + html(w.address) + "</code>";
  if (w.owner != path::LossPlace::NotWatched) {
    words::Word owner = words::place(w.owner);
    out += (out.empty() ? "" : "，") + both(owner.zh, owner.en);
  }
  return out;
}

std::optional<bool> playerSide(diagnosis::Side side) {
  if (side == diagnosis::Side::Unknown) return std::nullopt;
  return side == diagnosis::Side::Player;
}

// The diagnosis: what it concludes, then its parts one beside the other (whose side, where on
// the path when it names a place there, when on the clock, how sure), each saying "not known"
// where the figures leave it open, then the one next step.
std::string diagnosisBox(const RunFacts& f, const diagnosis::Diagnosis& d) {
  std::string out;
  for (const diagnosis::Conclusion* c : {&d.lead, d.second ? &*d.second : nullptr}) {
    if (!c || c->en.empty()) continue;
    out += format("<div class=\"cause %s\"><p class=\"verdict\">%s</p>", sideClass(c->side),
                  both(c->zh, c->en));
    auto part = [](std::string_view zh, std::string_view en, const std::string& value) {
      return "<span class=\"part\"><b>" + both(zh, en) + "</b> " + value + "</span>";
    };
    const words::Word side = words::playerSide(playerSide(c->side));
    const words::Word sure = words::sureness(c->confidence);
    // Without a cause there is no side or place to be unknown: only when it was judged.
    const bool cause = c->cause != diagnosis::Cause::NoCauseFound;
    const std::string where = cause ? whereSaid(*c) : "";
    out += "<p class=\"parts\">" +
           (cause ? part("哪一邊：", "Whose side:", both(side.zh, side.en)) : std::string()) +
           (where.empty() ? std::string() : part("位置：", "Where:", where)) +
           part("時間：", "When:", whenSaid(f, *c)) +
           part("把握：", "How sure:", both(sure.zh, sure.en)) + "</p>";
    if (!c->stepEn.empty()) {
      out += "<p class=\"advice\"><b>" + both("下一步：", "Next step:") + "</b> " +
             both(c->stepZh, c->stepEn) + "</p>";
    } else {
      out += "<p class=\"no-step\"><b>" + both("下一步：", "Next step:") + "</b> " +
             both("這次測試沒有可建議的步驟", "none this run can suggest") + "</p>";
    }
    out += "</div>\n";
  }
  return out;
}

// The findings, one light each; a step the diagnosis or a finding before gave is not repeated.
std::string lights(const RunFacts& f, const std::vector<const findings::Finding*>& shown,
                   std::vector<const findings::Advice*>& advised) {
  std::string out;
  for (const findings::Finding* x : shown) {
    out += format("<li class=\"light %s\"><span class=\"dot\"></span><div><p>%s</p>",
                  severityClass(x->severity), both(x->zh, x->en));
    const std::string when = spansSaid(f, x->when);
    if (!when.empty()) out += "<p class=\"when\">" + when + "</p>";
    const bool given = x->advice &&
                       std::find(advised.begin(), advised.end(), x->advice) != advised.end();
    if (!x->adviceZh.empty() && !given) {
      out += "<p class=\"advice\"><b>" + both("下一步：", "Next step:") + "</b> " +
             both(x->adviceZh, x->adviceEn) + "</p>";
      if (x->advice) advised.push_back(x->advice);
    }
    out += "</div></li>\n";
  }
  return out.empty() ? out : "<ul class=\"lights\">\n" + out + "</ul>\n";
}

// The findings split in two: the evidence (those the diagnosis rests on, then the symptoms it
// explains), which follows the diagnosis on the first screen, and the rest, below the run's
// details; each part in the order the rules raised them.
struct FindingLists {
  std::string evidence, rest;
};

FindingLists findingLists(const RunFacts& f, const diagnosis::Conclusions& c) {
  const diagnosis::Diagnosis& d = c.diagnosis;
  std::vector<const findings::Advice*> advised = {d.lead.step};
  if (d.second) advised.push_back(d.second->step);
  auto rank = [&](const findings::Finding& x) {
    for (const diagnosis::Conclusion* k : {&d.lead, d.second ? &*d.second : nullptr}) {
      if (k && std::find(k->restsOn.begin(), k->restsOn.end(), x.id) != k->restsOn.end()) return 0;
    }
    return d.causeOf(x.id) ? 1 : 2;
  };
  std::vector<const findings::Finding*> evidence, rest;
  for (const auto& x : c.findings) (rank(x) < 2 ? evidence : rest).push_back(&x);
  std::stable_sort(evidence.begin(), evidence.end(),
                   [&](const auto* a, const auto* b) { return rank(*a) < rank(*b); });
  FindingLists out;
  out.evidence = lights(f, evidence, advised);
  out.rest = lights(f, rest, advised);
  return out;
}

// The run's details: one line of what a support engineer files a run by (when on the local
// clock, the server, the program, the folder), and under it, folded, the same with their names
// and the build the program ran on.
std::string runDetails(const RunFacts& f, const std::string& shownWorkFolder) {
  const std::string when = words::dateTimeSpan(f.window.start, f.window.end);
  std::string line = "<b>" + both("這次測試：", "This run:") + "</b> " + html(when);
  if (!f.descriptor.host.empty()) {
    line += " · <code>" + html(f.descriptor.host) + ":" + std::to_string(f.descriptor.port) + "</code>";
  }
  line += " · " + html("vopa-network-test " + f.program.version) + " · <code>" +
          html(shownWorkFolder) + "</code>";

  std::string out = "<dl class=\"meta\">\n";
  auto row = [&](std::string_view zh, std::string_view en, const std::string& valueHtml) {
    out += "<dt>" + both(zh, en) + "</dt><dd>" + valueHtml + "</dd>\n";
  };
  row("開始與結束", "Started and ended", html(when));
  if (f.window.windowLastedSeconds > 0) {
    words::Text lasted = words::seconds(f.window.windowLastedSeconds);
    std::string window = both(format("%s（共 %d 秒）", lasted.zh, f.window.windowSeconds),
                              format("%s of %d s", lasted.en, f.window.windowSeconds));
    if (f.window.endedByInterrupt) window += std::string(" ") + both("，由您提前結束", "(ended early by you)");
    if (!f.timeline.empty()) {
      const std::string clock =
          words::clockSpan(f.window, f.timeline.front().second, f.timeline.back().second);
      if (!clock.empty()) window += " " + html(clock);
    }
    row("觀察期間", "Window", window);
  }
  if (!f.descriptor.host.empty()) {
    row("遊戲伺服器", "Game server",
        "<code>" + html(f.descriptor.host) + ":" + std::to_string(f.descriptor.port) + "</code>");
  }
  row("程式", "Program",
      html("vopa-network-test " + f.program.version + " (" + f.program.build + ", " +
           f.program.operatingSystem + ")"));
  row("工作資料夾", "Work folder",
      "<code>" + html(shownWorkFolder) + "</code> " +
          both("（summary.json 在同一資料夾）", "(summary.json beside this page)"));
  out += "</dl>\n";
  return "<details class=\"run\" id=\"run\"><summary>" + line + "</summary>\n" + out + "</details>\n";
}

// A section of the page, and what its heading and "nothing" words are when it has nothing.
struct Part {
  const char* id;
  std::string_view zh, en;
  std::string content;
  std::string_view emptyZh, emptyEn;
};

// The sections with something to show, in order, and after them one short line each for those
// with nothing, so empty headings never push what was found down the page.
std::string parts(const std::vector<Part>& all) {
  std::string out, empty;
  for (const Part& p : all) {
    if (!p.content.empty()) {
      out += detail::section(p.id, p.zh, p.en, p.content, p.emptyZh, p.emptyEn);
    } else {
      empty += format("<li id=\"%s\"><b>%s</b> %s</li>\n", p.id, both(p.zh, p.en),
                      both(p.emptyZh, p.emptyEn));
    }
  }
  if (!empty.empty()) {
    out += "<section id=\"nothing\"><ul class=\"nothing\">\n" + empty + "</ul></section>\n";
  }
  return out;
}

}  // namespace

std::string reportPage(const RunFacts& f, const diagnosis::Conclusions& found,
                       const std::string& shownWorkFolder) {
  std::string page = detail::pageStart("網路測試報告", "Network test report");
  page += format("<section id=\"diagnosis\" class=\"%s\">\n%s</section>\n",
                 sideClass(found.diagnosis.lead.side), diagnosisBox(f, found.diagnosis));
  page += "</header>\n";
  const FindingLists lists = findingLists(f, found);
  if (!lists.evidence.empty()) {
    page += detail::section("evidence", "診斷的依據", "What the diagnosis rests on", lists.evidence,
                            "", "");
  }
  page += runDetails(f, shownWorkFolder);
  // A run that ended at the server descriptor leads with the checks that found why.
  const bool early = f.descriptor.outcome == facts::DescriptorOutcome::Failed;
  std::vector<Part> all;
  Part descriptor{"descriptor", "遊戲伺服器資訊", "The game server's details",
                  detail::descriptorTable(f), "沒有取得遊戲伺服器資訊",
                  "The game server's details were not fetched"};
  if (early) all.push_back(descriptor);
  all.push_back({"findings", "測試結果", "What the run found", lists.rest,
                 lists.evidence.empty() ? "沒有任何結果" : "沒有其他結果",
                 lists.evidence.empty() ? "No findings" : "No other findings"});
  all.push_back({"timeline", "逐秒經過", "Second by second",
                 detail::timelineChart(f, found.diagnosis),
                 "沒有逐秒的資料：測試在觀察期間開始前就結束了",
                 "No second-by-second figures: the run ended before the window"});
  all.push_back({"path", "到遊戲伺服器的路徑", "The path to the game server", detail::hopTable(f),
                 "沒有觀察路徑", "The path was not watched"});
  all.push_back({"connections", "遊戲連線", "Game connections", detail::connectionTables(f),
                 "沒有擷取封包", "Nothing was captured"});
  all.push_back({"probes", "連接埠測試", "Port probes", detail::probeTables(f),
                 "沒有測試連接埠", "No port was probed"});
  all.push_back({"link", "這台電腦的網路連線", "This computer's link", detail::linkTable(f),
                 "沒有檢查這台電腦的網路連線", "The link was not checked"});
  all.push_back({"tools", "診斷工具", "Diagnostic tools", detail::toolTable(f),
                 "沒有執行診斷工具", "No diagnostic tool was run"});
  if (!early) all.push_back(descriptor);
  page += parts(all);
  page += detail::runFocus(f);
  return page + detail::pageEnd();
}

Error writeReport(const std::string& path, const RunFacts& facts,
                  const diagnosis::Conclusions& found, const std::string& shownWorkFolder) {
  return platform::writeWholeFile(path, reportPage(facts, found, shownWorkFolder));
}

void removeReport(const std::string& folder) {
  // The result is dropped on purpose: having no earlier page is the ordinary case.
  platform::removePath(platform::joinPath(folder, kReportName));
}

std::string shownFolder(const std::string& build, const std::string& folderName) {
  // The variable is left unexpanded because its value may contain the user's name. The text is for
  // reading, not for opening files; any build name other than exactly "Windows" gets the second
  // form.
  return build == "Windows" ? "%TEMP%\\" + folderName : "$TMPDIR/" + folderName;
}

std::vector<std::string> pageLines(const std::string& path) {
  // These lines go to a console, so the path is not escaped as HTML.
  return {"報告頁面：" + path, "Report page: " + path};
}

}  // namespace vopa::report
