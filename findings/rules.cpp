#include "findings/rules.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "findings/advice.h"
#include "findings/thresholds.h"
#include "platform/stats.h"
#include "platform/text.h"

namespace vopa::findings {

const char* toText(Severity s) {
  switch (s) {
    case Severity::Ok:
      return "ok";
    case Severity::Notice:
      return "notice";
    case Severity::Problem:
      return "problem";
  }
  return "ok";
}

namespace {

using vopa::toText;  // the text forms of figures, beside this namespace's own of a severity

// What every rule reads: the facts, the path's reading among them.
struct Context {
  const facts::RunFacts& f;
  const path::PathReading& reading;
};

using Findings = std::vector<Finding>;

std::string percent(double v) { return compactDecimal(v) + "%"; }

// A text from outside (a server, a tool, the system), safe to show and short enough for a sentence.
std::string outside(const std::string& s) { return visibleText(s, 120); }

void add(Findings& out, const char* id, Severity severity, std::string zh, std::string en,
         std::vector<Figure> figures = {}) {
  out.push_back({id, severity, std::move(zh), std::move(en), std::move(figures), {}, {}});
}

// --- The server: descriptor, name, port -------------------------------------------------------

void descriptorRule(const Context& c, Findings& out) {
  const facts::DescriptorFacts& d = c.f.descriptor;
  if (d.outcome != facts::DescriptorOutcome::Failed) return;
  std::string why = outside(d.error);
  add(out, "descriptor_failed", Severity::Problem,
      "無法取得要測試的遊戲伺服器資訊，測試無法進行（" + why + "）",
      "The game server's details could not be fetched, so the test could not run (" + why + ")",
      {{"url", outside(d.url)}, {"error", why}});
}

// The figures of the checks that were made.
std::vector<Figure> checkFigures(const server::DescriptorChecks& k) {
  auto yesNo = [](bool v) { return std::string(v ? "yes" : "no"); };
  std::vector<Figure> figures = {{"fetch_error_kind", server::toText(k.fetchErrorKind)}};
  if (k.httpStatus != 0) figures.push_back({"http_status", std::to_string(k.httpStatus)});
  if (!k.proxy.empty()) figures.push_back({"proxy", outside(k.proxy)});
  if (k.proxyAnswered) figures.push_back({"proxy_answered", yesNo(*k.proxyAnswered)});
  if (k.gatewayAnswered) {
    figures.push_back({"gateway", k.gateway.empty() ? "none" : k.gateway});
    figures.push_back({"gateway_answered", yesNo(*k.gatewayAnswered)});
  }
  if (k.defaultRouteOnLink) figures.push_back({"default_route", "on-link"});
  if (k.hostResolved) figures.push_back({"host_resolved", yesNo(*k.hostResolved)});
  if (k.otherNameResolved) {
    figures.push_back({"other_name", k.otherName});
    figures.push_back({"other_name_resolved", yesNo(*k.otherNameResolved)});
  }
  return figures;
}

// The status a proxy answers with when it wants a login first.
constexpr long kProxyAuthenticationRequired = 407;

// Which of the usual causes kept the descriptor away, read from the checks made during the pause:
// an answer with an error first (the way there works), then what stands nearest the computer (the
// proxy, the router, the resolver), then how the operator's server failed the connection.
void descriptorCauseRule(const Context& c, Findings& out) {
  const facts::DescriptorFacts& d = c.f.descriptor;
  if (!d.checks) return;
  const server::DescriptorChecks& k = *d.checks;
  using Kind = server::FetchErrorKind;
  const std::string host = visibleText(k.host, 120, Visible::PlainAscii);
  const std::vector<Figure> figures = checkFigures(k);
  const bool otherNameResolved = k.otherNameResolved.value_or(false);
  if (k.fetchErrorKind == Kind::HttpError && k.httpStatus == kProxyAuthenticationRequired) {
    // Only a proxy asks for its own login: the operator's server was never asked.
    std::string proxy = k.proxy.empty() ? "" : format(" %s", outside(k.proxy));
    std::string proxyZh = k.proxy.empty() ? "" : format("%s ", outside(k.proxy));
    if (k.proxyCredentials) {
      add(out, "descriptor_proxy_login", Severity::Problem,
          format("代理伺服器（Proxy）%s不接受設定裡的帳號密碼（錯誤 407），所以無法經由它取得遊戲伺服器資訊",
                 proxyZh),
          format("The proxy%s does not accept the user name and password in the proxy setting "
                 "(error 407), so the game server's details cannot be fetched through it",
                 proxy),
          figures);
    } else {
      add(out, "descriptor_proxy_login", Severity::Problem,
          format("代理伺服器（Proxy）%s要求登入（錯誤 407），所以無法經由它取得遊戲伺服器資訊",
                 proxyZh),
          format("The proxy%s asks for a login (error 407), so the game server's details cannot "
                 "be fetched through it",
                 proxy),
          figures);
    }
  } else if (k.fetchErrorKind == Kind::HttpError || k.fetchErrorKind == Kind::Closed) {
    std::string via = k.proxy.empty() ? "" : "（或其間的代理伺服器）";
    std::string viaEn = k.proxy.empty() ? "" : " (or the proxy in between)";
    if (k.fetchErrorKind == Kind::HttpError) {
      add(out, "descriptor_http_error", Severity::Problem,
          format("遊戲營運商的伺服器 %s%s有回應，但回覆了錯誤 %s：它目前無法提供遊戲伺服器資訊",
                 host, via, toText(k.httpStatus)),
          format("The game operator's server %s%s answered with error %s: it cannot provide the "
                 "game server's details right now",
                 host, viaEn, toText(k.httpStatus)),
          figures);
    } else {
      add(out, "descriptor_http_error", Severity::Problem,
          format("遊戲營運商的伺服器 %s%s接受了連線，卻沒有回覆就中斷：它目前無法提供遊戲伺服器資訊",
                 host, via),
          format("The game operator's server %s%s accepted the connection but closed it without "
                 "an answer: it cannot provide the game server's details right now",
                 host, viaEn),
          figures);
    }
  } else if (k.proxyAnswered == false) {
    std::string proxy = outside(k.proxy);
    add(out, "descriptor_proxy_failed", Severity::Problem,
        format("這台電腦設定的代理伺服器（Proxy）%s 沒有回應，無法經由它取得遊戲伺服器資訊", proxy),
        format("The proxy %s set on this computer does not answer, so the game server's details "
               "cannot be fetched through it",
               proxy),
        figures);
  } else if (k.gatewayAnswered == false && !otherNameResolved && k.proxyAnswered != true) {
    if (k.gateway.empty()) {
      add(out, "descriptor_offline", Severity::Problem, "這台電腦沒有連上網路（沒有預設閘道）",
          "This computer is not connected to a network: it has no default gateway", figures);
    } else {
      add(out, "descriptor_offline", Severity::Problem,
          format("這台電腦連不到它的路由器（預設閘道 %s 沒有回應），也查不到任何名稱：網路連線中斷",
                 k.gateway),
          format("This computer does not reach its router (the default gateway %s does not "
                 "answer) and no name resolves: the network connection is down",
                 k.gateway),
          figures);
    }
  } else if (k.hostResolved == false && !otherNameResolved) {
    if (k.defaultRouteOnLink) {
      // A route straight out of an interface has no router to ask: whether the connection's
      // far end or only the resolver fails cannot be told apart.
      add(out, "descriptor_dns_failed", Severity::Problem,
          "這台電腦的預設路由直接經由連線送出（沒有可測試的閘道位址），但查不到任何名稱："
          "DNS 伺服器沒有回應，或連線的另一端（PPPoE 或 VPN 伺服器）沒有回應",
          "This computer's default route goes straight out of its connection (there is no "
          "gateway address to test) and no name resolves: the DNS server, or the far end of the "
          "connection (a PPPoE or VPN server), is not answering",
          figures);
    } else if (k.gatewayAnswered == true) {
      add(out, "descriptor_dns_failed", Severity::Problem,
          "這台電腦連得到路由器，但查不到任何名稱：DNS 伺服器沒有回應",
          "This computer reaches its router but names do not resolve: the DNS server is not "
          "answering",
          figures);
    } else {
      add(out, "descriptor_dns_failed", Severity::Problem,
          "這台電腦查不到任何名稱：DNS 伺服器沒有回應",
          "No name resolves on this computer: the DNS server is not answering", figures);
    }
  } else if (k.hostResolved == false) {
    add(out, "descriptor_host_not_found", Severity::Problem,
        format("其他名稱查得到，但遊戲營運商的伺服器 %s 查不到：這個名稱不存在，或被 DNS 伺服器擋下",
               host),
        format("Other names resolve but the game operator's server %s does not: the name does "
               "not exist, or the DNS server blocks it",
               host),
        figures);
  } else if (k.fetchErrorKind == Kind::Refused) {
    add(out, "descriptor_host_refused", Severity::Problem,
        format("遊戲營運商的伺服器 %s 拒絕連線：它目前沒有在提供服務", host),
        format("The game operator's server %s refused the connection: it is not serving right now",
               host),
        figures);
  } else if (k.fetchErrorKind == Kind::TimedOut && !k.proxy.empty()) {
    // The request went to the proxy and no further as far as this computer can see: whether the
    // proxy itself or the server behind it is silent, the proxy is where to look first.
    std::string proxy = outside(k.proxy);
    std::string accepted = k.proxyAnswered == true ? "接受了連線，卻" : "";
    std::string acceptedEn = k.proxyAnswered == true ? "accepted the connection but " : "";
    add(out, "descriptor_proxy_silent", Severity::Problem,
        format("這台電腦設定的代理伺服器（Proxy）%s %s在時限內一直沒有回覆：代理伺服器（或它後面的遊戲營運商伺服器）沒有回應",
               proxy, accepted),
        format("The proxy %s set on this computer %snever answered in time: the proxy, or the "
               "operator's server behind it, is not answering",
               proxy, acceptedEn),
        figures);
  } else if (k.fetchErrorKind == Kind::TimedOut) {
    add(out, "descriptor_timed_out", Severity::Problem,
        format("連到遊戲營運商的伺服器 %s 逾時：它沒有回應，或有防火牆擋下連線", host),
        format("The connection to the game operator's server %s timed out: it does not answer, "
               "or a firewall drops the connection",
               host),
        figures);
  }
}

void resolutionRule(const Context& c, Findings& out) {
  const server::ResolutionFacts& r = c.f.resolution;
  std::string host = visibleText(c.f.descriptor.host, 120, Visible::PlainAscii);
  if (!r.error.empty()) {
    std::string why = outside(r.error);
    add(out, "name_not_resolved", Severity::Problem,
        format("查不到遊戲伺服器 %s 的位址（DNS 查詢失敗），請檢查網路連線或 DNS 設定（%s）", host,
               why),
        format("The game server's name %s could not be looked up (DNS failed); check your "
               "connection or DNS settings (%s)",
               host, why),
        {{"host", host}, {"error", why}});
    return;
  }
  if (c.f.verdict && c.f.verdict->reason == server::NotTestedReason::NoIPv4Address) {
    add(out, "no_ipv4_address", Severity::Notice,
        format("遊戲伺服器 %s 沒有 IPv4 位址，無法測試它的連接埠", host),
        format("The game server %s has no IPv4 address, so its port could not be tested", host),
        {{"host", host}, {"addresses", toText(r.addresses)}});
  }
}

// How a failed probe ended, in words.
std::pair<std::string, std::string> probeWords(server::ConnectClass o) {
  switch (o) {
    case server::ConnectClass::Refused:
      return {"拒絕連線", "refused the connection"};
    case server::ConnectClass::TimedOut:
      return {"沒有回應（逾時）", "did not answer (timed out)"};
    case server::ConnectClass::Unreachable:
      return {"無法到達", "could not be reached"};
    default:
      return {"連線失敗", "failed"};
  }
}

// The game's own attempts that the server's port refused at the handshake, as the captures saw
// them: the port's refusal, never a connection that was cut off.
uint64_t refusedGameAttempts(const facts::RunFacts& f) {
  uint64_t refused = 0;
  for (const auto& capture : f.captures) {
    if (!capture.health) continue;
    for (const auto& k : capture.health->connections) {
      refused += !k.probe && k.endedBy == analysis::EndedBy::Refused;
    }
  }
  return refused;
}

// A port outside 1..65535 is never tried, so nothing about the network can be said of it: the
// descriptor itself is at fault, whatever the probes' entries say.
void descriptorPortRule(const Context& c, Findings& out) {
  const facts::DescriptorFacts& d = c.f.descriptor;
  if (server::usablePort(d.port)) return;
  // As written: " 64717", "64717abc" and an empty field all read as 0, which would hide what was
  // wrong.
  const std::string asWritten = outside(d.portText);
  const std::string written = "\"" + asWritten + "\"";
  add(out, "descriptor_port_invalid", Severity::Problem,
      format("遊戲伺服器資訊裡的連接埠是 %s，這不是可用的連接埠（應為 1 到 65535 的數字），所以沒有測試任何連線",
             written),
      format("The game server's details give the port %s, which is no usable port (a port is a "
             "number from 1 to 65535), so no connection was tested",
             written),
      {{"port_as_written", asWritten}, {"port", toText(d.port)}, {"host", outside(d.host)}});
}

void portRule(const Context& c, Findings& out) {
  const auto& probes = c.f.probes;
  // No probe was sent to a port that is no port (descriptorPortRule says so).
  if (probes.empty() || !server::usablePort(c.f.descriptor.port)) return;
  std::string port = toText(c.f.descriptor.port);
  std::string zh, en, outcomes;
  int failed = 0, notProbed = 0, connected = 0;
  for (const auto& p : probes) {
    outcomes += (outcomes.empty() ? "" : ", ") + p.address + " " + server::toText(p.outcome);
    if (p.outcome == server::ConnectClass::Connected) {
      ++connected;
    } else if (p.outcome == server::ConnectClass::NotProbed) {
      ++notProbed;
    } else if (++failed <= kNamedAddresses) {
      auto [z, e] = probeWords(p.outcome);
      zh += (zh.empty() ? "" : "、") + p.address + " " + z;
      en += (en.empty() ? "" : ", ") + p.address + " " + e;
    }
  }
  // A host with hundreds of addresses must not make a sentence of hundreds: the first few, then
  // how many more (the figures keep them all).
  if (failed > kNamedAddresses) {
    zh += format("，另有 %d 個位址也連不上", failed - kNamedAddresses);
    en += format(", and %d more", failed - kNamedAddresses);
  }
  int all = static_cast<int>(probes.size());
  std::vector<Figure> figures = {{"port", port}, {"probes", outcomes}};
  if (uint64_t refused = refusedGameAttempts(c.f); refused > 0) {
    figures.push_back({"game_refused_attempts", toText(refused)});
  }
  if (failed > 0 && connected == 0 && c.reading.loopFromTtl) {
    // The packets circle on the way and never arrive: no firewall on either end is to blame.
    figures.push_back({"route", "loops"});
    add(out, "port_closed", Severity::Problem,
        format("連不上遊戲伺服器的連接埠 %s：%s。路由在途中繞圈，封包到不了伺服器", port, zh),
        format("The game server's port %s cannot be reached: %s. The route loops on the way, so "
               "packets never reach the server",
               port, en),
        figures);
  } else if (failed > 0 && connected == 0) {
    add(out, "port_closed", Severity::Problem,
        format("連不上遊戲伺服器的連接埠 %s：%s。可能是防火牆或防毒軟體阻擋，或伺服器正在維護",
               port, zh),
        format("The game server's port %s cannot be reached: %s. A firewall or antivirus may "
               "block it, or the server may be down for maintenance",
               port, en),
        figures);
  } else if (failed > 0) {
    add(out, "port_closed_some", Severity::Notice,
        format("遊戲伺服器的 %d 個位址中有 %d 個連不上連接埠 %s：%s", all, failed, port, zh),
        format("%d of the game server's %d addresses cannot be reached on port %s: %s", failed,
               all, port, en),
        figures);
  }
  if (notProbed > 0) {
    add(out, "port_not_probed", Severity::Notice,
        format("遊戲伺服器有 %d 個位址在測試時間內來不及檢查連接埠 %s", notProbed, port),
        format("%d of the game server's addresses could not be checked on port %s in time",
               notProbed, port),
        figures);
  }
  if (failed == 0 && notProbed == 0) {
    add(out, "port_open", Severity::Ok, format("遊戲伺服器的連接埠 %s 可以連上", port),
        format("The game server's port %s can be reached", port), figures);
  }
}

// --- The game port's handshakes during the window -------------------------------------------

void handshakeRule(const Context& c, Findings& out) {
  for (const auto& l : c.f.latency) {
    if (l.attempts <= 0) continue;
    int failed = l.attempts - l.successes;
    if (failed > 0) {
      double share = 100.0 * failed / l.attempts;
      Severity s =
          share >= kHandshakeFailProblemPct ? Severity::Problem : Severity::Notice;
      add(out, "handshake_failures", s,
          format("連到遊戲伺服器 %s 的連線有 %s 失敗（%d/%d 次）", l.address, percent(share), failed,
                 l.attempts),
          format("%s of the connections to the game server %s failed (%d of %d)", percent(share),
                 l.address, failed, l.attempts),
          {{"address", l.address},
           {"failed_percent", compactDecimal(share)},
           {"failed", toText(failed)},
           {"attempts", toText(l.attempts)}});
    }
    if (l.lostFirstPackets > 0 && l.successes > 0) {
      double share = 100.0 * l.lostFirstPackets / l.successes;
      Severity s = share >= kFirstPacketLostProblemPct &&
                           l.lostFirstPackets >= kFirstPacketLostProblemCount
                       ? Severity::Problem
                       : Severity::Notice;
      add(out, "handshake_first_packet_lost", s,
          format("連到遊戲伺服器 %s 的 %d 次連線中，有 %d 次的第一個封包遺失、必須重送（%s），"
                 "每次都多等了 1 秒以上",
                 l.address, l.successes, l.lostFirstPackets, percent(share)),
          format("%d of %d connections to the game server %s lost their first packet, "
                 "which had to be sent again (%s); each waited a second or more",
                 l.lostFirstPackets, l.successes, l.address, percent(share)),
          {{"address", l.address},
           {"lost_percent", compactDecimal(share)},
           {"lost_first_packets", toText(l.lostFirstPackets)},
           {"connections", toText(l.successes)},
           {"syn_resends", toText(l.synResends)},
           {"syn_resends_estimated", toText(l.synResendsEstimated)}});
    }
    // Slowness is judged on the handshakes that lost nothing: a resent first packet's wait of a
    // second or more is loss, said above, never the server's or the path's speed.
    const server::HandshakeStats& w = l.withoutLoss;
    if (!w.medianMs || !w.p95Ms) continue;
    if (*w.medianMs > kHandshakeMedianNoticeMs || *w.p95Ms > kHandshakeP95NoticeMs) {
      std::string median = compactDecimal(*w.medianMs), p95 = compactDecimal(*w.p95Ms);
      add(out, "handshake_slow", Severity::Notice,
          format("連線到遊戲伺服器 %s 偏慢：通常要 %s 毫秒，最慢的 5%% 要 %s 毫秒以上", l.address,
                 median, p95),
          format("Connecting to the game server %s is slow: typically %s ms, the slowest 5%% "
                 "%s ms or more",
                 l.address, median, p95),
          {{"address", l.address}, {"median_ms", median}, {"p95_ms", p95}});
    }
  }
}

// --- Ping and the watched path ------------------------------------------------------------------

void pingRule(const Context& c, Findings& out) {
  const auto& loss = c.f.report.pingLossPercent;
  if (!loss || *loss <= kPingLossNoticePct) return;
  std::string p = percent(*loss);
  if (*loss >= 100.0 && !c.f.path.targetAnswered) {
    // Many servers ignore echo requests: no answer at all says nothing about the game's traffic
    // (unless the path watch had answers from the same server).
    add(out, "ping_no_answer", Severity::Notice,
        "遊戲伺服器完全不回應 Ping（遺失 " + p + "），很多伺服器會這樣設定，不代表遊戲連不上",
        "The game server does not answer ping at all (" + p +
            " lost); many servers are set up so, which does not mean the game cannot connect",
        {{"loss_percent", compactDecimal(*loss)}});
    return;
  }
  Severity s = *loss >= kPingLossProblemPct ? Severity::Problem : Severity::Notice;
  add(out, "ping_loss", s, "Ping 遊戲伺服器時遺失了 " + p + " 的封包",
      p + " of the ping packets to the game server were lost", {{"loss_percent", compactDecimal(*loss)}});
}

// Whose network, as the path finding words it: {zh, en}.
std::pair<const char*, const char*> placeWords(path::LossPlace place) {
  switch (place) {
    case path::LossPlace::OwnNetwork:
      return {"問題在您自己的網路（路由器、Wi-Fi 或網路線）",
              "the trouble is in your own network (router, Wi-Fi or cable)"};
    case path::LossPlace::Provider:
      return {"問題在網路業者的線路上", "the trouble is at your internet provider"};
    case path::LossPlace::NearServer:
      return {"問題在遊戲伺服器附近", "the trouble is near the game server"};
    default:
      return {"中間的路由器不回應，無法判斷是哪一段網路的問題",
              "the routers between do not answer, so whose network it is cannot be told"};
  }
}

// "hop 3 (198.51.100.1)", or the server itself.
std::pair<std::string, std::string> hopWords(const path::PathFacts& p, int ttl) {
  if (!p.hops.empty() && ttl == p.hops.back().ttl && p.hops.back().isTarget) {
    return {"遊戲伺服器", "the game server"};
  }
  std::string address = path::hopAddress(p, ttl);
  if (address == "*") {
    return {format("第 %d 跳（不回應的路由器）", ttl),
            format("hop %d (a router that does not answer)", ttl)};
  }
  return {format("第 %d 跳（%s）", ttl, address), format("hop %d (%s)", ttl, address)};
}

void pathLossRule(const Context& c, Findings& out) {
  const path::PathReading& r = c.reading;
  const char* id = nullptr;
  switch (r.place) {
    case path::LossPlace::OwnNetwork:
      id = "path_loss_own_network";
      break;
    case path::LossPlace::Provider:
      id = "path_loss_provider";
      break;
    case path::LossPlace::NearServer:
      id = "path_loss_near_server";
      break;
    case path::LossPlace::Unplaced:
      id = "path_loss_unplaced";
      break;
    case path::LossPlace::Clean: {
      double loss = r.targetLossPct.value_or(0);
      if (loss <= kPathLossNoticePct) return;
      add(out, "path_loss_slight", Severity::Notice,
          "到遊戲伺服器的路徑上有少量封包遺失（" + percent(loss) + "）",
          "A few packets on the way to the game server are lost (" + percent(loss) + ")",
          {{"loss_percent", compactDecimal(loss)}});
      return;
    }
    default:
      return;
  }
  const path::PathFacts& p = c.f.path;
  int from = r.lossFromTtl.value_or(1);
  int shownAt = r.lossShownAtTtl.value_or(from);
  std::string loss = percent(r.targetLossPct.value_or(0));
  auto [placeZh, placeEn] = placeWords(r.place);
  std::string zh, en;
  const bool atServer = !p.hops.empty() && p.hops.back().isTarget && from == p.hops.back().ttl;
  if (shownAt == from && atServer) {
    // Every router before it answered in full: the loss is on the last stretch, into the server.
    zh = format("到遊戲伺服器的封包遺失 %s，發生在最後一段、進入遊戲伺服器的線路上，%s", loss, placeZh);
    en = format("%s of the packets to the game server are lost on the last stretch, into the "
                "game server: %s",
                loss, placeEn);
  } else if (shownAt == from) {
    auto [hopZh, hopEn] = hopWords(p, from);
    zh = format("從%s開始，到遊戲伺服器的封包遺失 %s，%s", hopZh, loss, placeZh);
    en = format("%s of the packets to the game server are lost from %s on: %s", loss, hopEn,
                placeEn);
  } else {
    // Routers that never answer stand where the loss starts: only the answering hops on either
    // side say where it can be.
    auto [endZh, endEn] = hopWords(p, shownAt);
    std::string startZh = "您的電腦", startEn = "your computer";
    if (r.lossAfterTtl) std::tie(startZh, startEn) = hopWords(p, *r.lossAfterTtl);
    zh = format("到遊戲伺服器的封包遺失 %s，發生在%s與%s之間的某處，%s", loss, startZh, endZh,
                placeZh);
    en = format("%s of the packets to the game server are lost somewhere between %s and %s: %s",
                loss, startEn, endEn, placeEn);
  }
  std::vector<Figure> figures = {{"loss_percent", compactDecimal(r.targetLossPct.value_or(0))},
                                 {"hop", toText(from)},
                                 {"address", path::hopAddress(p, from)},
                                 {"place", path::toText(r.place)},
                                 {"by", path::toText(r.by)}};
  if (r.lossGrowsAtTtl) {
    // A second place that loses packets, further on.
    auto [growZh, growEn] = hopWords(p, *r.lossGrowsAtTtl);
    const char* ownerZh = r.lossGrowsIn == path::LossPlace::OwnNetwork ? "您自己的網路"
                          : r.lossGrowsIn == path::LossPlace::Provider ? "網路業者"
                                                                        : "遊戲伺服器附近";
    const char* ownerEn = r.lossGrowsIn == path::LossPlace::OwnNetwork ? "your own network"
                          : r.lossGrowsIn == path::LossPlace::Provider ? "your internet provider"
                                                                        : "near the game server";
    if (p.hops.back().isTarget && *r.lossGrowsAtTtl == p.hops.back().ttl) {
      // The server is its own place: naming its side as well would say it twice.
      zh += "；到了遊戲伺服器本身，遺失又更多";
      en += "; more still is lost at the game server itself";
    } else {
      zh += format("；從%s起遺失再增加（%s）", growZh, ownerZh);
      en += format("; the loss grows again from %s on (%s)", growEn, ownerEn);
    }
    figures.push_back({"loss_grows_at_hop", toText(*r.lossGrowsAtTtl)});
  }
  add(out, id, Severity::Problem, zh, en, figures);
}

void routingLoopRule(const Context& c, Findings& out) {
  const path::PathReading& r = c.reading;
  if (!r.loopFromTtl || r.loopAddresses.size() < 2) return;
  // "A 與 B", "A、B 與 C"; "A and B", "A, B and C".
  std::string zh, en, all;
  const size_t n = r.loopAddresses.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& a = r.loopAddresses[i];
    const char* zhSep = i == 0 ? "" : i + 1 == n ? " 與 " : "、";
    const char* enSep = i == 0 ? "" : i + 1 == n ? " and " : ", ";
    zh += zhSep + a;
    en += enSep + a;
    all += (i == 0 ? "" : " ") + a;
  }
  add(out, "routing_loop", Severity::Problem,
      format("到遊戲伺服器的路由從第 %d 跳起在 %s 之間繞圈，封包到不了伺服器；這是路由設定的問題，"
             "通常在網路業者那一端",
             *r.loopFromTtl, zh),
      format("The route to the game server loops between %s from hop %d on, so packets never "
             "reach it: a routing fault, usually at the internet provider",
             en, *r.loopFromTtl),
      {{"hop", toText(*r.loopFromTtl)}, {"addresses", all}});
}

// The round trip the run saw most of the time: the median of the server's per-second means, so a
// few spikes do not move it; its mean where the seconds are not known.
std::optional<double> typicalRoundTrip(const path::PathFacts& p) {
  std::vector<double> means;
  if (!p.hops.empty() && p.hops.back().isTarget) {
    for (const path::HopSecond& s : p.hops.back().seconds) {
      if (s.meanMs) means.push_back(*s.meanMs);
    }
  }
  if (means.empty()) return p.targetRtt.meanMs;
  return platform::medianAndP95(std::move(means)).median;
}

void roundTripRule(const Context& c, Findings& out) {
  const path::RttFacts& rtt = c.f.path.targetRtt;
  if (rtt.meanMs && *rtt.meanMs > kRoundTripMeanProblemMs) {
    std::string mean = compactDecimal(*rtt.meanMs);
    add(out, "high_latency", Severity::Problem,
        "到遊戲伺服器的平均延遲是 " + mean + " 毫秒，偏高，遊戲操作會感覺延遲",
        "The average round trip to the game server is " + mean +
            " ms, which is high: the game will feel slow to respond",
        {{"mean_ms", mean}});
  }
  // A spike stands out from the run's own round trip: a round trip that is always long is high
  // latency (said above), however long its worst.
  const std::optional<double> typical = typicalRoundTrip(c.f.path);
  if (rtt.worstMs && *rtt.worstMs > kRoundTripWorstNoticeMs && typical &&
      *rtt.worstMs - *typical >= kRoundTripSpikeRiseMs) {
    std::string worst = compactDecimal(*rtt.worstMs);
    add(out, "latency_spikes", Severity::Notice,
        "到遊戲伺服器的延遲偶爾飆高，最高到 " + worst + " 毫秒，遊戲可能會瞬間卡頓",
        "The round trip to the game server sometimes spikes, up to " + worst +
            " ms: the game may freeze for a moment",
        {{"worst_ms", worst}, {"typical_ms", compactDecimal(*typical)}});
  }
  const path::PathReading& r = c.reading;
  if (r.latencyJumpTtl && r.latencyJumpMs && *r.latencyJumpMs >= kLatencyJumpNoticeMs) {
    std::string address = path::hopAddress(c.f.path, *r.latencyJumpTtl);
    std::string rise = compactDecimal(*r.latencyJumpMs);
    add(out, "latency_jump", Severity::Notice,
        format("從第 %d 跳（%s）開始，延遲增加約 %s 毫秒並一直持續到遊戲伺服器", *r.latencyJumpTtl,
               address, rise),
        format("From hop %d (%s) on, the round trip rises by about %s ms and stays so up to the "
               "game server",
               *r.latencyJumpTtl, address, rise),
        {{"hop", toText(*r.latencyJumpTtl)}, {"address", address}, {"rise_ms", rise}});
  }
}

// --- The local link ------------------------------------------------------------------------------

void linkRule(const Context& c, Findings& out) {
  const link::LinkFacts& l = c.f.link;
  if (l.interfaceName.empty() || !l.error.empty()) return;
  std::string name = outside(l.interfaceName);
  if (l.kind == link::LinkKind::Wifi) {
    std::vector<Figure> figures = {{"interface", name}};
    std::string strength;  // the signal as the system gives it, in dBm where it does
    const link::WifiLink w = l.wifi.value_or(link::WifiLink{});
    if (w.signalDbm) {
      figures.push_back({"signal_dbm", toText(*w.signalDbm)});
      strength = toText(*w.signalDbm) + " dBm";
    }
    if (w.qualityPercent) {
      figures.push_back({"quality_percent", toText(*w.qualityPercent)});
      if (strength.empty()) strength = percent(*w.qualityPercent);
    }
    add(out, "link_wifi", Severity::Notice,
        "遊戲的連線經由 Wi-Fi（介面 " + name + "），有線網路對遊戲較穩定",
        "The game's connection goes over Wi-Fi (" + name + "); a cable is steadier for games",
        figures);
    // The signal in dBm where the system gives it; else the quality, on the same floor.
    bool weak = w.signalDbm ? w.signalDbm.value_or(0) < kWifiSignalWeakDbm
                            : w.qualityPercent.value_or(100) < kWifiQualityWeakPct;
    if (weak) {
      add(out, "wifi_signal_weak", Severity::Problem,
          "Wi-Fi 訊號微弱（" + strength + "），遊戲的封包容易遺失或延遲",
          "The Wi-Fi signal is weak (" + strength + "): the game's packets are easily lost or "
          "delayed",
          figures);
    }
  }
  if (l.kind == link::LinkKind::Tunnel) {
    add(out, "link_tunnel", Severity::Notice,
        "遊戲的連線經由 VPN 或通道（介面 " + name + "），量到的延遲與遺失也包含這段通道",
        "The game's connection goes through a VPN or tunnel (" + name +
            "): the delay and loss measured include it",
        {{"interface", name}});
  }
  if (l.mtu && *l.mtu < kFullPacketBytes) {
    std::string mtu = toText(*l.mtu);
    add(out, "link_mtu_small", Severity::Notice,
        "介面 " + name + " 的 MTU 是 " + mtu + " 位元組（一般是 1500），較大的封包要切開傳送",
        "The interface " + name + " has an MTU of " + mtu +
            " bytes (usually 1500); larger packets must be split",
        {{"interface", name}, {"mtu", mtu}});
  }
}

void mtuRule(const Context& c, Findings& out) {
  const path::MtuFacts& m = c.f.path.mtu;
  if (!m.largestBytes || *m.largestBytes >= kFullPacketBytes) return;
  std::string largest = toText(*m.largestBytes);
  std::vector<Figure> figures = {{"largest_bytes", largest},
                                 {"outcome", path::toText(m.outcome)}};
  if (m.outcome == path::MtuOutcome::BlackHole) {
    add(out, "mtu_black_hole", Severity::Problem,
        "大於 " + largest + " 位元組的封包在路上無聲無息地消失，可能讓遊戲在載入或傳送大量資料時卡住",
        "Packets larger than " + largest +
            " bytes are silently dropped on the way, which can make the game hang when it loads "
            "or sends much data",
        figures);
  } else if (m.outcome == path::MtuOutcome::FragNeeded) {
    if (m.reportedMtu) figures.push_back({"reported_mtu", toText(*m.reportedMtu)});
    add(out, "mtu_small", Severity::Notice,
        "能送到遊戲伺服器的最大封包是 " + largest +
            " 位元組（一般是 1500），較大的封包要切開傳送，通常不影響遊戲",
        "The largest packet that reaches the game server is " + largest +
            " bytes (usually 1500); larger ones must be split, which rarely hurts a game",
        figures);
  }
}

void pathWatchRule(const Context& c, Findings& out) {
  const path::PathFacts& p = c.f.path;
  if (p.target.empty()) return;
  if (p.error.empty() && c.reading.place == path::LossPlace::NothingAnswered) {
    // Watched, and not one answer: not even hop 1, the router next to this computer.
    const std::string seconds = toText(std::lround(p.watchedSeconds));
    add(out, "path_no_answer", Severity::Notice,
        format("逐跳監測在 %s 秒內送出的 %s 個探測封包都沒有得到回應：沿路的路由器和遊戲伺服器都沒有回應，"
               "路徑無法判讀",
               seconds, toText(p.probesSent)),
        format("None of the %s probes sent in %s s to watch the path hop by hop was answered, "
               "by any router on the way or by the game server, so the path cannot be read",
               toText(p.probesSent), seconds),
        {{"target", p.target},
         {"probes_sent", toText(p.probesSent)},
         {"watched_seconds", seconds}});
    return;
  }
  if (p.error.empty()) return;
  std::string why = outside(p.error);
  add(out, "path_not_watched", Severity::Notice,
      "無法逐跳監測到遊戲伺服器的路徑（" + why + "）",
      "The path to the game server could not be watched hop by hop (" + why + ")",
      {{"target", p.target}, {"error", why}});
}

// Stretches when the whole path stopped answering, and probes this computer could not send for
// want of a route: the connection was cut, not steadily losing packets.
void pathCutRule(const Context& c, Findings& out) {
  const path::PathFacts& p = c.f.path;
  if (p.target.empty() || !p.error.empty()) return;
  // An interface that went down or away says the same with its name and time already.
  const bool interfaceLost = std::any_of(c.f.captures.begin(), c.f.captures.end(), [](const auto& k) {
    return k.error.empty() && (k.wentAway || k.wentDown);
  });
  if (p.noRouteProbes > 0 && p.noRouteFromSecond && !interfaceLost) {
    const std::string from = std::to_string(*p.noRouteFromSecond);
    const std::string to = std::to_string(p.noRouteToSecond.value_or(*p.noRouteFromSecond));
    add(out, "path_no_route", Severity::Problem,
        "測試期間第 " + from + " 至 " + to +
            " 秒，這台電腦沒有通往遊戲伺服器的路由（網路介面消失或中斷），探測封包無法送出",
        "From second " + from + " to " + to +
            " of the test this computer had no route to the game server (its network interface "
            "vanished or went down), so no probe could leave it",
        {{"from_second", from}, {"to_second", to}, {"probes", std::to_string(p.noRouteProbes)}});
  }
  if (!c.reading.dark.empty()) {
    const path::PathReading::Dark& first = c.reading.dark.front();
    int64_t seconds = 0;
    for (const auto& d : c.reading.dark) seconds += d.toSecond - d.fromSecond + 1;
    const std::string from = std::to_string(first.fromSecond), to = std::to_string(first.toSecond);
    const std::string n = std::to_string(seconds), stretches = std::to_string(c.reading.dark.size());
    add(out, "path_dark", Severity::Problem,
        "測試期間第 " + from + " 至 " + to + " 秒，沿途每一跳都沒有回應（共 " + n +
            " 秒）：連線整段中斷，而不是持續掉包",
        "From second " + from + " to " + to + " of the test no hop on the way answered (" + n +
            " s in all): the connection was cut off as a whole, not steadily losing packets",
        {{"from_second", from}, {"to_second", to}, {"seconds", n}, {"stretches", stretches}});
  }
}

// --- The game's own connections in the captures -----------------------------------------------

bool anyCaptureRan(const facts::RunFacts& f) {
  return std::any_of(f.captures.begin(), f.captures.end(),
                     [](const capture::CaptureFacts& c) { return c.error.empty(); });
}

// A capture ran and either recorded nothing or had its file read back: had the game played, it
// would have been seen.
bool captureCouldSeeGame(const facts::RunFacts& f) {
  return std::any_of(f.captures.begin(), f.captures.end(), [](const facts::CaptureRecord& c) {
    return c.error.empty() && (c.removedAsEmpty || c.frames == 0 || c.health.has_value());
  });
}

// Every capture that ran recorded nothing, though the run's own handshakes to the game port
// should have crossed one of them: the capture could not see this computer's traffic.
bool captureSawNothing(const facts::RunFacts& f) {
  bool ownTraffic = std::any_of(f.probes.begin(), f.probes.end(), [](const server::ProbeFact& p) {
    return p.outcome == server::ConnectClass::Connected;
  });
  for (const auto& l : f.latency) ownTraffic = ownTraffic || l.successes > 0;
  return ownTraffic && anyCaptureRan(f) &&
         std::all_of(f.captures.begin(), f.captures.end(), [](const facts::CaptureRecord& c) {
           return !c.error.empty() || c.frames == 0;
         });
}

void gameRule(const Context& c, Findings& out) {
  uint64_t connections = 0, stalls = 0;
  uint64_t clientData = 0, clientResent = 0, serverData = 0, serverMissing = 0;
  uint64_t serverResets = 0, clientResets = 0, refused = 0;
  double longestFreeze = 0;
  bool serverSilent = true;  // the longest freeze was the game server's silence
  bool unreadable = false;
  for (const auto& capture : c.f.captures) {
    if (!capture.health) continue;
    const analysis::CaptureHealth& file = *capture.health;
    if (!file.error.empty()) unreadable = true;
    for (const auto& k : file.connections) {
      if (k.probe) continue;
      if (k.endedBy == analysis::EndedBy::Refused) {
        ++refused;
        continue;
      }
      ++connections;
      clientData += k.clientDataFrames;
      clientResent += k.clientResentFrames;
      serverData += k.serverDataFrames;
      serverMissing += k.serverMissingFrames;
      stalls += k.stalls;
      if (k.endedBy == analysis::EndedBy::ServerRst) ++serverResets;
      if (k.endedBy == analysis::EndedBy::ClientRst) ++clientResets;
      if (k.longestFreezeS > longestFreeze) {
        longestFreeze = k.longestFreezeS;
        serverSilent = k.freezeSilentSide != "client";
      }
    }
  }
  if (connections == 0) {
    // The game tried and the port refused it: the port's finding says so.
    if (refused > 0) return;
    // Say what the capture could see before guessing at the game.
    const int64_t port = c.f.descriptor.port;
    const auto& ports = capture::kCapturedPorts;
    if (anyCaptureRan(c.f) && std::find(std::begin(ports), std::end(ports), port) == std::end(ports)) {
      add(out, "game_port_not_captured", Severity::Notice,
          format("遊戲伺服器的連接埠 %d 不在本測試擷取的連接埠（%d、%d）之內，因此擷取的封包中看不到遊戲的連線",
                 port, ports[0], ports[1]),
          format("The game server's port %d is not one of the ports this test captures (%d and "
                 "%d), so the game's connection cannot be seen in the capture",
                 port, ports[0], ports[1]),
          {{"port", toText(port)}});
      return;
    }
    if (captureSawNothing(c.f)) {
      add(out, "capture_saw_nothing", Severity::Notice,
          "擷取時沒有收到任何封包，連本測試自己的連線也沒有，因此無法判斷遊戲是否在執行",
          "The capture recorded no traffic at all, not even this test's own connections, so "
          "whether the game was running cannot be told",
          {{"frames", "0"}});
      return;
    }
    if (captureCouldSeeGame(c.f) && !unreadable) {
      add(out, "no_game_traffic", Severity::Notice,
          "測試期間沒有看到遊戲的連線，遊戲可能沒有在執行；請在遊戲開著時再測一次",
          "No game traffic was seen during the test: the game was probably not running; run the "
          "test again while playing",
          {{"connections", "0"}});
    }
    return;
  }
  std::string count = toText(connections);
  // Each way on its own: a capture beside the player sees its data leave twice when it was lost
  // on the way out, and the server's lost data as holes that a later copy fills.
  struct Way {
    const char* id;
    uint64_t lost, data;
    const char* lostFigure;
    std::string zh, en;
  };
  const Way ways[] = {
      {"game_loss_to_server", clientResent, clientData, "resent_frames",
       "您的電腦送給遊戲伺服器的資料有 %s 在途中遺失，必須重新傳送（%d/%d）",
       "Your computer's data to the game server is being lost: %s had to be sent again (%d of "
       "%d)"},
      {"game_loss_from_server", serverMissing, serverData, "missing_frames",
       "遊戲伺服器送給您的資料有 %s 在途中遺失（%d/%d 沒有第一次就送到）",
       "The game server's data to you is being lost: %s did not arrive the first time (%d of "
       "%d)"},
  };
  for (const Way& w : ways) {
    if (w.data < kResentMinDataFrames) continue;
    const double share = 100.0 * static_cast<double>(w.lost) / static_cast<double>(w.data);
    if (share <= kResentNoticePct) continue;
    const Severity s = share > kResentProblemPct ? Severity::Problem : Severity::Notice;
    add(out, w.id, s, format(w.zh, percent(share), w.lost, w.data),
        format(w.en, percent(share), w.lost, w.data),
        {{"lost_percent", compactDecimal(share)},
         {w.lostFigure, toText(w.lost)},
         {"data_frames", toText(w.data)},
         {"connections", count}});
  }
  if (longestFreeze >= kStallProblemSeconds) {
    std::string s = compactDecimal(longestFreeze);
    add(out, "game_stalled", Severity::Problem,
        serverSilent ? "遊戲連線曾卡住 " + s + " 秒：這段時間您的電腦在等待，遊戲伺服器卻沒有送來任何資料"
                     : "遊戲連線曾卡住 " + s + " 秒：這段時間遊戲伺服器在等待，您的電腦卻沒有送出任何資料",
        serverSilent ? "The game's connection froze for " + s +
                           " s: the game server sent nothing while your computer waited for it"
                     : "The game's connection froze for " + s +
                           " s: your computer sent nothing while the game server waited for it",
        {{"longest_stall_s", s},
         {"silent_side", serverSilent ? "server" : "client"},
         {"stalls", toText(stalls)}});
  } else if (stalls > 0) {
    add(out, "game_short_stalls", Severity::Notice,
        format("遊戲連線有 %d 次短暫停頓（0.2 秒以上），因為資料遺失需要重送", stalls),
        format("The game's connection had %d %s (0.2 s or more) while lost data was re-sent",
               stalls, stalls == 1 ? "short pause" : "short pauses"),
        {{"stalls", toText(stalls)}, {"longest_stall_s", compactDecimal(longestFreeze)}});
  }
  if (serverResets > 0) {
    add(out, "game_reset_by_server", Severity::Problem,
        format("遊戲伺服器強制中斷了 %d 條遊戲連線", serverResets),
        format("The game server cut off %d of the game's connections", serverResets),
        {{"resets", toText(serverResets)}, {"connections", count}});
  }
  if (clientResets > 0) {
    add(out, "game_reset_by_client", Severity::Notice,
        format("您的電腦強制中斷了 %d 條遊戲連線：可能是遊戲被關閉，或防火牆、防毒軟體介入",
               clientResets),
        format("Your computer cut off %d of the game's connections: the game may have been "
               "closed, or a firewall or antivirus stepped in",
               clientResets),
        {{"resets", toText(clientResets)}, {"connections", count}});
  }
}

// --- The capture itself ---------------------------------------------------------------------------

// An interface as a person knows it: its description where the library gives one (Windows names
// its devices by GUID), else its name.
std::string interfaceShown(const capture::CaptureFacts& k) {
  return visibleText(k.description.empty() ? k.interfaceName : k.description, 60);
}

// The clock time of a local time with offset ("2026-12-14T09:07:02+08:00" gives "09:07:02").
std::string clockTime(const std::string& localTime) {
  return localTime.size() >= 19 ? localTime.substr(11, 8) : localTime;
}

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
    if (!k.error.empty() || (!k.wentAway && !k.wentDown)) continue;
    if (!lost || (isRoute(k) && !isRoute(*lost))) lost = &k;
  }
  if (!lost) return;
  bool routeElsewhere = !isRoute(*lost) && std::any_of(f.captures.begin(), f.captures.end(), isRoute);
  const bool gone = lost->wentAway.has_value();
  const capture::InterfaceEvent& e = gone ? *lost->wentAway : *lost->wentDown;
  const std::string name = interfaceShown(*lost), at = clockTime(e.localTime);
  add(out, "interface_lost", routeElsewhere ? Severity::Notice : Severity::Problem,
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
      {{"interface", name},
       {"change", gone ? "gone" : "down"},
       {"second", toText(e.second)},
       {"time", e.localTime}});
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
      add(out, "capture_incomplete", Severity::Problem,
          format("擷取的記錄不完整：%s 有 %d 個封包沒能寫入記錄檔（%s）", name,
                 k.framesNotWritten, why),
          format("The record is incomplete: %d frames from %s could not be written to its file "
                 "(%s)",
                 k.framesNotWritten, name, why),
          {{"interface", name},
           {"cause", "write"},
           {"frames_not_written", toText(k.framesNotWritten)},
           {"error", why}});
      return;
    }
    if (!k.readError.empty() && !k.wentAway) {
      std::string why = outside(k.readError);
      add(out, "capture_incomplete", Severity::Problem,
          format("擷取的記錄不完整：網路卡 %s 在測試中途無法再讀取（%s）", name, why),
          format("The record is incomplete: the interface %s could no longer be read during the "
                 "test (%s)",
                 name, why),
          {{"interface", name}, {"cause", "read"}, {"error", why}});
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
    add(out, "capture_frames_lost", Severity::Notice,
        format("擷取時有 %d 個封包因緩衝區已滿而遺失，擷取到的資料不完整", lost),
        format("%d frames were lost while recording because the buffer was full: the record is "
               "incomplete",
               lost),
        {{"frames_lost", toText(lost)}});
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
    add(out, "capture_no_npcap", Severity::Problem,
        "無法擷取封包：電腦沒有安裝 Npcap，請安裝後再測一次（" + why + "）",
        "Traffic could not be recorded: Npcap is not installed; install it and run the test "
        "again (" + why + ")",
        {{"error", why}});
  } else if (cause == Cause::NoPermission) {
    add(out, "capture_no_permission", Severity::Problem,
        std::string("無法擷取封包：需要") + kAdmin.rightsZh + "，請" + kAdmin.runAsZh + "再測一次（" +
            why + "）",
        std::string("Traffic could not be recorded: ") + kAdmin.rightsEn +
            " are needed; run the test again " + kAdmin.runAsEn + " (" + why + ")",
        {{"error", why}});
  } else {
    add(out, "capture_failed", Severity::Problem, "無法擷取封包（" + why + "）",
        "Traffic could not be recorded (" + why + ")", {{"error", why}});
  }
}

