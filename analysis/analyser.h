// The health of TCP connections read from captured frames: Wireshark's TCP sequence analysis
// (tshark 4.0's tcp.analysis flags, the same rules in the same order) plus per-connection
// figures. Pure code: frames in, facts out; memory bounded by a cap on connections tracked and
// on segments remembered per connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/decode.h"
#include "analysis/facts.h"

namespace vopa::analysis {

// One captured frame.
struct Frame {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  uint32_t length = 0;  // on the wire
  std::string_view bytes;  // as captured
  int linkType = -1;  // its interface's, where a file's interfaces differ; -1: the analyser's
};

// The analysis's marks on one frame (Wireshark's TCP_A_* bits).
enum Mark : uint32_t {
  kMarkRetransmission = 1u << 0,
  kMarkLostPacket = 1u << 1,
  kMarkAckLostPacket = 1u << 2,
  kMarkKeepAlive = 1u << 3,
  kMarkDuplicateAck = 1u << 4,
  kMarkZeroWindow = 1u << 5,
  kMarkZeroWindowProbe = 1u << 6,
  kMarkZeroWindowProbeAck = 1u << 7,
  kMarkKeepAliveAck = 1u << 8,
  kMarkOutOfOrder = 1u << 9,
  kMarkFastRetransmission = 1u << 10,
  kMarkWindowUpdate = 1u << 11,
  kMarkSpuriousRetransmission = 1u << 13,
};

// Adds one frame's marks to counts the way tshark's display filters see them.
void countMarks(uint32_t marks, bool reset, FlagCounts& counts);

// One address and port of the game server.
struct ServerEndpoint {
  Address address;
  uint16_t port = 0;
};

// The endpoint of an address literal (dotted decimal or IPv6 text) and a port; empty when the
// text is not an address or the port is outside 1..65535.
std::optional<ServerEndpoint> serverEndpoint(const std::string& address, int64_t port);

struct AnalyserOptions {
  size_t maxConnections = 10000;
  size_t maxSegmentsPerDirection = 512;  // unacknowledged segments kept for ACK round trips
  size_t maxRttSamples = 4096;           // per connection, kept evenly once exceeded
  // Address pairs beyond maxConnections counted as connections not tracked; past this many the
  // count stops (the result says so), as remembering them all would be unbounded.
  size_t maxUntrackedPairs = 100000;
  std::set<uint16_t> probePorts;         // client ports of the run's own handshake probes
  // The game server's endpoints, when the reader knows them. They say which side of a
  // connection is the server better than anything in the capture: a connection open before the
  // capture started shows no handshake, and the player's port may be the lower.
  std::vector<ServerEndpoint> servers;
  // The window's start in nanoseconds since 1970, on the capture's clock. When given, the
  // connections with one of the servers' endpoints (the run's own probes left out) keep their
  // figures second by second from it (ConnectionFacts::seconds): at most maxTimedConnections of
  // them, each at most maxSeconds seconds from the start.
  std::optional<int64_t> windowStartNs;
  // Keep the seconds of every connection but the run's own probes, not only the servers': a
  // reader of a capture alone may not know the server. A connection that no server endpoint
  // decides has its client told by its first frame (the SYN's sender, the SYN/ACK's receiver,
  // else the higher port), as clientSide tells it from the same frame. analyseFile takes the
  // first frame's time for windowStartNs when none is given.
  bool timeEveryConnection = false;
  size_t maxTimedConnections = kMostTimedConnections;
  int64_t maxSeconds = kMostTimedSeconds;
};

class Analyser {
 public:
  // `linkType` decodes every frame that names none of its own.
  explicit Analyser(int linkType, AnalyserOptions options = {});
  ~Analyser();
  Analyser(const Analyser&) = delete;
  Analyser& operator=(const Analyser&) = delete;

  // Takes the next frame of the file; returns the analysis's marks on it (0 for none or when it
  // holds no TCP segment).
  uint32_t add(const Frame& frame);
  // The facts so far (the file's name and error are the caller's to fill).
  CaptureHealth result() const;

