// The server's rules: its descriptor, its name, its port, and the game port's handshakes.
#include "findings/rules_internal.h"

#include "findings/advice.h"
#include "findings/thresholds.h"

namespace vopa::findings::detail {

// --- The server: descriptor, name, port -------------------------------------------------------

namespace {

// The figures of the checks that were made.
std::vector<Figure> checkFigures(const server::DescriptorChecks& k) {
  auto yesNo = [](bool v) { return std::string(v ? "yes" : "no"); };
  std::vector<Figure> figures = {{F::FetchErrorKind, server::toText(k.fetchErrorKind)}};
  if (k.httpStatus != 0) figures.push_back({F::HttpStatus, std::to_string(k.httpStatus)});
  if (!k.proxy.empty()) figures.push_back({F::Proxy, outside(k.proxy)});
  if (k.proxyAnswered) figures.push_back({F::ProxyAnswered, yesNo(*k.proxyAnswered)});
  if (k.gatewayAnswered) {
    figures.push_back({F::Gateway, k.gateway.empty() ? "none" : k.gateway});
    figures.push_back({F::GatewayAnswered, yesNo(*k.gatewayAnswered)});
  }
  if (k.defaultRouteOnLink) figures.push_back({F::DefaultRoute, "on-link"});
  if (k.hostResolved) figures.push_back({F::HostResolved, yesNo(*k.hostResolved)});
  if (k.otherNameResolved) {
    figures.push_back({F::OtherName, k.otherName});
    figures.push_back({F::OtherNameResolved, yesNo(*k.otherNameResolved)});
  }
  return figures;
}

// The status a proxy answers with when it wants a login first.
constexpr long kProxyAuthenticationRequired = 407;

// Which of the usual causes kept the descriptor away, read from the checks made during the pause:
// an answer with an error first (the way there works), then what stands nearest the computer (the
// proxy, the router, the resolver), then how the operator's server failed the connection. Raises
// at most one finding.
void descriptorCause(const Context& c, Findings& out) {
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
      add(out, FindingId::DescriptorProxyLogin,
          format("代理伺服器（Proxy）%s不接受設定裡的帳號密碼（錯誤 407），所以無法經由它取得遊戲伺服器資訊",
                 proxyZh),
          format("The proxy%s does not accept the user name and password in the proxy setting "
                 "(error 407), so the game server's details cannot be fetched through it",
                 proxy),
          figures);
    } else {
      add(out, FindingId::DescriptorProxyLogin,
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
      add(out, FindingId::DescriptorHttpError,
          format("遊戲營運商的伺服器 %s%s有回應，但回覆了錯誤 %s：它目前無法提供遊戲伺服器資訊",
                 host, via, toText(k.httpStatus)),
          format("The game operator's server %s%s answered with error %s: it cannot provide the "
                 "game server's details right now",
                 host, viaEn, toText(k.httpStatus)),
          figures);
    } else {
      add(out, FindingId::DescriptorHttpError,
          format("遊戲營運商的伺服器 %s%s接受了連線，卻沒有回覆就中斷：它目前無法提供遊戲伺服器資訊",
                 host, via),
          format("The game operator's server %s%s accepted the connection but closed it without "
                 "an answer: it cannot provide the game server's details right now",
                 host, viaEn),
          figures);
    }
  } else if (k.proxyAnswered == false) {
    std::string proxy = outside(k.proxy);
    add(out, FindingId::DescriptorProxyFailed,
        format("這台電腦設定的代理伺服器（Proxy）%s 沒有回應，無法經由它取得遊戲伺服器資訊", proxy),
        format("The proxy %s set on this computer does not answer, so the game server's details "
               "cannot be fetched through it",
               proxy),
        figures);
  } else if (k.gatewayAnswered == false && !otherNameResolved && k.proxyAnswered != true) {
    if (k.gateway.empty()) {
      add(out, FindingId::DescriptorOffline, "這台電腦沒有連上網路（沒有預設閘道）",
          "This computer is not connected to a network: it has no default gateway", figures);
    } else {
      add(out, FindingId::DescriptorOffline,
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
      add(out, FindingId::DescriptorDnsFailed,
          "這台電腦的預設路由直接經由連線送出（沒有可測試的閘道位址），但查不到任何名稱："
          "DNS 伺服器沒有回應，或連線的另一端（PPPoE 或 VPN 伺服器）沒有回應",
          "This computer's default route goes straight out of its connection (there is no "
          "gateway address to test) and no name resolves: the DNS server, or the far end of the "
          "connection (a PPPoE or VPN server), is not answering",
          figures);
    } else if (k.gatewayAnswered == true) {
      add(out, FindingId::DescriptorDnsFailed,
          "這台電腦連得到路由器，但查不到任何名稱：DNS 伺服器沒有回應",
          "This computer reaches its router but names do not resolve: the DNS server is not "
          "answering",
          figures);
    } else {
      add(out, FindingId::DescriptorDnsFailed,
          "這台電腦查不到任何名稱：DNS 伺服器沒有回應",
          "No name resolves on this computer: the DNS server is not answering", figures);
    }
  } else if (k.hostResolved == false) {
    add(out, FindingId::DescriptorHostNotFound,
        format("其他名稱查得到，但遊戲營運商的伺服器 %s 查不到：這個名稱不存在，或被 DNS 伺服器擋下",
               host),
        format("Other names resolve but the game operator's server %s does not: the name does "
               "not exist, or the DNS server blocks it",
               host),
        figures);
  } else if (k.fetchErrorKind == Kind::Refused) {
    add(out, FindingId::DescriptorHostRefused,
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
    add(out, FindingId::DescriptorProxySilent,
        format("這台電腦設定的代理伺服器（Proxy）%s %s在時限內一直沒有回覆：代理伺服器（或它後面的遊戲營運商伺服器）沒有回應",
               proxy, accepted),
        format("The proxy %s set on this computer %snever answered in time: the proxy, or the "
               "operator's server behind it, is not answering",
               proxy, acceptedEn),
        figures);
  } else if (k.fetchErrorKind == Kind::TimedOut) {
    add(out, FindingId::DescriptorTimedOut,
        format("連到遊戲營運商的伺服器 %s 逾時：它沒有回應，或有防火牆擋下連線", host),
        format("The connection to the game operator's server %s timed out: it does not answer, "
               "or a firewall drops the connection",
               host),
        figures);
  }
}

}  // namespace

// The run ended at the descriptor. The cause the checks found leads, with its step; the failure
// itself follows with the error as the fetch met it, for support. Its own step (check that the
// computer is online) is for when no cause was found: beside a cause it would send the player
// elsewhere (a dead proxy is no offline computer).
void descriptorRule(const Context& c, Findings& out) {
  const facts::DescriptorFacts& d = c.f.descriptor;
  if (d.outcome != facts::DescriptorOutcome::Failed) return;
  const size_t before = out.size();
  descriptorCause(c, out);
  const AdviceCase advice = out.size() > before ? AdviceCase::CauseNamed : AdviceCase::Usual;
  std::string why = outside(d.error);
  add(out, FindingId::DescriptorFailed,
      "無法取得要測試的遊戲伺服器資訊，測試無法進行（" + why + "）",
      "The game server's details could not be fetched, so the test could not run (" + why + ")",
      {{F::Url, outside(d.url)}, {F::Error, why}}, advice);
}

void resolutionRule(const Context& c, Findings& out) {
  const server::ResolutionFacts& r = c.f.resolution;
  std::string host = visibleText(c.f.descriptor.host, 120, Visible::PlainAscii);
  if (!r.error.empty()) {
    std::string why = outside(r.error);
    add(out, FindingId::NameNotResolved,
        format("查不到遊戲伺服器 %s 的位址（DNS 查詢失敗），請檢查網路連線或 DNS 設定（%s）", host,
               why),
        format("The game server's name %s could not be looked up (DNS failed); check your "
               "connection or DNS settings (%s)",
               host, why),
        {{F::Host, host}, {F::Error, why}});
    return;
  }
  if (c.f.verdict && c.f.verdict->reason == server::NotTestedReason::NoIPv4Address) {
    add(out, FindingId::NoIpv4Address,
        format("遊戲伺服器 %s 沒有 IPv4 位址，無法測試它的連接埠", host),
        format("The game server %s has no IPv4 address, so its port could not be tested", host),
        {{F::Host, host}, {F::Addresses, toText(r.addresses)}});
  }
}

namespace {

// How a failed probe ended, in the glossary's words, as the page's probe table says it.
std::pair<std::string, std::string> probeWords(server::ConnectClass o) {
  const words::Word w = words::probeOutcome(o);
  return {std::string(w.zh), std::string(w.en)};
}

}  // namespace

// A port outside 1..65535 is never tried, so nothing about the network can be said of it: the
// descriptor itself is at fault, whatever the probes' entries say.
void descriptorPortRule(const Context& c, Findings& out) {
  const facts::DescriptorFacts& d = c.f.descriptor;
  if (server::usablePort(d.port)) return;
  // As written: " 64717", "64717abc" and an empty field all read as 0, which would hide what was
  // wrong.
  const std::string asWritten = outside(d.portText);
  const std::string written = "\"" + asWritten + "\"";
  add(out, FindingId::DescriptorPortInvalid,
      format("遊戲伺服器資訊裡的連接埠是 %s，這不是可用的連接埠（應為 1 到 65535 的數字），所以沒有測試任何連線",
             written),
      format("The game server's details give the port %s, which is no usable port (a port is a "
             "number from 1 to 65535), so no connection was tested",
             written),
      {{F::PortAsWritten, asWritten}, {F::Port, toText(d.port)}, {F::Host, outside(d.host)}});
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
  std::vector<Figure> figures = {{F::Port, port}, {F::Probes, outcomes}};
  // The game's own attempts that the port refused at the handshake, as the captures saw them: the
  // port's refusal, never a connection that was cut off.
  if (uint64_t refused = c.f.gameTotals.refused; refused > 0) {
    figures.push_back({F::GameRefusedAttempts, toText(refused)});
  }
  if (failed > 0 && connected == 0 && c.reading.loopFromTtl) {
    // The packets circle on the way and never arrive: no firewall on either end is to blame.
    figures.push_back({F::Route, "loops"});
    add(out, FindingId::PortClosed,
        format("連不上遊戲伺服器的連接埠 %s：%s。路由在途中繞圈，封包到不了伺服器", port, zh),
        format("The game server's port %s cannot be reached: %s. The route loops on the way, so "
               "packets never reach the server",
               port, en),
        figures, AdviceCase::RouteLoops);
  } else if (failed > 0 && connected == 0) {
    add(out, FindingId::PortClosed,
        format("連不上遊戲伺服器的連接埠 %s：%s。可能是防火牆或防毒軟體阻擋，或伺服器正在維護",
               port, zh),
        format("The game server's port %s cannot be reached: %s. A firewall or antivirus may "
               "block it, or the server may be down for maintenance",
               port, en),
        figures);
  } else if (failed > 0) {
    add(out, FindingId::PortClosedSome,
        format("遊戲伺服器的 %d 個位址中有 %d 個連不上連接埠 %s：%s", all, failed, port, zh),
        format("%d of the game server's %d addresses cannot be reached on port %s: %s", failed,
               all, port, en),
        figures);
  }
  if (notProbed > 0) {
    add(out, FindingId::PortNotProbed,
        format("遊戲伺服器有 %d 個位址在測試時間內來不及檢查連接埠 %s", notProbed, port),
        format("%d of the game server's addresses could not be checked on port %s in time",
               notProbed, port),
        figures);
  }
  if (failed == 0 && notProbed == 0) {
    add(out, FindingId::PortOpen, format("遊戲伺服器的連接埠 %s 可以連上", port),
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
      add(out, FindingId::HandshakeFailures, s,
          format("連到遊戲伺服器 %s 的連線有 %s 失敗（%d/%d 次）", l.address, percent(share), failed,
                 l.attempts),
          format("%s of the connections to the game server %s failed (%d of %d)", percent(share),
                 l.address, failed, l.attempts),
          {{F::Address, l.address},
           {F::FailedPercent, words::figure(share)},
           {F::Failed, toText(failed)},
           {F::Attempts, toText(l.attempts)}});
    }
    if (l.lostFirstPackets > 0 && l.successes > 0) {
      double share = 100.0 * l.lostFirstPackets / l.successes;
      Severity s = share >= kFirstPacketLostProblemPct &&
                           l.lostFirstPackets >= kFirstPacketLostProblemCount
                       ? Severity::Problem
                       : Severity::Notice;
      add(out, FindingId::HandshakeFirstPacketLost, s,
          format("連到遊戲伺服器 %s 的 %d 次連線中，有 %d 次的第一個封包遺失、必須重送（%s），"
                 "每次都多等了 1 秒以上",
                 l.address, l.successes, l.lostFirstPackets, percent(share)),
          format("%d of %d connections to the game server %s lost their first packet, "
                 "which had to be sent again (%s); each waited a second or more",
                 l.lostFirstPackets, l.successes, l.address, percent(share)),
          {{F::Address, l.address},
           {F::LostPercent, words::figure(share)},
           {F::LostFirstPackets, toText(l.lostFirstPackets)},
           {F::Connections, toText(l.successes)},
           {F::SynResends, toText(l.synResends)},
           {F::SynResendsEstimated, toText(l.synResendsEstimated)}});
    }
    // Slowness is judged on the handshakes that lost nothing: a resent first packet's wait of a
    // second or more is loss, said above, never the server's or the path's speed.
    const server::HandshakeStats& w = l.withoutLoss;
    if (!w.medianMs || !w.p95Ms) continue;
    if (*w.medianMs > kHandshakeMedianNoticeMs || *w.p95Ms > kHandshakeP95NoticeMs) {
      std::string median = words::figure(*w.medianMs), p95 = words::figure(*w.p95Ms);
      add(out, FindingId::HandshakeSlow,
          format("連線到遊戲伺服器 %s 偏慢：通常要 %s 毫秒，最慢的 5%% 要 %s 毫秒以上", l.address,
                 median, p95),
          format("Connecting to the game server %s is slow: typically %s ms, the slowest 5%% "
                 "%s ms or more",
                 l.address, median, p95),
          {{F::Address, l.address}, {F::MedianMs, median}, {F::P95Ms, p95}});
    }
  }
}

}  // namespace vopa::findings::detail