// --- The environment report ---------------------------------------------------------------------

void toolRule(const Context& c, Findings& out) {
  const netenv::ReportFacts& r = c.f.report;
  for (const auto& k : r.commands) {
    std::string program = visibleText(k.commandLine.substr(0, k.commandLine.find(' ')), 60);
    if (k.outcome == netenv::ToolOutcome::NotFound) {
      add(out, "tool_missing", Severity::Notice,
          "找不到診斷工具 " + program + "，報告缺少這一部分",
          "The diagnostic tool " + program + " was not found, so the report lacks its part",
          {{"tool", program}, {"outcome", netenv::toText(k.outcome)}});
      continue;
    }
    if (k.outcome == netenv::ToolOutcome::Finished && k.error.empty()) continue;
    // Ping ends with a failure status when echoes go unanswered: that is the loss already read.
    if (k.outcome == netenv::ToolOutcome::Finished && startsWith(program, "ping") &&
        r.pingLossPercent) {
      continue;
    }
    std::string why = outside(k.error.empty() ? netenv::toText(k.outcome) : k.error);
    add(out, "tool_failed", Severity::Notice,
        "診斷工具 " + program + " 沒有正常完成（" + why + "）",
        "The diagnostic tool " + program + " did not finish normally (" + why + ")",
        {{"tool", program}, {"outcome", netenv::toText(k.outcome)}, {"error", why}});
  }
}

