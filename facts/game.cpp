/*
 * Sorts each capture's connections into the game's own, the refused ones and the run's handshakes,
 * then sums them over the run. It also gathers the ports and addresses that identify the run's
 * traffic.
 */
#include "facts/game.h"

#include "facts/run.h"

namespace vopa::facts {

GameView gameView(const analysis::CaptureHealth& health) {
  GameView view;
  for (size_t i = 0; i < health.connections.size(); ++i) {
    const analysis::ConnectionFacts& c = health.connections[i];
    const uint64_t frames = c.framesFromClient + c.framesFromServer;
    if (c.probe) {
      ++view.own.connections;
      view.own.frames += frames;
      // The comparison adds 1 or 0, so a connection with several resets counts once.
      view.own.reset += c.flags.reset > 0;
      continue;
    }
    (c.endedBy == analysis::EndedBy::Refused ? view.refused : view.connections).push_back(i);
    // Positions are stored, not copies, so a view is usable only with the same health record.
    view.all.push_back(i);
    view.gameFrames += frames;
  }
  return view;
}

void tellGameApart(RunFacts& f) {
  // Cleared first, so a repeated call does not count twice.
  f.gameTotals = {};
  for (auto& capture : f.captures) {
    capture.game = capture.health ? gameView(*capture.health) : GameView{};
    f.gameTotals.connections += capture.game.connections.size();
    f.gameTotals.refused += capture.game.refused.size();
    f.gameTotals.own.connections += capture.game.own.connections;
    f.gameTotals.own.frames += capture.game.own.frames;
    f.gameTotals.own.reset += capture.game.own.reset;
  }
}

analysis::RunTraffic runTraffic(const RunFacts& f) {
  analysis::RunTraffic run;
  // Duplicates are kept.
  for (const auto& l : f.latency) run.localPorts.insert(run.localPorts.end(), l.localPorts.begin(), l.localPorts.end());
  for (const auto& p : f.probes) run.localPorts.push_back(p.localPort);
  run.serverAddresses = f.resolution.addresses;
  for (const auto& p : f.probes) run.serverAddresses.push_back(p.address);
  run.gamePort = f.descriptor.port;
  return run;
}

}  // namespace vopa::facts
