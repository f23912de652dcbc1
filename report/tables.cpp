// The tables below the chart: each shows one subsystem's facts as the summary holds them, in both
// languages where the page itself words something (the facts' own texts stay as they came).
#include <algorithm>
#include <utility>

#include "platform/text.h"
#include "report/html.h"
#include "words/words.h"

namespace vopa::report::detail {

namespace {

using Words = words::Word;

// A table with its header; a cell is HTML already, class "n" aligns figures right.
class Table {
 public:
  // The markup is built up in html_ from here on, starting with the header row. The id is written
  // into the attribute as it is, without escaping, so pass only a plain identifier; a null id
  // leaves the attribute out.
  Table(std::initializer_list<Words> heads, const char* id = nullptr) {
    html_ = id ? format("<table id=\"%s\"><tr>", id) : std::string("<table><tr>");
    for (const auto& h : heads) html_ += "<th>" + both(h.zh, h.en) + "</th>";
    html_ += "</tr>\n";
  }
  // Cells go in unescaped, so text that came from a capture, a command or an error must pass
  // through code() or html() first. The numbers in `figures` are column positions counted from 0:
  // {2, 3, 4} aligns the third to the fifth cell right.
  void row(std::initializer_list<std::string> cells, const char* cls = nullptr,
           std::initializer_list<size_t> figures = {}) {
    html_ += cls ? format("<tr class=\"%s\">", cls) : std::string("<tr>");
    size_t i = 0;
    for (const auto& c : cells) {
      // The index advances here, once per cell, whether or not the cell turns out to be a figure.
      bool n = std::find(figures.begin(), figures.end(), i++) != figures.end();
      html_ += (n ? "<td class=\"n\">" : "<td>") + c + "</td>";
    }
    html_ += "</tr>\n";
    ++rows_;
  }
  // A row whose cells are HTML already, each `<td>` whole (with its own class or marks).
  void rowOfCells(const std::string& cells, const char* cls) {
    html_ += format("<tr class=\"%s\">%s</tr>\n", cls, cells);
    ++rows_;
  }
  // A table that got no row yields an empty string, not a bare header. Callers rely on this: they
  // test the result for emptiness to choose a "none" line, drop a heading or leave the whole
  // section out. The closing tag goes onto a copy, so html_ itself stays open.
  std::string done() const { return rows_ ? html_ + "</table>\n" : ""; }