 private:
  struct Connection;
  struct Flow;
  struct Key;
  // The frame's time in nanoseconds from the analysis's origin.
  int64_t timeOf(const Frame& frame);
  uint32_t analyse(Connection& c, int direction, const TcpSegment& s, int64_t now);
  // tshark's sequence analysis of one frame: its marks. The only place that decides them.
  uint32_t followSequence(Connection& c, int direction, const TcpSegment& s, int64_t now);
  // One ACK round trip, kept evenly once the connection has more than options_.maxRttSamples.
  void keepRtt(Connection& c, int64_t sample) const;
  // The handshake's time and which side sent the SYN and the SYN/ACK.
  static void timeHandshake(Connection& c, int direction, uint16_t flags, int64_t now);
  // Holes in the sender's data (lost before the capture point) and the frames that fill them;
  // true when this frame filled one.
  static bool followHoles(Connection& c, int direction, const TcpSegment& s, uint32_t marks,
                          uint32_t nextSeqBefore);
  // Which side waits for the other, and how long a side stays silent while it does.
  // Returns the freeze this frame ended (0 for none).
  static int64_t followFreezes(Connection& c, int direction, const TcpSegment& s, uint32_t marks,
                               bool filled, int64_t now);
  // Frames, bytes, data and resent counts, silences, stalls and the first FIN and RST.
  static void countHealth(Connection& c, int direction, const TcpSegment& s, uint32_t marks,
                          int64_t now);
  // The number of the window's second a time falls in (negative before the start, and past
  // maxSeconds after the last kept), when the connection keeps seconds.
  std::optional<int64_t> secondNumber(const Connection& c, int64_t now) const;
  // The connection's entry for that second, made when it has none yet.
  static ConnectionSecond& secondAt(Connection& c, int64_t second);
  // The second of the window a time falls in, when the connection keeps seconds and it is one
  // kept; else null.
  ConnectionSecond* secondOf(Connection& c, int64_t now);
  // This frame's share of its connection's seconds.
  void countSecond(Connection& c, int direction, const TcpSegment& s, uint32_t marks, int64_t now);
  // The kept seconds a freeze from `from` to `to` covered.
  void markFreeze(Connection& c, int64_t from, int64_t to);
  static Key keyOf(const TcpSegment& s);
  // Where the connection of a segment's address pair is found: a hash of its two endpoints that
  // is the same both ways, and the slot of the table holding the pair's connection (its
  // direction in `direction`), or else the empty slot where it goes.
  struct Slot {
    uint64_t hash = 0;
    Connection* connection = nullptr;
  };
  uint64_t hashOf(const TcpSegment& s) const;
  Slot& slotOf(const TcpSegment& s, uint64_t hash, int& direction);
  // Twice the slots, once half of them are taken.
  void growTable();
  // The side is one of the game server's endpoints.
  bool isServer(const Flow& f) const;
  // 0 or 1: which of the connection's sides is the client.
  int clientSide(const Connection& c) const;
  // 0 when `s` goes from the connection's first side to its second, 1 the other way, -1 when it
  // belongs to other endpoints.
  static int directionIn(const Connection& c, const TcpSegment& s);

  int linkType_;
  AnalyserOptions options_;
  uint64_t frames_ = 0, tcpFrames_ = 0, undecoded_ = 0;
  uint64_t notTracked_ = 0, framesNotTracked_ = 0;
  bool notTrackedCapped_ = false;
  bool originSet_ = false;
  int64_t originSeconds_ = 0;  // 1970, unless the first frame is too far from it
  int64_t latest_ = 0;         // the latest TCP frame's time: where the capture ends
  size_t timedConnections_ = 0;  // connections that keep their seconds
  FlagCounts flags_;
  std::vector<std::unique_ptr<Connection>> connections_;
  struct Key {
    Address a, b;
    uint16_t portA = 0, portB = 0;
    auto operator<=>(const Key&) const = default;
  };
  // The connection each address pair now belongs to: an open-addressing table (linear probing,
  // a power of two in size, at most half full; entries are replaced, never removed). A frame
  // finds its connection in one slot or a few, however many connections the capture holds,
  // where a search of a tree took a dozen steps through memory for a busy computer's capture.
  std::vector<Slot> table_;
  size_t tableUsed_ = 0;
  // The hash's seed differs from run to run, so a crafted capture cannot pile its pairs into one
  // run of slots and make each frame walk it.
  uint64_t hashSeed_ = 0;
  std::set<Key> untracked_;              // pairs seen beyond the cap, bounded like the rest
};

// The connections of `health` whose client port is one of `ports`, and the others.
std::pair<std::vector<ConnectionFacts>, std::vector<ConnectionFacts>> splitProbes(
    const CaptureHealth& health, const std::set<uint16_t>& ports);

}  // namespace vopa::analysis
