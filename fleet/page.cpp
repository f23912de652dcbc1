/*
 * Turns a finished FleetReport into two texts, a bilingual HTML page and an indented JSON
 * document, taking the report's counts and row order as they stand. fleetPage writes the head and
 * the period, then hands section() five fragments, each from a helper that returns an empty string
 * when its list has no rows, along with a sentence for that case. Report strings pass through
 * html() on their way into the markup, while both() supplies the fixed captions. fleetJson uses
 * none of the helpers and leaves out the latest runs.
 */
#include "fleet/page.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "report/html.h"

namespace vopa::fleet {

namespace {

using report::detail::both;
using report::detail::html;
using report::detail::section;

// The separator goes in front of an item once the result holds text, so leading empty strings add
// no comma: "", "a", "b" gives "a, b". Nothing is escaped here, because callers pass both raw text
// and finished markup.
std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& v : list) out += (out.empty() ? "" : ", ") + v;
  return out;
}

// Returns a complete table cell, so callers place it between other cells and must not wrap it in
// one of their own.
std::string num(int64_t v) { return "<td class=\"n\">" + std::to_string(v) + "</td>"; }

// The result is markup and must not be escaped again. An owner outside the two known names is
// shown as it stands, untranslated, and an empty one becomes a dash.
std::string ownerText(const std::string& owner) {
  if (owner == "provider") return both("網路業者", "provider");
  if (owner == "near server") return both("伺服器附近（機房）", "near the server (data centre)");
  if (owner.empty()) return "–";
  return html(owner);
}

// Substring tests let one kind carry both signs: a kind holding both words gives the two captions
// joined by " + ", loss first whatever their order in the text. A kind with neither word gives a
// dash.
std::string kindText(const std::string& kind) {
  std::string out;
  if (kind.find("loss") != std::string::npos) out += both("封包遺失", "loss");
  if (kind.find("latency") != std::string::npos) {
    out += (out.empty() ? "" : " + ") + both("來回時間升高", "round trip rises");
  }
  return out.empty() ? "–" : out;
}

std::string clusterTable(const FleetReport& r) {
  if (r.clusters.empty()) return {};
  std::string out = "<table id=\"clusters\"><tr><th>" + both("位址", "Address") + "</th><th>" +
                    both("小時（UTC）", "Hour (UTC)") + "</th><th>" + both("現象", "What") + "</th><th>" +
                    both("玩家", "Players") + "</th><th>" + both("執行", "Runs") + "</th><th>" +
                    both("時間", "Times") + "</th><th>" + both("所屬（判讀）", "Owner as read") +
                    "</th><th>" + both("遊戲伺服器", "Game servers") + "</th></tr>\n";
  for (const auto& c : r.clusters) {
    // Owners become markup before they are joined, so the joined text goes out as it is. The
    // servers below are raw text, and are joined first and escaped as one string.
    std::vector<std::string> owners;
    for (const auto& o : c.owners) owners.push_back(ownerText(o));
    // substr(11) drops the date and the space, leaving "01:18:51" of a "YYYY-MM-DD 01:18:51" time.
    // Both times must hold at least 11 characters, since substr throws std::out_of_range when the
    // position lies past the end.
    out += "<tr class=\"cluster\"><td><code>" + html(c.address) + "</code>" +
           (c.network ? " " + both("（同一 /24 的多個位址）", "(several addresses of one /24)") : "") +
           "</td><td>" + html(c.hour) + "</td><td>" + kindText(c.kind) + "</td>" + num(c.players) +
           num(c.runs) + "<td>" + html(c.first.substr(11)) + " – " + html(c.last.substr(11)) +
           "</td><td>" + joined(owners) + "</td><td><code>" + html(joined(c.servers)) +
           "</code></td></tr>\n";
  }
  return out + "</table>\n";
}

std::string serverTable(const FleetReport& r) {
  if (r.servers.empty()) return {};
  std::string out = "<table id=\"servers\"><tr><th>" + both("遊戲伺服器", "Game server") + "</th><th>" +
                    both("執行", "Runs") + "</th><th>" + both("玩家", "Players") + "</th><th>" +
                    both("有遺失的執行", "Runs with loss") + "</th><th>" +
                    both("遺失不在玩家家中的執行", "Runs with loss outside the player's home") +
                    "</th></tr>\n";
  for (const auto& s : r.servers) {
    // Runs without a server address keep their row under a dash, so their counts stay visible in
    // the table.
    out += "<tr><td><code>" + html(s.server.empty() ? "–" : s.server) + "</code></td>" + num(s.runs) +
           num(s.players) + num(s.withLoss) + num(s.withSharedLoss) + "</tr>\n";
  }
  return out + "</table>\n";
}