 private:
  std::string html_;
  // Rows added so far, the header not counted; zero makes done() return nothing. Any new way of
  // adding a row must raise it too.
  size_t rows_ = 0;
};

std::string said(Words w) { return both(w.zh, w.en); }
// Escapes the text, so a name or an error message cannot open an element. Empty text becomes a
// dash, which keeps an absent value visible in its cell.
std::string code(std::string_view text) { return text.empty() ? "–" : "<code>" + html(text) + "</code>"; }
std::string count(uint64_t v) { return std::to_string(v); }

// Three states: a dash says the question has no answer, which a reader must not mistake for a
// "no".
std::string yesNo(const std::optional<bool>& v) {
  if (!v) return "–";
  return *v ? said({"是", "yes"}) : said({"否", "no"});
}

// A missing figure shows as a dash, so it is not read as a measured 0%.
std::string percentCell(const std::optional<double>& v) { return v ? words::percent(*v) : "–"; }

std::string bitsPerSecond(const std::optional<uint64_t>& v) { return v ? words::bitRate(*v) : "–"; }

// At most this many game connections and port probes are listed: a run that opened thousands,
// or a server name that resolved to thousands of addresses, keeps the page small, and
// summary.json holds every one.
constexpr size_t kMostConnections = 100;
constexpr size_t kMostProbes = 100;

// The line under a table that left `count` rows of `what` out.
std::string moreListed(size_t count, Words what, std::string_view listedIn) {
  // Both languages get the same count and file name. For 2000 probes of which 100 are shown, the
  // caller passes 1900.
  return "<p>" + both(format("另有 %d 個%s列在 %s 中", count, what.zh, std::string(listedIn)),
                      format("%d more %s are listed in %s", count, what.en, std::string(listedIn))) +
         "</p>\n";
}

}  // namespace

// Without a target or without hops there is no table: the page gets one line with the reason, or
// an empty string when no reason is known either. An error about the target takes precedence over
// the path's own error.
std::string hopTable(const RunFacts& f) {
  const path::PathFacts& p = f.path;
  if (p.target.empty() || p.hops.empty()) {
    std::string why = !f.pathTargetError.empty() ? f.pathTargetError : p.error;
    return why.empty() ? "" : "<p class=\"none\">" + said({"沒有觀察路徑：", "The path was not watched:"}) +
                                  " " + code(why) + "</p>\n";
  }
  const path::PathReading& r = p.reading;
  // mtr's columns, and the jitter beside them; each figure's cell is marked with its key, which
  // the page's script fills for a stretch the reader picks and restores for the whole window.
  Table t({{"躍點", "Hop"},
           {"位址", "Address"},
           {"歸屬（判讀）", "Owner as read"},
           {"遺失率", "Loss%"},
           {"送出", "Snt"},
           {"最後（毫秒）", "Last (ms)"},
           {"平均（毫秒）", "Avg (ms)"},
           {"最佳（毫秒）", "Best (ms)"},
           {"最差（毫秒）", "Wrst (ms)"},
           {"標準差（毫秒）", "StDev (ms)"},
           {"抖動（毫秒）", "Jitter (ms)"},
           {"備註", "Note"}},
          "hops");
  // The value is placed in the cell as HTML, unescaped, so hand it only figures and dashes. The
  // keys are shared with the page's script: renaming one here means renaming it there.
  auto marked = [](const char* key, const std::string& value) {
    return format("<td class=\"n\" data-k=\"%s\">%s</td>", key, value);
  };
  // Hops and owners are matched by position, not by TTL, so both lists must keep the same order.
  // The bounds check below lets the owner list be shorter; a hop past its end shows a dash as its
  // owner.
  for (size_t i = 0; i < p.hops.size(); ++i) {
    const path::HopFacts& h = p.hops[i];
    std::string addresses;
    // A hop can have answered from several addresses: they stack in one cell, with a break before
    // each but the first. A hop with none gets an asterisk.
    for (const auto& a : h.addresses) addresses += std::string(addresses.empty() ? "" : "<br>") + code(a.address);
    if (addresses.empty()) addresses = "*";
    std::string owner = "–";
    if (i < r.owners.size() && r.owners[i].owner != path::LossPlace::NotWatched) {
      words::Word by = words::evidence(r.owners[i].by);
      owner = said(words::place(r.owners[i].owner)) + (by.zh.empty() ? "" : " " + said(by));
    }
    std::string note;
    auto has = [&](const std::vector<int>& list) {
      return std::find(list.begin(), list.end(), h.ttl) != list.end();
    };
    // The order of these tests is a ranking, because each assignment replaces the note before it.
    // A game server that never answered reads "never answered", and a hop listed as rate limited
    // reads so whatever came earlier.
    if (h.isTarget) note = said({"遊戲伺服器", "the game server"});
    if (has(r.silentTtls)) note = said({"從未回應", "never answered"});
    if (has(r.rateLimitedTtls)) note = said({"只限制自己的回應", "limits its own answers only"});
    // This one is appended instead of assigned, so where the loss begins is still said beside any
    // note set above.
    if (r.lossShownAtTtl == h.ttl) note += " " + said({"遺失從這裡開始出現", "loss shows from here"});
    // The cells must follow the order of the twelve heads above, since nothing checks a row's
    // cells against the header.
    t.rowOfCells("<td class=\"n\">" + std::to_string(h.ttl) + "</td><td>" + addresses + "</td><td>" + owner +
                     "</td>" + marked("loss", percentCell(h.lossPct)) + marked("snt", count(h.sent)) +
                     marked("last", figure(h.rtt.lastMs)) + marked("avg", figure(h.rtt.meanMs)) +
                     marked("best", figure(h.rtt.bestMs)) + marked("wrst", figure(h.rtt.worstMs)) +
                     marked("stdev", figure(h.rtt.stdDevMs)) + marked("jitter", figure(h.rtt.jitterMs)) +
                     "<td>" + note + "</td>",
                 "hop");
  }
  std::string out = t.done();
  // Every hop's probes, those beyond the last hop shown too (all of them when nothing answered).
  out += "<p>" + both(format("送出的探測封包（所有躍點）：%s 個", count(p.probesSent)),
                      format("Probes sent (every hop): %s", count(p.probesSent))) +
         "</p>\n";
  // The line appears only when a largest size was found; otherwise nothing is said about it.
  if (p.mtu.largestBytes) {
    out += "<p>" + both(format("路徑上最大可通過的封包：%d 位元組", *p.mtu.largestBytes),
                        format("Largest packet through the path: %d bytes", *p.mtu.largestBytes)) +
           "</p>\n";
  }
  return out;
}

std::string connectionTables(const RunFacts& f) {
  Table captures({{"介面", "Interface"}, {"擷取的封包", "Frames recorded"}, {"檔案", "File"}, {"錯誤", "Error"}});
  for (const auto& c : f.captures) {
    // The description is preferred as the interface's label, and the interface name stands in when
    // it is empty.
    captures.row({code(c.description.empty() ? c.interfaceName : c.description), count(c.frames),
                  code(c.fileName), code(c.error)},
                 nullptr, {1});
  }
  // These hold pointers into f.captures, not copies, so they are good only while f lives and is
  // unchanged, which this call guarantees. A capture without health figures still has its row in
  // the table above but adds no connections below.
  std::vector<CaptureGame> healths;
  for (const auto& c : f.captures)
    if (c.health) healths.push_back({&*c.health, &c.game});
  std::string out = captures.done();
  if (!f.captureListError.empty())
    out += "<p class=\"none\">" + said({"無法列出網路介面：", "No interface could be listed:"}) + " " +
           code(f.captureListError) + "</p>\n";
  // With neither a capture nor a listing error the section is empty, so the page does not go on to
  // say that the captures held no game connection.
  if (out.empty()) return "";
  return out + gameConnectionTable(healths, "summary.json", "game-connections");
}

std::string gameConnectionTable(const std::vector<CaptureGame>& captures, std::string_view listedIn,
                                const std::string& id) {
  Table games({{"用戶端", "Client"},
               {"伺服器", "Server"},
               {"送出／收到（位元組）", "Bytes sent/received"},
               {"遺失：往伺服器／往這台電腦", "Lost: to the server/to this computer"},
               {"卡住（最長，秒）", "Freezes (longest, s)"},
               {"結束", "Ended"}},
              id.c_str());
  // The limit covers all captures together, not each one: `all` counts every game connection met,
  // `listed` those that got a row, and `refused` the attempts kept out of both.
  size_t listed = 0, all = 0, refused = 0;
  for (const auto& c : captures) {
    refused += c.game->refused.size();
    // The game's connections are indexes into the same capture's health->connections, so the two
    // pointers of a CaptureGame must come from one capture.
    for (size_t i : c.game->connections) {
      const analysis::ConnectionFacts& k = c.health->connections[i];
      // The loop goes on past the limit to complete the count. With 400 connections, the first 100
      // are listed, `all` reaches 400, and the line below the table reports 300 more.
      if (all++ >= kMostConnections) continue;
      ++listed;
      games.row(
          {code(k.client), code(k.server),
           count(k.bytesFromClient) + " / " + count(k.bytesFromServer),
           words::percent(k.lostToServerPercent) + " / " + words::percent(k.lostToClientPercent),
           count(k.freezes) + " (" + words::figure(k.longestFreezeS) + ")",
           said(words::endedBy(k.endedBy))},
          "connection", {2, 3, 4});
    }
  }
  std::string table = games.done();
  if (table.empty()) {
    table = "<p class=\"none\">" + said({"擷取中沒有遊戲的連線", "The captures held no game connection"}) + "</p>\n";
  } else if (all > listed) {
    table += moreListed(all - listed, {"連線", "connections"}, listedIn);
  }
  // This stands apart from the choice above: a run whose attempts were all refused shows both the
  // "no game connection" line and this count.
  if (refused > 0) {
    table += "<p class=\"refused\">" +
             both(format("伺服器的連接埠拒絕了遊戲的 %d 次連線嘗試：沒有建立連線，所以不列為連線。", refused),
                  format("The server's port refused %d of the game's attempts to connect: no connection was "
                         "made, so none is listed as one.",
                         refused)) +
             "</p>\n";
  }
  return table;
}

std::string probeTables(const RunFacts& f) {
  Table probes({{"位址", "Address"}, {"結果", "Outcome"}, {"連線時間（毫秒）", "Connect (ms)"}, {"錯誤", "Error"}});
  // The probes that failed first, where a reader looks, each group in the order probed.
  std::vector<const server::ProbeFact*> shown;
  // Pointers are sorted in place of the facts, since f is const and its own order must stay as
  // probed.
  for (const auto& p : f.probes) shown.push_back(&p);
  std::stable_partition(shown.begin(), shown.end(),
                        [](const server::ProbeFact* p) { return p->outcome != server::ConnectClass::Connected; });
  // The cut comes after the partition, so that failures are the last to be dropped. With 2000
  // probes of which 10 failed, the list holds those 10 and then the first 90 that connected.
  if (shown.size() > kMostProbes) shown.resize(kMostProbes);
  for (const server::ProbeFact* p : shown)
    probes.row({code(p->address), said(words::probeOutcome(p->outcome)),
                words::figure(p->connectMs), code(p->error)},
               "probe", {2});
  Table series({{"位址", "Address"},
                {"嘗試／成功", "Attempts/succeeded"},
                {"一般／最慢的 5%／最長（毫秒）", "Median/p95/max (ms)"},
                {"第一個封包遺失", "First packet lost"}});
  for (const auto& l : f.latency)
    series.row({code(l.address), format("%d / %d", l.attempts, l.successes),
                figure(l.medianMs) + " / " + figure(l.p95Ms) + " / " + figure(l.maxMs),
                std::to_string(l.lostFirstPackets)},
               nullptr, {1, 2, 3});
  std::string out = probes.done();
  if (f.probes.size() > shown.size())
    out += moreListed(f.probes.size() - shown.size(), {"連接埠測試", "port probes"}, "summary.json");
  // The heading is added only when the series has rows, so it never stands over nothing.
  std::string more = series.done();
  if (!more.empty()) out += "<h3>" + said({"觀察期間的連線嘗試", "Handshakes during the window"}) + "</h3>\n" + more;
  return out;
}

std::string linkTable(const RunFacts& f) {
  const link::LinkFacts& l = f.link;
  if (l.interfaceName.empty() && l.error.empty()) return "";
  Table t({{"項目", "Item"}, {"內容", "Value"}});
  auto row = [&](Words w, std::string value) { t.row({said(w), std::move(value)}); };
  row({"介面", "Interface"}, code(l.interfaceName));
  // When the link could not be read, the error replaces all the other properties, so they are not
  // shown as a column of dashes.
  if (l.error.empty()) {
    row({"類型", "Kind"}, said(words::linkKind(l.kind)));
    row({"速度", "Speed"}, bitsPerSecond(l.speedBps));
    row({"MTU", "MTU"}, l.mtu ? std::to_string(*l.mtu) : "–");
    row({"預設閘道", "Gateway"}, code(l.gateway));
    std::string dns;
    for (const auto& d : l.dnsServers) dns += std::string(dns.empty() ? "" : " ") + code(d);
    row({"DNS 伺服器", "DNS servers"}, dns.empty() ? "–" : dns);
    if (l.wifi) {
      row({"Wi-Fi 訊號", "Wi-Fi signal"},
          (l.wifi->signalDbm ? std::to_string(*l.wifi->signalDbm) + " dBm " : std::string()) +
              (l.wifi->qualityPercent ? std::to_string(*l.wifi->qualityPercent) + "%" : std::string()));
    }
  } else {
    row({"錯誤", "Error"}, code(l.error));
  }
  return t.done();
}

std::string toolTable(const RunFacts& f) {
  Table t({{"指令", "Command"}, {"結果", "Outcome"}, {"結束狀態", "Exit status"}, {"秒", "Seconds"},
           {"錯誤", "Error"}});
  for (const auto& c : f.report.commands)
    t.row({code(c.commandLine), said(words::toolOutcome(c.outcome)),
           c.exitStatus ? std::to_string(*c.exitStatus) : "–", words::figure(c.seconds),
           code(c.error)},
          "tool", {2, 3});
  std::string out = t.done();
  // Either field is enough for this line, even when no command ran and the table is empty. With
  // only an error, the address shows as a dash and the error follows it.
  if (!f.report.publicAddress.empty() || !f.report.publicAddressError.empty()) {
    out += "<p>" + said({"對外 IP 位址：", "Public IP address:"}) + " " +
           code(f.report.publicAddress) +
           (f.report.publicAddressError.empty() ? "" : " " + code(f.report.publicAddressError)) +
           "</p>\n";
  }
  return out;
}

std::string descriptorTable(const RunFacts& f) {
  const facts::DescriptorFacts& d = f.descriptor;
  if (d.url.empty()) return "";
  Table t({{"項目", "Item"}, {"內容", "Value"}});
  auto row = [&](Words w, std::string value) { t.row({said(w), std::move(value)}); };
  row({"位址", "Address"}, code(d.url));
  if (!d.proxy.empty()) row({"代理伺服器", "Proxy"}, code(d.proxy));
  // Only Failed reads as a failure here; any other outcome is worded as fetched, so a new outcome
  // value needs its own case.
  row({"結果", "Outcome"}, d.outcome == facts::DescriptorOutcome::Failed ? said({"失敗", "failed"})
                                                                        : said({"已取得", "fetched"}));
  if (!d.error.empty()) row({"錯誤", "Error"}, code(d.error));
  // Each check gets a row only if its own condition holds, so the table does not list checks
  // without a result. A status of 0 stands for no reply from the server and is left out likewise.
  if (d.checks) {
    const server::DescriptorChecks& k = *d.checks;
    if (k.proxyAnswered) row({"代理伺服器有回應", "The proxy answered"}, yesNo(k.proxyAnswered));
    if (k.gatewayAnswered)
      row({"預設閘道有回應", "The gateway answered"}, code(k.gateway) + " " + yesNo(k.gatewayAnswered));
    if (k.hostResolved) row({"可以查到伺服器名稱", "The server's name resolved"}, code(k.host) + " " + yesNo(k.hostResolved));
    if (k.otherNameResolved)
      row({"可以查到其他名稱", "Another name resolved"}, code(k.otherName) + " " + yesNo(k.otherNameResolved));
    if (k.httpStatus != 0) row({"伺服器回覆的狀態", "The server's status"}, std::to_string(k.httpStatus));
  }
  return t.done();
}

}  // namespace vopa::report::detail