void publicAddressRule(const Context& c, Findings& out) {
  const netenv::ReportFacts& r = c.f.report;
  if (!r.publicAddress.empty() && r.publicAddressError.empty()) return;
  std::string why = outside(r.publicAddressError.empty() ? "no answer" : r.publicAddressError);
  add(out, "public_address_unknown", Severity::Notice,
      "無法取得您的對外 IP 位址（" + why + "）",
      "Your public IP address could not be obtained (" + why + ")", {{"error", why}});
}

// --- The timeline: what happened at the same time ---------------------------------------------

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void busyLinkRule(const Context& c, Findings& out) {
  const facts::RunFacts& f = c.f;
  // The round trip to the server when it answered, else to hop 1, the home router.
  const bool toServer = f.path.targetAnswered;
  double busyBps = kBusyBitsPerSecond;
  if (f.load.speedBps) busyBps = std::min(busyBps, kBusyShareOfSpeed * static_cast<double>(*f.load.speedBps));
  std::vector<double> busyRtt, quietRtt, busyRate;
  for (const auto& t : f.timeline) {
    const auto& probe = toServer ? t.server : t.firstHop;
    if (!t.load || !probe || !probe->meanMs) continue;
    const double bps = 8.0 * static_cast<double>(t.load->bytesIn + t.load->bytesOut);
    if (bps >= busyBps) {
      busyRtt.push_back(*probe->meanMs);
      busyRate.push_back(bps);
    } else {
      quietRtt.push_back(*probe->meanMs);
    }
  }
  if (busyRtt.size() < static_cast<size_t>(kBusyMinSeconds) ||
      quietRtt.size() < static_cast<size_t>(kQuietMinSeconds))
    return;
  const double busy = medianOf(busyRtt), quiet = medianOf(quietRtt), rise = busy - quiet;
  if (rise < kBusyRiseMs) return;
  const std::string n = std::to_string(busyRtt.size());
  const std::string mbit = oneDecimal(medianOf(busyRate) / 1e6);
  const std::pair<std::string, std::string> where =
      toServer ? std::pair<std::string, std::string>{"遊戲伺服器", "the game server"}
               : std::pair<std::string, std::string>{"您的路由器（第 1 跳）", "your router (hop 1)"};
  add(out, "other_traffic_slows_game", Severity::Problem,
      "這台電腦上的其他網路流量拖慢了遊戲：在網路忙碌的 " + n + " 秒內（約每秒 " + mbit +
          " Mbit），到" + where.first + "的來回時間比空閒時多了約 " + compactDecimal(rise) +
          " 毫秒（" + compactDecimal(busy) + " 毫秒，空閒時 " + compactDecimal(quiet) +
          " 毫秒）。同一網路上其他裝置的流量，本次測試看不到",
      "Other traffic on this computer slows the game: in the " + n + " busy seconds (about " +
          mbit + " Mbit/s) the round trip to " + where.second + " was about " +
          compactDecimal(rise) + " ms longer than when the link was quiet (" +
          compactDecimal(busy) + " ms against " + compactDecimal(quiet) +
          " ms). Traffic of other devices on the same network is not visible to this run",
      {{"busy_seconds", n},
       {"quiet_seconds", std::to_string(quietRtt.size())},
       {"busy_mbit_per_s", mbit},
       {"measured_to", toServer ? "server" : "hop 1"},
       {"busy_rtt_ms", compactDecimal(busy)},
       {"quiet_rtt_ms", compactDecimal(quiet)},
       {"rise_ms", compactDecimal(rise)}});
}