std::string providerTable(const FleetReport& r) {
  if (r.providers.empty()) return {};
  std::string out = "<table id=\"providers\"><tr><th>" +
                    both("網路業者（第一個業者節點）", "Provider (its first hop)") + "</th><th>" +
                    both("執行", "Runs") + "</th><th>" + both("玩家", "Players") + "</th><th>" +
                    both("有遺失的執行", "Runs with loss") + "</th></tr>\n";
  // Rows appear in the order the report holds them; a different sorting has to be made where the
  // report is built.
  for (const auto& p : r.providers) {
    out += "<tr><td><code>" + html(p.provider) + "</code></td>" + num(p.runs) + num(p.players) +
           num(p.withLoss) + "</tr>\n";
  }
  return out + "</table>\n";
}

// Runs per hour as stacked bars, one colour per conclusion, as the run page colours its lights.
std::string hourChart(const FleetReport& r) {
  if (r.hours.empty()) return {};
  // The order here is the stacking order, from the baseline up. The last entry, with the empty
  // name, gathers the severities outside the three known ones and is drawn as "other".
  static const std::pair<const char*, const char*> kColours[] = {
      {"ok", "#2e7d32"}, {"notice", "#e6a100"}, {"problem", "#c62828"}, {"", "#999"}};
  // Starting at 1 keeps the division by most defined even if the hours' counts are all zero.
  // Otherwise the hour with the largest total sets the scale and fills the full height.
  int64_t most = 1;
  for (const auto& h : r.hours) {
    int64_t sum = 0;
    for (const auto& [k, v] : h.bySeverity) sum += v;
    most = std::max(most, sum);
  }
  const double left = 40, top = 10, height = 160, width = 1000;
  // Hours share the width equally: 24 hours get about 41.7 units each. The early return above
  // keeps the divisor from being zero.
  double bar = width / static_cast<double>(r.hours.size());
  std::string svg = format("<svg class=\"chart\" id=\"hours\" viewBox=\"0 0 %d %d\" role=\"img\">",
                           static_cast<int>(left + width + 10), static_cast<int>(top + height + 40));
  svg += format("<text x=\"%s\" y=\"%s\" text-anchor=\"end\">%d</text>", oneDecimal(left - 4),
                oneDecimal(top + 10), most);
  for (size_t i = 0; i < r.hours.size(); ++i) {
    const HourRow& h = r.hours[i];
    // SVG's y axis grows downwards, so a stack starts at the baseline, 170, and y moves up by a
    // segment's height before that segment is drawn.
    double y = top + height;
    for (const auto& [severity, colour] : kColours) {
      int64_t n = 0;
      for (const auto& [k, v] : h.bySeverity) {
        bool known = k == "ok" || k == "notice" || k == "problem";
        // An unknown severity matches just the empty-named entry, so it is counted once and the
        // segments add up to the hour's total, the same sum that the scale was taken from.
        if (k == severity || (!known && *severity == '\0')) n += v;
      }
      if (n == 0) continue;
      // With most at 8, a count of 2 gives 160 * 2 / 8 = 40 units, so the first segment of a stack
      // runs from y 130 to 170.
      double bh = height * static_cast<double>(n) / static_cast<double>(most);
      y -= bh;
      // Each bar is drawn 2 units narrower than its slot and shifted by 1, which leaves a gap. The
      // minimum of 1 matters for long periods: at 1000 hours a slot is 1 unit wide and the
      // subtraction would give a negative width.
      svg += format("<rect class=\"%s\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"%s\">"
                    "<title>%s %s: %d</title></rect>",
                    *severity ? severity : "other", oneDecimal(left + bar * static_cast<double>(i) + 1),
                    oneDecimal(y), oneDecimal(std::max(1.0, bar - 2)), oneDecimal(bh), colour,
                    html(h.hour), *severity ? severity : "other", n);
    }
    // Up to 48 hours each get a label; beyond that they are thinned so the texts don't overlap. A
    // week of 168 hours has a step of 168 / 24 + 1 = 8, which gives 21 labels.
    if (r.hours.size() <= 48 || i % (r.hours.size() / 24 + 1) == 0) {
      svg += format("<text x=\"%s\" y=\"%s\" text-anchor=\"middle\">%s</text>",
                    oneDecimal(left + bar * (static_cast<double>(i) + 0.5)), oneDecimal(top + height + 14),
                    html(h.hour.substr(11, 2)));
    }
  }
  svg += "</svg>\n";
  // These colours repeat the values in kColours, so a change to one has to be made in the other.
  std::string legend = "<p class=\"legend\"><i style=\"background:#2e7d32\"></i>" +
                       both("沒有問題", "no problem") + "<i style=\"background:#e6a100\"></i>" +
                       both("值得注意", "worth knowing") + "<i style=\"background:#c62828\"></i>" +
                       both("有問題", "a problem") + "</p>\n";
  return svg + legend;
}

