// Every figure at which a finding is raised, in one place; docs/findings.md lists them with the
// rule that uses each.
#pragma once

#include <cstdint>

#include "facts/run.h"

namespace vopa::findings {

// Ping sends fifty echoes, so each lost one is 2%: one lost echo may be chance (notice above 1%),
// two or more are a pattern a game feels (problem from 4%).
inline constexpr double kPingLossNoticePct = 1.0;
inline constexpr double kPingLossProblemPct = 4.0;

// Loss at the game server on the watched path: from 2% (where the path reading places loss) a game
// stutters; a little above 1% is worth knowing but may still be chance.
inline constexpr double kPathLossNoticePct = 1.0;
inline constexpr double kPathLossProblemPct = path::kLossPct;

// Above 200 ms on average a player feels every action lag.
inline constexpr double kRoundTripMeanProblemMs = 200.0;
// A single round trip above 500 ms is a freeze a player notices.
inline constexpr double kRoundTripWorstNoticeMs = 500.0;
// ...when it stands out from the run's typical round trip (the median of its seconds) by this much:
// a sudden wait that long is a hitch, while a round trip that is always long is high latency.
inline constexpr double kRoundTripSpikeRiseMs = 300.0;
// ...and by half of it: a queue seconds long lets single answers vary by hundreds of
// milliseconds without any hitch, while the lag itself is already said as high latency.
inline constexpr double kRoundTripSpikeRiseShare = 0.5;
// A rise that one link keeps of 100 ms or more is more than distance within a region explains
// (smaller rises, down to the path reading's 30 ms, are ordinary long links).
inline constexpr double kLatencyJumpNoticeMs = 100.0;

// A TCP handshake takes one round trip: a typical one above 200 ms, or the slowest twentieth above
// 500 ms, is the same lag as above, seen on the game port itself.
inline constexpr double kHandshakeMedianNoticeMs = 200.0;
inline constexpr double kHandshakeP95NoticeMs = 500.0;
// A handshake whose first packet was lost waited a second or more for it to be sent again, and
// says the path loses packets. The series makes up to fifty handshakes per address, as ping sends
// fifty echoes: one lost first packet may be chance (notice), two or more from 4% are a pattern a
// game feels (problem). Below two, a short series' share says little.
inline constexpr double kFirstPacketLostProblemPct = 4.0;
inline constexpr int kFirstPacketLostProblemCount = 2;
// The port accepted the probe, so any failed handshake is worth knowing; one in twenty or more is
// a connection the game will lose.
inline constexpr double kHandshakeFailProblemPct = 5.0;

// The game's own connection: above 2% of its data sent again play stutters, above 5% it is
// badly hurt. Below 50 data frames a single re-sent frame says little.
inline constexpr double kResentNoticePct = 2.0;
inline constexpr double kResentProblemPct = 5.0;
inline constexpr uint64_t kResentMinDataFrames = 50;
// A wait of a second or more for lost data is a freeze on screen; shorter stalls (the analysis
// counts those of 200 ms or more) are a notice.
inline constexpr double kStallProblemSeconds = 1.0;

// Other traffic slowing the game (bufferbloat): a second counts as busy when the route's interface
// carried this much each way together, or half the link's speed when that is less. The line to
// the provider is mostly slower than the computer's own link, so a few Mbit/s already fill many
// home lines, while a link slower than that is full at half its speed.
inline constexpr double kBusyBitsPerSecond = 3e6;
inline constexpr double kBusyShareOfSpeed = 0.5;
// The round trip in the busy seconds (median) must exceed that of the quiet ones (median) by this
// much: a queue filled by other traffic adds tens to hundreds of milliseconds, more than the
// round trip's own second-to-second variation on a quiet line.
inline constexpr double kBusyRiseMs = 50.0;
// Enough seconds on both sides that one slow answer decides nothing.
inline constexpr int kBusyMinSeconds = 3;
inline constexpr int kQuietMinSeconds = 5;

// A round trip risen over a hop's own quiet seconds (the path reading finds the rises): a rise of
// 100 ms or more that lasts 5 s or more is a queue a player feels as lag through a whole fight
// (problem); shorter or smaller ones are worth knowing (notice).
inline constexpr double kRiseProblemMs = 100.0;
inline constexpr int64_t kRiseProblemSeconds = 5;
// This computer counts as quiet in a rise's seconds when at most this share of them were busy
// (the busy-line rule's figure): another device then filled the line. Where more than half were
// busy, this computer's own traffic did; in between, whose traffic it was cannot be told.
inline constexpr double kRiseQuietBusyShare = 0.2;

// Jitter, the round trip's change from one packet to the next: a game's own buffer hides a few
// milliseconds, from 10 ms players see movement stutter (notice), and from 30 ms, about a frame
// at 30 frames a second, every change is lag they feel (problem).
inline constexpr double kJitterNoticeMs = 10.0;
inline constexpr double kJitterProblemMs = 30.0;

// The game's trouble (a freeze, data re-sent or missing) and the path's loss count as together
// when the path lost a probe within this many seconds of the trouble: each hop is probed about
// once a second, so a loss a second away is the same moment on the path.
inline constexpr int64_t kTogetherSlackSeconds = 1;
// At least this many separate troubles, and this share of them on one side, before the run says
// where they fall.
inline constexpr int kTogetherMinEpisodes = 2;
inline constexpr double kTogetherShare = 2.0 / 3.0;

// A sentence names at most this many of the server's addresses; the figures hold every one.
inline constexpr int kNamedAddresses = 3;

// Ethernet's packet size: a path that carries less needs smaller packets; an interface set below
// it makes every larger packet be split before it leaves the computer.
inline constexpr int kFullPacketBytes = 1500;

// Below -70 dBm a Wi-Fi link drops to slow rates and resends many frames: the common floor for
// real-time traffic such as calls, and games feel it as loss and lag spikes.
inline constexpr int kWifiSignalWeakDbm = -70;
// Where the system gives only a quality (Windows without the signal in dBm), the same floor:
// Windows documents its quality as linear from -100 dBm (0%) to -50 dBm (100%), so -70 dBm is 60%.
inline constexpr int kWifiQualityWeakPct = 60;

}  // namespace vopa::findings
