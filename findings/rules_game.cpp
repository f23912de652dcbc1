// The game's rules: its own connections in the captures.
#include "findings/rules_internal.h"

#include <algorithm>
#include <iterator>

#include "findings/thresholds.h"

namespace vopa::findings::detail {

// --- The game's own connections in the captures -----------------------------------------------

bool anyCaptureRan(const facts::RunFacts& f) {
  return std::any_of(f.captures.begin(), f.captures.end(),
                     [](const capture::CaptureFacts& c) { return c.error.empty(); });
}

namespace {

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

// What the path did in the seconds the game froze: went dark, lost packets, had its round trip
// risen, or carried on clean; Unknown where its probes say nothing of those seconds.
enum class PathThen { Unknown, Dark, Loss, Rise, Clean };
struct PathInFreeze {
  PathThen what = PathThen::Unknown;
  int ttl = 0;  // the hop it did it from (0: the path as a whole, or not known)
};

PathInFreeze pathInFreeze(const Context& c, const std::vector<Span>& freezes) {
  const facts::RunFacts& f = c.f;
  if (freezes.empty() || !f.path.error.empty() || f.path.target.empty()) return {};
  const int64_t slack = kTogetherSlackSeconds;
  for (const auto& d : c.reading.dark)
    for (const Span& z : freezes)
      if (overlaps(z, d.fromSecond, d.toSecond, slack)) return {PathThen::Dark, d.fromTtl};
  uint64_t serverSent = 0, serverLost = 0, hopLost = 0;
  for (const auto& t : f.timeline) {
    if (!std::any_of(freezes.begin(), freezes.end(),
                     [&](const Span& z) { return overlaps(z, t.second, t.second, slack); }))
      continue;
    if (t.lossHop) hopLost += t.lossHop->sent - t.lossHop->received;
    if (t.server) {
      serverSent += t.server->sent;
      serverLost += t.server->sent - t.server->received;
    }
  }
  if (hopLost > 0 && f.timelineLossTtl) return {PathThen::Loss, *f.timelineLossTtl};
  if (serverLost > 0) {
    return {PathThen::Loss, f.timelineLossTtl.value_or(f.path.hops.empty() ? 0 : f.path.hops.back().ttl)};
  }
  for (const auto& r : c.reading.rises)
    for (const Span& z : freezes)
      if (overlaps(z, r.fromSecond, r.toSecond, slack)) return {PathThen::Rise, r.fromTtl};
  if (serverSent > 0) return {PathThen::Clean, 0};
  return {};
}

const char* toText(PathThen then) {
  switch (then) {
    case PathThen::Dark:
      return "dark";
    case PathThen::Loss:
      return "loss";
    case PathThen::Rise:
      return "rise";
    case PathThen::Clean:
      return "clean";
    case PathThen::Unknown:
      break;
  }
  return "";
}

// The path in the freeze's seconds, as the end of the freeze's sentence: {zh, en}; empty where
// the path says nothing of them.
std::pair<std::string, std::string> pathThenWords(const path::PathFacts& p, PathInFreeze then) {
  const bool server = !p.hops.empty() && p.hops.back().isTarget && then.ttl == p.hops.back().ttl;
  const auto [fromZh, fromEn] =
      then.ttl > 0 ? fromHopWords(p, then.ttl) : std::pair<std::string, std::string>{};
  switch (then.what) {
    case PathThen::Dark:
      if (then.ttl <= 1) {
        return {"；這段時間沿途每個躍點都沒有回應，連線整段中斷",
                "; in those seconds no hop on the way answered: the connection was cut off"};
      }
      return {"；這段時間" + fromZh + "沒有任何回應，連線在那裡中斷",
              "; in those seconds nothing answered " + fromEn + ": the connection was cut off "
              "there"};
    case PathThen::Loss:
      if (server || then.ttl == 0) {
        return {"；這段時間到遊戲伺服器的探測封包有遺失",
                "; in those seconds probes to the game server were lost"};
      }
      return {"；這段時間" + fromZh + "有封包遺失", "; in those seconds packets were lost " + fromEn};
    case PathThen::Rise:
      return {"；這段時間" + fromZh + "來回時間升高",
              "; in those seconds the round trip had risen " + fromEn};
    case PathThen::Clean:
      return {"；這段時間到遊戲伺服器的路徑沒有遺失封包",
              "; in those seconds the path to the game server lost nothing"};
    case PathThen::Unknown:
      break;
  }
  return {};
}

// Loss already said by a finding of its own, whose advice a freeze can point at.
bool lossRaised(const Findings& out) {
  return std::any_of(out.begin(), out.end(), [](const Finding& x) {
    switch (x.id) {
      case FindingId::PingLoss:
      case FindingId::PathLossOwnNetwork:
      case FindingId::PathLossProvider:
      case FindingId::PathLossNearServer:
      case FindingId::PathLossUnplaced:
      case FindingId::PathLossSlight:
      case FindingId::PathDark:
      case FindingId::GameLossToServer:
      case FindingId::GameLossFromServer:
        return true;
      default:
        return false;
    }
  });
}

}  // namespace

std::optional<double> gameLossShare(const facts::RunFacts& f) {
  uint64_t clientData = 0, clientResent = 0, serverData = 0, serverMissing = 0;
  for (const auto& capture : f.captures) {
    if (!capture.health) continue;
    for (size_t i : capture.game.connections) {
      const analysis::ConnectionFacts& k = capture.health->connections[i];
      clientData += k.clientDataFrames;
      clientResent += k.clientResentFrames;
      serverData += k.serverDataFrames;
      serverMissing += k.serverMissingFrames;
    }
  }
  std::optional<double> share;
  auto take = [&](uint64_t lost, uint64_t data) {
    if (data < kResentMinDataFrames) return;
    const double s = 100.0 * static_cast<double>(lost) / static_cast<double>(data);
    share = std::max(share.value_or(0), s);
  };
  take(clientResent, clientData);
  take(serverMissing, serverData);
  return share;
}

void gameRule(const Context& c, Findings& out) {
  uint64_t connections = 0, stalls = 0;
  uint64_t clientData = 0, clientResent = 0, serverData = 0, serverMissing = 0;
  uint64_t serverResets = 0, clientResets = 0;
  double longestFreeze = 0;
  bool serverSilent = true;  // the longest freeze was the game server's silence
  bool unreadable = false;
  for (const auto& capture : c.f.captures) {
    if (!capture.health) continue;
    const analysis::CaptureHealth& file = *capture.health;
    if (!file.error.empty()) unreadable = true;
    for (size_t i : capture.game.connections) {
      const analysis::ConnectionFacts& k = file.connections[i];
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
    if (c.f.gameTotals.refused > 0) return;
    // Say what the capture could see before guessing at the game.
    const int64_t port = c.f.descriptor.port;
    const auto& ports = capture::kCapturedPorts;
    if (anyCaptureRan(c.f) && std::find(std::begin(ports), std::end(ports), port) == std::end(ports)) {
      add(out, FindingId::GamePortNotCaptured,
          format("遊戲伺服器的連接埠 %d 不在本測試擷取的連接埠（%d、%d）之內，因此擷取的封包中看不到遊戲的連線",
                 port, ports[0], ports[1]),
          format("The game server's port %d is not one of the ports this test captures (%d and "
                 "%d), so the game's connection cannot be seen in the capture",
                 port, ports[0], ports[1]),
          {{F::Port, toText(port)}});
      return;
    }
    if (captureSawNothing(c.f)) {
      add(out, FindingId::CaptureSawNothing,
          "擷取時沒有收到任何封包，連本測試自己的連線也沒有，因此無法判斷遊戲是否在執行",
          "The capture recorded no traffic at all, not even this test's own connections, so "
          "whether the game was running cannot be told",
          {{F::Frames, "0"}});
      return;
    }
    if (captureCouldSeeGame(c.f) && !unreadable) {
      add(out, FindingId::NoGameTraffic,
          "測試期間沒有看到遊戲的連線，遊戲可能沒有在執行；請在遊戲開著時再測一次",
          "No game traffic was seen during the test: the game was probably not running; run the "
          "test again while playing",
          {{F::Connections, "0"}});
    }
    return;
  }
  std::string count = toText(connections);
  // Each way on its own: a capture beside the player sees its data leave twice when it was lost
  // on the way out, and the server's lost data as holes that a later copy fills.
  struct Way {
    FindingId id;
    uint64_t lost, data;
    FigureName lostFigure;
    std::string zh, en;
  };
  const Way ways[] = {
      {FindingId::GameLossToServer, clientResent, clientData, F::ResentFrames,
       "這台電腦送給遊戲伺服器的資料有 %s 在途中遺失，必須重新傳送（%d/%d）",
       "This computer's data to the game server is being lost: %s had to be sent again (%d of "
       "%d)"},
      {FindingId::GameLossFromServer, serverMissing, serverData, F::MissingFrames,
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
        {{F::LostPercent, words::figure(share)},
         {w.lostFigure, toText(w.lost)},
         {F::DataFrames, toText(w.data)},
         {F::Connections, count}});
  }
  const std::vector<Span> freezes = freezeSpans(c.f);
  if (longestFreeze >= kStallProblemSeconds) {
    std::string s = words::figure(longestFreeze);
    std::vector<Figure> figures = {{F::LongestStallS, s},
                                   {F::SilentSide, serverSilent ? "server" : "client"},
                                   {F::Stalls, toText(stalls)}};
    const PathInFreeze then = pathInFreeze(c, freezes);
    const auto [thenZh, thenEn] = pathThenWords(c.f.path, then);
    if (then.what != PathThen::Unknown) figures.push_back({F::PathThen, toText(then.what)});
    if (then.ttl > 0) figures.push_back({F::Hop, toText(then.ttl)});
    // A silent server is the server's, unless loss said elsewhere came with it: then that
    // loss's advice comes first, and only then is it worth pointing at.
    const AdviceCase advice = !serverSilent ? AdviceCase::ClientSilent
                              : lossRaised(out) ? AdviceCase::AlongLoss
                                                : AdviceCase::Usual;
    add(out, FindingId::GameStalled, Severity::Problem,
        (serverSilent ? "遊戲連線曾卡住 " + s + " 秒：這段時間這台電腦在等待，遊戲伺服器卻沒有送來任何資料"
                      : "遊戲連線曾卡住 " + s + " 秒：這段時間遊戲伺服器在等待，這台電腦卻沒有送出任何資料") +
            thenZh,
        (serverSilent ? "The game's connection froze for " + s +
                            " s: the game server sent nothing while this computer waited for it"
                      : "The game's connection froze for " + s +
                            " s: this computer sent nothing while the game server waited for it") +
            thenEn,
        figures, freezes, advice);
  } else if (stalls > 0) {
    add(out, FindingId::GameShortStalls, Severity::Notice,
        format("遊戲連線有 %d 次短暫停頓（0.2 秒以上），因為資料遺失需要重送", stalls),
        format("The game's connection had %d %s (0.2 s or more) while lost data was re-sent",
               stalls, stalls == 1 ? "short pause" : "short pauses"),
        {{F::Stalls, toText(stalls)}, {F::LongestStallS, words::figure(longestFreeze)}}, freezes);
  }
  if (serverResets > 0) {
    add(out, FindingId::GameResetByServer,
        format("遊戲伺服器強制中斷了 %d 條遊戲連線", serverResets),
        format("The game server cut off %d of the game's connections", serverResets),
        {{F::Resets, toText(serverResets)}, {F::Connections, count}});
  }
  if (clientResets > 0) {
    add(out, FindingId::GameResetByClient,
        format("這台電腦強制中斷了 %d 條遊戲連線：可能是遊戲被關閉，或防火牆、防毒軟體介入",
               clientResets),
        format("This computer cut off %d of the game's connections: the game may have been "
               "closed, or a firewall or antivirus stepped in",
               clientResets),
        {{F::Resets, toText(clientResets)}, {F::Connections, count}});
  }
}

}  // namespace vopa::findings::detail