std::string latestTable(const FleetReport& r) {
  if (r.latest.empty()) return {};
  std::string out = "<table id=\"latest\"><tr><th>" + both("時間（UTC）", "Time (UTC)") + "</th><th>" +
                    both("對外 IP 位址", "Public IP address") + "</th><th>" + both("遊戲伺服器", "Game server") +
                    "</th><th>" + both("主要結論", "Leading finding") + "</th><th>" +
                    both("遺失開始於", "Loss starts") + "</th></tr>\n";
  for (const auto& l : r.latest) {
    // The severity becomes the row's class, which leaves its look to the page's style sheet. The
    // address after the loss text is left out, with its code element, when it is empty.
    out += "<tr class=\"" + html(l.leadingSeverity) + "\"><td>" + html(l.time) + "</td><td><code>" +
           html(l.publicAddress) + "</code></td><td><code>" + html(l.server) + "</code></td><td>" +
           html(l.leadingFinding) + "</td><td>" + html(l.lossStarts) +
           (l.eventAddress.empty() ? "" : " <code>" + html(l.eventAddress) + "</code>") + "</td></tr>\n";
  }
  return out + "</table>\n";
}

}  // namespace

std::string fleetPage(const FleetReport& r) {
  std::string out = report::detail::pageStart("玩家網路測試總覽", "Players' network tests at a glance");
  // A range equal to a default-constructed ReportRange means no limits were set and reads "all
  // runs"; changing either end shows both. The header's closing tag is written here, so pageStart
  // has to leave that element open.
  out += "<dl class=\"meta\">\n<dt>" + both("期間（UTC）", "Period (UTC)") + "</dt><dd>" +
         (r.range.since == ReportRange().since && r.range.until == ReportRange().until
              ? both("全部", "all runs")
              : html(r.range.since) + " – " + html(r.range.until)) +
         "</dd>\n<dt>" + both("執行", "Runs") +
         "</dt><dd>" + std::to_string(r.runs) + "</dd>\n<dt>" + both("玩家（依對外 IP 位址）", "Players (by public IP address)") +
         "</dt><dd>" + std::to_string(r.players) + "</dd>\n</dl>\n</header>\n";
  // The figure 3 in the empty-case sentence is plain text; it has to follow the threshold used
  // when clusters are formed.
  out += section("clusters-section", "群聚：多位玩家在同一小時於同一位址開始遺失",
                 "Clusters: several players' loss starting at one address in one hour",
                 clusterTable(r), "沒有群聚：沒有任何位址在同一小時內讓 3 位以上的玩家開始遺失或來回時間升高",
                 "No cluster: at no address did loss or a rise of the round trip start for 3 or more players in one hour");
  out += section("hours-section", "每小時的執行與結論", "Runs per hour by what they concluded",
                 hourChart(r), "沒有執行", "No runs");
  out += section("servers-section", "各遊戲伺服器", "Per game server", serverTable(r), "沒有執行",
                 "No runs");
  out += section("providers-section", "各網路業者", "Per provider", providerTable(r), "沒有執行",
                 "No runs");
  out += section("latest-section", "最近的執行", "Latest runs", latestTable(r), "沒有執行", "No runs");
  return out + report::detail::pageEnd();
}

std::string fleetJson(const FleetReport& r) {
  nlohmann::ordered_json clusters = nlohmann::ordered_json::array();
  for (const auto& c : r.clusters) {
    clusters.push_back({{"address", c.address},
                        {"network", c.network},
                        {"kind", c.kind},
                        {"owner", c.owners},
                        {"hour", c.hour},
                        {"first", c.first},
                        {"last", c.last},
                        {"runs", c.runs},
                        {"players", c.players},
                        {"game_servers", c.servers}});
  }
  nlohmann::ordered_json servers = nlohmann::ordered_json::array();
  for (const auto& s : r.servers) {
    servers.push_back({{"server", s.server}, {"runs", s.runs}, {"players", s.players},
                       {"runs_with_loss", s.withLoss}, {"runs_with_shared_loss", s.withSharedLoss}});
  }
  nlohmann::ordered_json providers = nlohmann::ordered_json::array();
  for (const auto& p : r.providers) {
    providers.push_back({{"provider", p.provider}, {"runs", p.runs}, {"players", p.players},
                         {"runs_with_loss", p.withLoss}});
  }
  nlohmann::ordered_json hours = nlohmann::ordered_json::array();
  for (const auto& h : r.hours) {
    nlohmann::ordered_json by = nlohmann::ordered_json::object();
    // Severities keep their own names here, including those the chart folds into "other".
    for (const auto& [k, v] : h.bySeverity) by[k] = v;
    hours.push_back({{"hour", h.hour}, {"by_severity", by}});
  }
  nlohmann::ordered_json doc = {{"since", r.range.since}, {"until", r.range.until},
                                {"runs", r.runs},         {"players", r.players},
                                {"clusters", clusters},   {"game_servers", servers},
                                {"providers", providers}, {"hours", hours}};
  // Text outside ASCII is written as it is. The replace handler puts U+FFFD in place of invalid
  // UTF-8, where the default handler would throw and lose the whole document.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace vopa::fleet
