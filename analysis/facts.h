// What the TCP analysis of a capture found, as plain facts for the run's summary and for the
// vopa-pcap-health program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vopa::analysis {

// Frames carrying each of the analysis's marks, as tshark counts them with
// `-Y tcp.analysis.NAME` (reset: `tcp.flags.reset == 1`).
struct FlagCounts {
  uint64_t retransmission = 0;
  uint64_t fastRetransmission = 0;
  uint64_t spuriousRetransmission = 0;
  uint64_t outOfOrder = 0;
  uint64_t lostSegment = 0;
  uint64_t duplicateAck = 0;
  uint64_t zeroWindow = 0;
  uint64_t keepAlive = 0;
  uint64_t reset = 0;
  FlagCounts& operator+=(const FlagCounts& o);
  bool operator==(const FlagCounts&) const = default;
};

// Round-trip times of the ACKs that acknowledged a whole segment, in milliseconds.
struct RttSummary {
  uint64_t samples = 0;
  double minMs = 0, medianMs = 0, p95Ms = 0;  // meaningful only when samples > 0
};

// How a connection ended: by the first RST, else the first FIN, and whose it was; Refused when the
// server answered the client's SYN with a reset, so nothing was ever established (a closed port).
enum class EndedBy { Open, ClientFin, ServerFin, ClientRst, ServerRst, Refused };
// "open", "client_fin", "server_fin", "client_rst", "server_rst", "refused".
const char* toText(EndedBy ended);

// A freeze this long is counted: beyond what a delayed acknowledgement (200 ms at most) explains.
inline constexpr double kFreezeSeconds = 0.5;

// How much the analysis keeps second by second unless told otherwise (AnalyserOptions): the
// seconds of at most this many connections, each at most this many seconds from the start. A page
// that charts them says where its chart stops.
inline constexpr size_t kMostTimedConnections = 16;
inline constexpr int64_t kMostTimedSeconds = 600;

// One second of a connection, counted from the window's start (AnalyserOptions::windowStartNs).
struct ConnectionSecond {
  int64_t second = 0;
  uint64_t bytesFromClient = 0, bytesFromServer = 0;  // TCP payload
  uint64_t clientResent = 0;   // the client's data frames marked as sent again
  uint64_t serverMissing = 0;  // holes the capture saw open in the server's data
  std::optional<double> maxRttMs;  // the largest ACK round trip measured that second
  bool freeze = false;  // part of a freeze (kFreezeSeconds or longer) fell in this second
};

// One TCP connection (tshark's tcp.stream).
struct ConnectionFacts {
  uint64_t firstFrame = 0;  // 1-based number of its first frame in the file
  std::string client, server;  // "address:port"
  uint16_t clientPort = 0, serverPort = 0;
  bool probe = false;  // its client port is one of the run's own handshake probes
  std::optional<double> handshakeMs;  // SYN to the ACK of the SYN/ACK (tcp.analysis.initial_rtt)
  RttSummary ackRtt;
  uint64_t framesFromClient = 0, framesFromServer = 0;
  uint64_t bytesFromClient = 0, bytesFromServer = 0;  // TCP payload
  uint64_t dataFrames = 0;         // frames with payload
  uint64_t resentDataFrames = 0;   // of those, marked retransmission (any kind)
  double resentPercent = 0;        // resentDataFrames as a share of dataFrames
  // Longest time between two frames from the same side, in seconds, and whether the frame that
  // ended it was a retransmission (the side had lost something and waited).
  double longestSilenceClientS = 0, longestSilenceServerS = 0;
  bool clientSilenceEndedByRetransmission = false, serverSilenceEndedByRetransmission = false;
  // Silences of 200 ms or more, either way, ended by a retransmission of any kind.
  uint64_t stalls = 0;
  // Loss per direction. Towards the server: the client's data frames sent again (a capture beside
  // the player sees them leave, then leave again). Towards the client: the server's data frames
  // that never reached the capture point, seen as holes in its sequence and the frames that
  // later filled them, which tshark often does not call retransmissions.
  uint64_t clientDataFrames = 0, clientResentFrames = 0;
  uint64_t serverDataFrames = 0, serverMissingFrames = 0;
  double lostToServerPercent = 0, lostToClientPercent = 0;
  // Freezes: one side sent nothing while the other waited for it (its own data unacknowledged,
  // or the side's steady stream of data broken off and lost on the way). The longest, which side
  // went silent ("client" or "server"; empty without one) and how many lasted kFreezeSeconds.
  double longestFreezeS = 0;
  std::string freezeSilentSide;
  uint64_t freezes = 0;
  EndedBy endedBy = EndedBy::Open;
  FlagCounts flags;
  // Second by second, in order, the seconds with anything in them; only with a window's start
  // given, for connections of the game server (see AnalyserOptions::windowStartNs).
  std::vector<ConnectionSecond> seconds;
};

// One capture file.
struct CaptureHealth {
  std::string file;
  std::string error;  // why the file could not be read (whole or in part); empty when it was
  int linkType = -1;
  uint64_t frames = 0;
  uint64_t tcpFrames = 0;
  uint64_t undecodedFrames = 0;  // frames whose link type or headers could not be read
  uint64_t connectionsNotTracked = 0;  // connections beyond the tracking cap
  // More address pairs went untracked than connectionsNotTracked counts: the count stopped at
  // its own limit, so it is a floor.
  bool connectionsNotTrackedCapped = false;
  uint64_t framesNotTracked = 0;       // their frames
  FlagCounts flags;
  std::vector<ConnectionFacts> connections;  // in order of their first frame
  // The wall-clock time the connections' seconds count from (AnalyserOptions::windowStartNs as
  // read with, the first frame's time when none was given), in nanoseconds since 1970; empty
  // when the seconds were not kept.
  std::optional<int64_t> secondsFromNs{};
};

}  // namespace vopa::analysis