// The game's troubles: runs of seconds in which its connection froze, or re-sent or missed data.
std::vector<std::pair<int64_t, int64_t>> troubles(const std::vector<facts::TimelineSecond>& t) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const auto& s : t) {
    if (!s.gameFreeze && s.gameResent == 0 && s.gameMissing == 0) continue;
    if (!out.empty() && out.back().second + 1 == s.second) {
      out.back().second = s.second;
    } else {
      out.emplace_back(s.second, s.second);
    }
  }
  return out;
}

void togetherRule(const Context& c, Findings& out) {
  const facts::RunFacts& f = c.f;
  const auto episodes = troubles(f.timeline);
  if (episodes.size() < static_cast<size_t>(kTogetherMinEpisodes)) return;
  // Probes of a hop near a trouble: sent, and lost.
  auto near = [&](std::pair<int64_t, int64_t> e,
                  std::optional<facts::ProbeSecond> facts::TimelineSecond::*hop) {
    std::pair<uint64_t, uint64_t> sentLost{0, 0};
    for (const auto& s : f.timeline) {
      if (s.second < e.first - kTogetherSlackSeconds || s.second > e.second + kTogetherSlackSeconds)
        continue;
      if (!(s.*hop)) continue;
      sentLost.first += (s.*hop)->sent;
      sentLost.second += (s.*hop)->sent - (s.*hop)->received;
    }
    return sentLost;
  };
  const size_t all = episodes.size();
  const std::string n = std::to_string(all);
  if (f.timelineLossTtl) {
    // The loss carries on from its hop to the server, so the server's probes witness it too.
    size_t together = 0;
    for (const auto& e : episodes) {
      together += near(e, &facts::TimelineSecond::lossHop).second +
                      near(e, &facts::TimelineSecond::server).second >
                  0;
    }
    if (static_cast<double>(together) < kTogetherShare * static_cast<double>(all)) return;
    const auto [zhHop, enHop] = hopWords(f.path, *f.timelineLossTtl);
    const std::string k = std::to_string(together);
    add(out, "game_trouble_with_path_loss", Severity::Notice,
        together == all ? "遊戲連線卡住或重送資料 " + n + " 次，每次都發生在" + zhHop + "遺失封包的時候"
                        : "遊戲連線卡住或重送資料 " + n + " 次，其中 " + k + " 次發生在" + zhHop +
                              "遺失封包的時候",
        together == all ? "The game's connection froze or re-sent data " + n +
                              " times, each time while " + enHop + " was losing packets"
                        : "The game's connection froze or re-sent data " + n + " times, " + k +
                              " of them while " + enHop + " was losing packets",
        {{"troubles", n}, {"with_path_loss", k}, {"hop", std::to_string(*f.timelineLossTtl)}});
    return;
  }
  if (!f.path.targetAnswered) return;
  // The path lost nothing around a trouble: the server's probes went out then and all came back.
  size_t clean = 0;
  for (const auto& e : episodes) {
    auto [sent, lost] = near(e, &facts::TimelineSecond::server);
    clean += sent > 0 && lost == 0;
  }
  if (static_cast<double>(clean) < kTogetherShare * static_cast<double>(all)) return;
  const std::string k = std::to_string(clean);
  add(out, "game_trouble_path_clean", Severity::Notice,
      "遊戲連線卡住或重送資料 " + n + " 次，其中 " + k +
          " 次發生時到遊戲伺服器的路徑沒有遺失封包：問題較可能在伺服器端或這台電腦上",
      "The game's connection froze or re-sent data " + n + " times, " + k +
          " of them while the path to the game server lost nothing: the trouble is more likely at "
          "the server or in this computer",
      {{"troubles", n}, {"with_clean_path", k}});
}

using Rule = void (*)(const Context&, Findings&);

// In the order a support engineer reads a run: can the server be reached, how well, what the
// game itself saw, then what the test could not do.
constexpr Rule kRules[] = {
    descriptorPortRule, resolutionRule, portRule,        linkRule,      handshakeRule,
    pingRule,           pathLossRule,   routingLoopRule, roundTripRule, mtuRule,
    pathWatchRule,      pathCutRule,    gameRule,        busyLinkRule,  togetherRule,
    captureRule,        toolRule,       publicAddressRule,
};

}  // namespace

std::vector<Finding> findingsOf(const facts::RunFacts& facts) {
  Context c{facts, facts.path.reading};
  Findings out;
  if (facts.descriptor.outcome == facts::DescriptorOutcome::Failed) {
    // The run ended at the descriptor: nothing else was measured but the checks of its cause.
    descriptorRule(c, out);
    descriptorCauseRule(c, out);
  } else {
    for (Rule rule : kRules) rule(c, out);
  }
  bool problem = std::any_of(out.begin(), out.end(),
                             [](const Finding& x) { return x.severity == Severity::Problem; });
  // Without the game's own connection the run cannot vouch for it: that it was not seen leads.
  bool gameUnseen = std::any_of(out.begin(), out.end(),
                                [](const Finding& x) { return x.id == "no_game_traffic"; });
  if (!problem && !gameUnseen) {
    add(out, "no_problem", Severity::Ok, "沒有發現會影響遊戲連線的問題",
        "No problem that would affect the game's connection was found");
  }
  std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) {
    return static_cast<int>(a.severity) > static_cast<int>(b.severity);
  });
  giveAdvice(out);
  return out;
}

}  // namespace vopa::findings
