#include "analysis/analyser.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/net.h"
#include "platform/stats.h"

namespace vopa::analysis {

namespace {

// Sequence-number comparisons modulo 2^32, written as Wireshark writes them: at a distance of
// exactly 2^31 both "greater" and "less" hold.
bool gtSeq(uint32_t x, uint32_t y) { return static_cast<int32_t>(y - x) < 0; }
bool ltSeq(uint32_t x, uint32_t y) { return static_cast<int32_t>(x - y) < 0; }
bool leSeq(uint32_t x, uint32_t y) { return static_cast<int32_t>(x - y) <= 0; }

constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr uint64_t kFastRetransmissionWindowNs = 20000000;  // 20 ms after the last duplicate ACK
constexpr uint64_t kOutOfOrderThresholdNs = 3000000;        // 3 ms, until the handshake is timed
constexpr int64_t kStallNs = 200000000;                     // the shortest retransmission time-out
constexpr int64_t kFreezeNs = static_cast<int64_t>(kFreezeSeconds * 1e9);
// A side sends steadily once this many gaps between its data frames, each under a second, have
// set its pace; a silence of this many times its pace, ended by its data, broke the stream off.
constexpr uint32_t kSteadyGaps = 8;
constexpr int64_t kSteadyGapLimitNs = 1000000000;
constexpr int64_t kSteadyBreakFactor = 4;
// Holes in one side's sequence kept open at once; beyond them each new hole counts as one frame
// lost, unfilled.
constexpr size_t kMaxHoles = 64;
// Every time is kept within this distance of the analysis's origin, so the difference of any two
// fits in 64 bits: about 146 years either way.
constexpr int64_t kTimeLimitNs = (int64_t{1} << 62) - 1;
constexpr int64_t kTimeLimitSeconds = kTimeLimitNs / kNanosecondsPerSecond;

// a + b, held within [-limit, limit] for any a and b (limit > 0), never overflowing on the way.
int64_t clampedSum(int64_t a, int64_t b, int64_t limit) {
  if (b > 0 && a > limit - b) return limit;
  if (b < 0 && a < -limit - b) return -limit;
  return std::clamp(a + b, -limit, limit);
}

// Wireshark measures these gaps as unsigned 64-bit nanoseconds: a time stamp that goes backwards
// gives a huge gap, never a small one.
uint64_t gap(int64_t now, int64_t then) { return static_cast<uint64_t>(now - then); }

double toMs(int64_t ns) { return static_cast<double>(ns) / 1e6; }

// part as a percentage of whole, at most 100; 0 for nothing.
double share(uint64_t part, uint64_t whole) {
  if (whole == 0) return 0.0;
  return std::min(100.0, 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

}  // namespace

const char* toText(EndedBy ended) {
  switch (ended) {
    case EndedBy::ClientFin:
      return "client_fin";
    case EndedBy::ServerFin:
      return "server_fin";
    case EndedBy::ClientRst:
      return "client_rst";
    case EndedBy::ServerRst:
      return "server_rst";
    case EndedBy::Refused:
      return "refused";
    case EndedBy::Open:
      break;
  }
  return "open";
}

FlagCounts& FlagCounts::operator+=(const FlagCounts& o) {
  retransmission += o.retransmission;
  fastRetransmission += o.fastRetransmission;
  spuriousRetransmission += o.spuriousRetransmission;
  outOfOrder += o.outOfOrder;
  lostSegment += o.lostSegment;
  duplicateAck += o.duplicateAck;
  zeroWindow += o.zeroWindow;
  keepAlive += o.keepAlive;
  reset += o.reset;
  return *this;
}

void countMarks(uint32_t marks, bool reset, FlagCounts& counts) {
  // Fast and spurious retransmissions are shown as retransmissions too.
  if (marks & (kMarkRetransmission | kMarkFastRetransmission | kMarkSpuriousRetransmission))
    ++counts.retransmission;
  if (marks & kMarkFastRetransmission) ++counts.fastRetransmission;
  if (marks & kMarkSpuriousRetransmission) ++counts.spuriousRetransmission;
  if (marks & kMarkOutOfOrder) ++counts.outOfOrder;
  if (marks & kMarkLostPacket) ++counts.lostSegment;
  if (marks & kMarkDuplicateAck) ++counts.duplicateAck;
  if (marks & kMarkZeroWindow) ++counts.zeroWindow;
  if (marks & kMarkKeepAlive) ++counts.keepAlive;
  if (reset) ++counts.reset;
}

// One direction of a connection: what Wireshark keeps in tcp_flow_t and its seq-analysis info.
struct Analyser::Flow {
  Address address;
  uint16_t port = 0;
  bool baseSeqSet = false;
  uint32_t baseSeq = 0;
  int winScale = -1;  // -1 not known, -2 known to be unused, else the shift
  uint32_t window = std::numeric_limits<uint32_t>::max();  // no window seen yet
  uint32_t lastSegmentMarks = 0;
  uint32_t nextSeq = 0;  // 0: nothing seen yet
  int64_t nextSeqTime = 0;
  uint32_t lastAck = 0;
  int64_t lastAckTime = 0;
  uint32_t dupAckCount = 0;
  uint32_t maxSeqToBeAcked = 0;
  // The other side acknowledged data never seen while this side's ACK stood where it stands:
  // tshark 4.0 then takes a retransmission of the data this ACK asks for, within 20 ms of it, for
  // a fast one, as if two duplicate ACKs had asked. Like the duplicate ACKs' count, it ends when
  // this side's ACK moves.
  bool otherAckedUnseen = false;
  struct Unacked {
    uint32_t seq, nextSeq;
    int64_t time;
  };
  std::vector<Unacked> unacked;  // newest last
  bool sentSyn = false, sentSynAck = false;
  // Health figures.
  uint64_t frames = 0, bytes = 0;
  int64_t lastFrameTime = 0;
  int64_t longestSilence = 0;
  bool silenceEndedByRetransmission = false;
  uint64_t dataFrames = 0, resentDataFrames = 0;
  // Data frames behind the highest this side sent that followed it within a round trip.
  uint64_t outOfOrderDataFrames = 0;
  // Stretches of this side's data the capture never saw although a later segment came: lost
  // before the capture point, until a frame fills them (lost, then sent again) or the other side
  // acknowledges them unseen (delivered, only not recorded).
  struct Hole {
    uint32_t begin, end;
    bool stamped;  // the segment that opened it carried a timestamp, this one
    uint32_t stamp;
  };
  std::vector<Hole> holes;
  uint64_t filledFrames = 0, holesNotKept = 0;
  // This side's data or FIN not yet acknowledged by the other, since when.
  bool awaiting = false;
  int64_t awaitingSince = 0;
  // The pace of this side's data: a running mean of the gaps between its data frames.
  bool sentData = false;
  int64_t lastDataTime = 0, dataPace = 0;
  uint32_t paceGaps = 0;
  // This side silent while the other waited for it.
  int64_t longestFreeze = 0;
  uint64_t freezes = 0;
};

struct Analyser::Connection {
  uint64_t firstFrame = 0;
  Flow flow[2];
  int64_t mruSyn = 0;    // time of the latest SYN
  int64_t firstRtt = 0;  // the handshake time, 0 until known
  bool rttKnown = false;
  std::vector<int64_t> rttSamples;
  uint64_t rttSeen = 0;
  int rttStride = 1;
  uint64_t dataFrames = 0, resentDataFrames = 0, stalls = 0;
  int synSide = -1, synAckSide = -1;
  int finSide = -1, rstSide = -1;
  FlagCounts flags;
  // The window's seconds, for a connection of the game server (timed).
  bool timed = false;
  int timedClient = 0;
  int64_t frameRtt = -1;  // the round trip this frame measured, if any
  std::vector<ConnectionSecond> seconds;
};

Analyser::Key Analyser::keyOf(const TcpSegment& s) {
  Key key;
  bool sourceFirst = std::tie(s.source, s.sourcePort) <= std::tie(s.destination, s.destinationPort);
  key.a = sourceFirst ? s.source : s.destination;
  key.portA = sourceFirst ? s.sourcePort : s.destinationPort;
  key.b = sourceFirst ? s.destination : s.source;
  key.portB = sourceFirst ? s.destinationPort : s.sourcePort;
  return key;
}

namespace {

// MurmurHash3's finaliser: every bit of the word moves every bit of the result.
uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  return x ^ (x >> 33);
}

}  // namespace

uint64_t Analyser::hashOf(const TcpSegment& s) const {
  auto endpoint = [this](const Address& a, uint16_t port) {
    return mix((mix(a.word(0) ^ hashSeed_) ^ a.word(1)) + (uint64_t{port} << 8 | a.size));
  };
  // A sum, so both directions give the same hash.
  return endpoint(s.source, s.sourcePort) + endpoint(s.destination, s.destinationPort);
}

Analyser::Slot& Analyser::slotOf(const TcpSegment& s, uint64_t hash, int& direction) {
  const size_t mask = table_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = table_[i];
    if (!slot.connection) return slot;
    if (slot.hash == hash && (direction = directionIn(*slot.connection, s)) >= 0) return slot;
  }
}

void Analyser::growTable() {
  std::vector<Slot> old(table_.size() * 2);
  old.swap(table_);
  const size_t mask = table_.size() - 1;
  for (const Slot& slot : old) {
    if (!slot.connection) continue;
    size_t i = slot.hash & mask;
    while (table_[i].connection) i = (i + 1) & mask;
    table_[i] = slot;
  }
}

int Analyser::directionIn(const Connection& c, const TcpSegment& s) {
  const Flow& first = c.flow[0];
  const Flow& second = c.flow[1];
  if (first.port == s.sourcePort && second.port == s.destinationPort &&
      first.address == s.source && second.address == s.destination)
    return 0;
  if (first.port == s.destinationPort && second.port == s.sourcePort &&
      first.address == s.destination && second.address == s.source)
    return 1;
  return -1;
}

Analyser::Analyser(int linkType, AnalyserOptions options)
    : linkType_(linkType), options_(std::move(options)), table_(64) {
  const auto clock = std::chrono::steady_clock::now().time_since_epoch().count();
  hashSeed_ = mix(static_cast<uint64_t>(clock) ^ reinterpret_cast<uintptr_t>(this));
}

Analyser::~Analyser() = default;

int64_t Analyser::timeOf(const Frame& frame) {
  // Nanoseconds past the whole second, whatever the reader gave, the rest carried.
  int64_t carry = frame.nanoseconds / kNanosecondsPerSecond;
  int64_t nanoseconds = frame.nanoseconds % kNanosecondsPerSecond;
  if (nanoseconds < 0) {
    nanoseconds += kNanosecondsPerSecond;
    --carry;
  }
  constexpr int64_t kAny = std::numeric_limits<int64_t>::max();
  const int64_t seconds = clampedSum(frame.seconds, carry, kAny);
  if (!originSet_) {
    originSet_ = true;
    // Times since 1970, as tshark keeps them (a time of zero means none to it), while the first
    // frame is within half the limit of then, leaving room for the frames after it. A pcapng
    // time stamp can lie centuries away: such a file's times run from half the limit before
    // its first frame (after it, for one before 1970), a time no frame of it has.
    if (seconds > kTimeLimitSeconds / 2) originSeconds_ = seconds - kTimeLimitSeconds / 2;
    if (seconds < -kTimeLimitSeconds / 2) originSeconds_ = seconds + kTimeLimitSeconds / 2;
  }
  // A frame more than the limit away from the origin is held at it: its gaps are wrong, but no
  // figure overflows.
  const int64_t fromOrigin = clampedSum(seconds, -originSeconds_, kTimeLimitSeconds);
  return std::clamp(fromOrigin * kNanosecondsPerSecond + nanoseconds, -kTimeLimitNs, kTimeLimitNs);
}

uint32_t Analyser::add(const Frame& frame) {
  ++frames_;
  TcpSegment s;
  Decoded kind = decodeFrame(frame.linkType >= 0 ? frame.linkType : linkType_, frame.bytes, frame.length, s);
  if (kind == Decoded::Undecoded) ++undecoded_;
  if (kind != Decoded::Tcp) return 0;
  ++tcpFrames_;
  int64_t now = timeOf(frame);
  latest_ = tcpFrames_ == 1 ? now : std::max(latest_, now);

  bool reset = (s.flags & kRst) != 0;
  const uint64_t hash = hashOf(s);
  int direction = -1;
  Slot& slot = slotOf(s, hash, direction);
  Connection* c = slot.connection;
  // A SYN whose sequence number differs from the one this side started with opens a new
  // connection on the same ports.
  if (c && (s.flags & (kSyn | kAck)) == kSyn) {
    Flow& fwd = c->flow[direction];
    if (fwd.baseSeqSet && s.seq != fwd.baseSeq) c = nullptr;
  }
  if (!c) {
    Key key = keyOf(s);
    if (connections_.size() >= options_.maxConnections) {
      if (untracked_.size() < options_.maxUntrackedPairs) {
        if (untracked_.insert(key).second) ++notTracked_;
      } else if (!untracked_.count(key)) {
        notTrackedCapped_ = true;
      }
      ++framesNotTracked_;
      countMarks(0, reset, flags_);
      return 0;
    }
    auto fresh = std::make_unique<Connection>();
    fresh->firstFrame = frames_;
    fresh->flow[0].address = s.source;
    fresh->flow[0].port = s.sourcePort;
    fresh->flow[1].address = s.destination;
    fresh->flow[1].port = s.destinationPort;
    c = fresh.get();
    if (options_.windowStartNs && timedConnections_ < options_.maxTimedConnections) {
      // A connection of the game server, which the run's own handshakes to it are not.
      const bool server0 = isServer(c->flow[0]), server1 = isServer(c->flow[1]);
      int client = server0 != server1 ? (server0 ? 1 : 0) : -1;
      if (client < 0 && options_.timeEveryConnection) {
        // The handshake sides clientSide reads, as this first frame shows them; later frames
        // set them no differently, since a SYN with another sequence number opens a new
        // connection.
        if ((s.flags & (kSyn | kAck)) == kSyn) c->synSide = 0;
        if ((s.flags & (kSyn | kAck)) == (kSyn | kAck)) c->synAckSide = 0;
        client = clientSide(*c);
      }
      if (client >= 0 && !options_.probePorts.count(c->flow[client].port)) {
        c->timed = true;
        c->timedClient = client;
        ++timedConnections_;
      }
    }
    connections_.push_back(std::move(fresh));
    if (!slot.connection) {
      slot.hash = hash;
      ++tableUsed_;
    }
    slot.connection = c;  // a new connection on the pair's ports takes the old one's place
    direction = 0;
    if (2 * tableUsed_ > table_.size()) growTable();
  }
  uint32_t marks = analyse(*c, direction, s, now);
  countMarks(marks, reset, flags_);
  countMarks(marks, reset, c->flags);
  return marks;
}

uint32_t Analyser::analyse(Connection& c, int direction, const TcpSegment& s, int64_t now) {
  const uint32_t nextSeqBefore = c.flow[direction].nextSeq;
  uint32_t marks = followSequence(c, direction, s, now);
  // Measured after the frame's sequence analysis, whose out-of-order threshold the handshake time
  // becomes only from the next frame on.
  timeHandshake(c, direction, s.flags, now);
  const bool filled = followHoles(c, direction, s, marks, nextSeqBefore);
  const int64_t freeze = followFreezes(c, direction, s, marks, filled, now);
  countHealth(c, direction, s, marks, now);
  if (c.timed) {
    countSecond(c, direction, s, marks, now);
    if (freeze >= kFreezeNs) markFreeze(c, now - freeze, now);
  }
  c.frameRtt = -1;
  return marks;
}

bool Analyser::followHoles(Connection& c, int direction, const TcpSegment& s, uint32_t marks,
                           uint32_t nextSeqBefore) {
  Flow& fwd = c.flow[direction];
  Flow& rev = c.flow[1 - direction];
  // The other side acknowledged a hole of this side's whole: it arrived, the capture missed it.
  if ((s.flags & kAck) && !rev.holes.empty()) {
    std::erase_if(rev.holes, [&](const Flow::Hole& h) { return leSeq(h.end, s.ack); });
  }
  if (marks & kMarkLostPacket) {
    if (fwd.holes.size() < kMaxHoles)
      fwd.holes.push_back({nextSeqBefore, s.seq, s.hasTimestamp, s.timestampValue});
    else ++fwd.holesNotKept;
  }
  if (s.payloadLength == 0 || fwd.holes.empty()) return false;
  const uint32_t begin = s.seq, end = s.seq + s.payloadLength;
  bool filled = false;
  for (size_t i = 0; i < fwd.holes.size();) {
    Flow::Hole h = fwd.holes[i];
    if (!ltSeq(begin, h.end) || !gtSeq(end, h.begin)) {
      ++i;
      continue;
    }
    // A filler stamped before the segment that opened the hole was sent before it and only took
    // another way; any other was sent again after its first copy was lost. Without timestamps
    // the two cannot be told apart, and reordering is the rarer.
    const bool sentBefore = h.stamped && s.hasTimestamp &&
                            static_cast<int32_t>(s.timestampValue - h.stamp) < 0;
    if (!sentBefore) filled = true;
    const bool keepsBefore = gtSeq(begin, h.begin), keepsAfter = ltSeq(end, h.end);
    if (keepsBefore && keepsAfter) {
      // Split in two, while the holes kept stay bounded; past that the rest counts unfilled.
      fwd.holes[i].end = begin;
      if (fwd.holes.size() < kMaxHoles) {
        Flow::Hole after = h;
        after.begin = end;
        fwd.holes.insert(fwd.holes.begin() + static_cast<std::ptrdiff_t>(i) + 1, after);
        ++i;
      } else {
        ++fwd.holesNotKept;
      }
      ++i;
    } else if (keepsBefore) {
      fwd.holes[i++].end = begin;
    } else if (keepsAfter) {
      fwd.holes[i++].begin = end;
    } else {
      fwd.holes.erase(fwd.holes.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (filled) ++fwd.filledFrames;
  return filled;
}

int64_t Analyser::followFreezes(Connection& c, int direction, const TcpSegment& s, uint32_t marks,
                                bool filled, int64_t now) {
  Flow& fwd = c.flow[direction];
  Flow& rev = c.flow[1 - direction];
  const bool data = s.payloadLength > 0;
  int64_t freeze = 0;
  if (fwd.frames > 0) {
    const int64_t silence = now - fwd.lastFrameTime;
    // The other side waited for this one: from its oldest unacknowledged data, or this side's
    // last word if that came later.
    if (rev.awaiting) freeze = now - std::max(rev.awaitingSince, fwd.lastFrameTime);
    // This side's data broke off: what ends the silence shows data lost on the way, or the
    // stream resumes far behind its own pace.
    const bool lost = filled || (marks & kMarkLostPacket);
    const bool brokeOff = fwd.paceGaps >= kSteadyGaps && fwd.dataPace > 0 &&
                          silence >= kSteadyBreakFactor * fwd.dataPace;
    if (data && (lost || brokeOff)) freeze = std::max(freeze, silence);
    fwd.longestFreeze = std::max(fwd.longestFreeze, freeze);
    if (freeze >= kFreezeNs) ++fwd.freezes;
  }
  if (data) {
    if (fwd.sentData) {
      const int64_t gapNs = now - fwd.lastDataTime;
      if (gapNs >= 0 && gapNs < kSteadyGapLimitNs) {
        fwd.dataPace = fwd.paceGaps ? (7 * fwd.dataPace + gapNs) / 8 : gapNs;
        fwd.paceGaps = std::min(fwd.paceGaps + 1, kSteadyGaps);
      }
    }
    fwd.sentData = true;
    fwd.lastDataTime = now;
  }
  if (s.flags & kRst) {
    fwd.awaiting = rev.awaiting = false;
    return freeze;
  }
  if ((s.flags & kAck) && rev.awaiting && !ltSeq(s.ack, rev.nextSeq)) rev.awaiting = false;
  if ((data || (s.flags & kFin)) && !fwd.awaiting) {
    fwd.awaiting = true;
    fwd.awaitingSince = now;
  }
  return freeze;
}

std::optional<int64_t> Analyser::secondNumber(const Connection& c, int64_t now) const {
  // The capture's times are kept from originSeconds_; the window's start is on the same clock.
  constexpr int64_t kNs = kNanosecondsPerSecond;
  if (!c.timed || originSeconds_ > kTimeLimitSeconds || originSeconds_ < -kTimeLimitSeconds)
    return std::nullopt;
  const int64_t fromStart = originSeconds_ * kNs - *options_.windowStartNs + now;
  // Rounded down, so a time before the start falls in a second before the first.
  return fromStart >= 0 ? fromStart / kNs : (fromStart + 1) / kNs - 1;
}

ConnectionSecond& Analyser::secondAt(Connection& c, int64_t second) {
  auto& seconds = c.seconds;
  // Frames come in time order but for a few; a late one finds its second from the end.
  auto it = std::lower_bound(seconds.begin(), seconds.end(), second,
                             [](const ConnectionSecond& x, int64_t v) { return x.second < v; });
  if (it == seconds.end() || it->second != second) {
    ConnectionSecond fresh;
    fresh.second = second;
    it = seconds.insert(it, fresh);
  }
  return *it;
}

ConnectionSecond* Analyser::secondOf(Connection& c, int64_t now) {
  const std::optional<int64_t> second = secondNumber(c, now);
  if (!second || *second < 0 || *second >= options_.maxSeconds) return nullptr;
  return &secondAt(c, *second);
}

void Analyser::countSecond(Connection& c, int direction, const TcpSegment& s, uint32_t marks,
                           int64_t now) {
  ConnectionSecond* second = secondOf(c, now);
  if (!second) return;
  const bool fromClient = direction == c.timedClient;
  (fromClient ? second->bytesFromClient : second->bytesFromServer) += s.payloadLength;
  const bool resent = (marks & (kMarkRetransmission | kMarkFastRetransmission |
                                kMarkSpuriousRetransmission)) != 0;
  if (fromClient && (resent || (marks & kMarkOutOfOrder)) && s.payloadLength > 0)
    ++second->clientResent;
  if (!fromClient && (marks & kMarkLostPacket)) ++second->serverMissing;
  if (c.frameRtt >= 0) {
    const double ms = static_cast<double>(c.frameRtt) / 1e6;
    second->maxRttMs = std::max(second->maxRttMs.value_or(ms), ms);
  }
}

void Analyser::markFreeze(Connection& c, int64_t from, int64_t to) {
  const std::optional<int64_t> first = secondNumber(c, from), last = secondNumber(c, to);
  if (!first || !last) return;
  // Only the seconds kept: the time stamps of a damaged or crafted file can lie years apart, and
  // walking every second between them would hold the reader for minutes.
  const int64_t end = std::min(*last, options_.maxSeconds - 1);
  for (int64_t second = std::max<int64_t>(*first, 0); second <= end; ++second)
    secondAt(c, second).freeze = true;
}

// tshark 4.0's tcp_analyze_sequence_number, rule by rule in its order, so it can be read beside
// packet-tcp.c: what this frame's sequence and ACK numbers, window and flags say, given what each
// side sent before.
uint32_t Analyser::followSequence(Connection& c, int direction, const TcpSegment& s, int64_t now) {
  Flow& fwd = c.flow[direction];
  Flow& rev = c.flow[1 - direction];
  const uint16_t flags = s.flags;
  const uint32_t seq = s.seq, ack = s.ack, seglen = s.payloadLength;
  uint32_t marks = 0;

  if (!fwd.baseSeqSet) {
    fwd.baseSeq = (flags & kSyn) ? seq : seq - 1;
    fwd.baseSeqSet = true;
  }
  if (!rev.baseSeqSet && (flags & kAck)) {
    rev.baseSeq = ack - 1;
    rev.baseSeqSet = true;
  }

  // Window scaling is in use only when both SYNs offered it.
  if (flags & kSyn) {
    if (s.windowScale >= 0) fwd.winScale = s.windowScale;
    if (fwd.winScale == -1) {
      fwd.winScale = -2;
      rev.winScale = -2;
    } else if ((flags & kAck) && rev.winScale == -2) {
      fwd.winScale = -2;
    }
  }
  // The window in the units the sender means. A SYN's is scaled too, by the shift it has just
  // offered (tshark shows it unscaled, but compares the next segment's with the scaled value).
  uint32_t window = s.window;
  if (fwd.winScale >= 0) window <<= fwd.winScale;

  const bool synFinRst = (flags & (kSyn | kFin | kRst)) != 0;
  do {
    // Zero window probe: one byte at the next sequence number into a closed window.
    if (seglen == 1 && seq == fwd.nextSeq && rev.window == 0) {
      marks |= kMarkZeroWindowProbe;
      break;
    }
    if (window == 0 && !synFinRst) marks |= kMarkZeroWindow;
    // Lost segment: this one starts beyond everything seen so far.
    if (fwd.nextSeq && gtSeq(seq, fwd.nextSeq) && !(flags & kRst)) marks |= kMarkLostPacket;
    // Keep-alive: 0 or 1 byte, one before the next sequence number.
    if ((seglen == 0 || seglen == 1) && seq == fwd.nextSeq - 1 && !synFinRst)
      marks |= kMarkKeepAlive;
    if (seglen == 0 && window && window != fwd.window && seq == fwd.nextSeq &&
        ack == fwd.lastAck && !synFinRst)
      marks |= kMarkWindowUpdate;
    if (seglen == 0 && window && window == fwd.window && seq == fwd.nextSeq &&
        ack == fwd.lastAck && (rev.lastSegmentMarks & kMarkKeepAlive) && !synFinRst) {
      marks |= kMarkKeepAliveAck;
      break;
    }
    if (seglen == 0 && window == 0 && window == fwd.window && seq == fwd.nextSeq &&
        (ack == fwd.lastAck || ack == fwd.lastAck + 1) &&
        (rev.lastSegmentMarks & kMarkZeroWindowProbe) && !synFinRst) {
      marks |= kMarkZeroWindowProbeAck;
      break;
    }
    if (seglen == 0 && window && window == fwd.window && seq == fwd.nextSeq &&
        ack == fwd.lastAck && !synFinRst) {
      ++fwd.dupAckCount;
      marks |= kMarkDuplicateAck;
    }
  } while (false);

  if (ack != fwd.lastAck) {
    fwd.dupAckCount = 0;
    fwd.otherAckedUnseen = false;
  }

  if (rev.maxSeqToBeAcked && gtSeq(ack, rev.maxSeqToBeAcked) && (flags & kAck)) {
    marks |= kMarkAckLostPacket;
    rev.maxSeqToBeAcked = rev.nextSeq;
    rev.otherAckedUnseen = true;
  }

  // Retransmission, fast retransmission, spurious retransmission or out of order: a segment
  // with data (or a SYN or FIN) that does not advance the sequence number.
  if ((seglen > 0 || (flags & (kSyn | kFin))) && !(marks & kMarkKeepAlive)) {
    // More than one byte starting one before the next sequence number follows a keep-alive or a
    // zero window probe, whose byte it sends again: new data, not a retransmission.
    const bool afterProbe = seglen > 1 && seq == fwd.nextSeq - 1;
    const bool notAdvanced = fwd.nextSeq && ltSeq(seq, fwd.nextSeq) && !afterProbe;
    do {
      if (notAdvanced && (rev.dupAckCount >= 2 || rev.otherAckedUnseen) && rev.lastAck == seq &&
          gap(now, rev.lastAckTime) < kFastRetransmissionWindowNs) {
        marks |= kMarkFastRetransmission;
        break;
      }
      // Data the other side has acknowledged already.
      if (seglen > 0 && rev.lastAck && leSeq(seq + seglen, rev.lastAck)) {
        marks |= kMarkSpuriousRetransmission;
        break;
      }
      // Close behind the highest segment (within the handshake time, or 3 ms before it is
      // known), and not simply the last segment again.
      uint64_t threshold = c.rttKnown ? static_cast<uint64_t>(c.firstRtt) : kOutOfOrderThresholdNs;
      if (notAdvanced && gap(now, fwd.nextSeqTime) < threshold &&
          fwd.nextSeq != seq + seglen + ((flags & (kSyn | kFin)) ? 1 : 0)) {
        marks |= kMarkOutOfOrder;
        break;
      }
      if (notAdvanced) marks |= kMarkRetransmission;
    } while (false);
  }

  uint32_t nextSeq = seq + seglen;
  if (seglen || (flags & (kSyn | kFin))) {
    if (flags & (kSyn | kFin)) ++nextSeq;
    if (fwd.unacked.size() < options_.maxSegmentsPerDirection)
      fwd.unacked.push_back({seq, nextSeq, now});
  }
  if ((gtSeq(nextSeq, fwd.nextSeq) || !fwd.nextSeq) && !(marks & kMarkZeroWindowProbe)) {
    fwd.nextSeq = nextSeq;
    fwd.nextSeqTime = now;
  }
  if ((gtSeq(nextSeq, fwd.maxSeqToBeAcked) || !fwd.maxSeqToBeAcked) &&
      !(marks & kMarkZeroWindowProbe))
    fwd.maxSeqToBeAcked = fwd.nextSeq;

  fwd.window = window;
  fwd.lastAck = ack;
  fwd.lastAckTime = now;
  fwd.lastSegmentMarks = marks;

  // Segments of the other side that this ACK covers; an exact match gives the frame's round-trip
  // time, measured (as tshark does) from the oldest copy when a segment was sent more than once.
  if (flags & kAck) {
    auto& list = rev.unacked;
    size_t kept = 0;
    bool sampled = false;
    for (size_t i = 0; i < list.size(); ++i) {
      auto& u = list[i];
      if (ack == u.nextSeq) {
        if (sampled) continue;
        sampled = true;
        keepRtt(c, now - u.time);
        c.frameRtt = now - u.time;
        continue;
      }
      if (gtSeq(ack, u.seq) && leSeq(ack, u.nextSeq)) u.seq = ack;
      if (gtSeq(u.nextSeq, ack)) {
        list[kept++] = u;
        continue;
      }
    }
    list.resize(kept);
  }
  return marks;
}

void Analyser::keepRtt(Connection& c, int64_t sample) const {
  ++c.rttSeen;
  if (c.rttSamples.size() >= options_.maxRttSamples) {
    // Keep every other sample from now on, so a long connection is sampled evenly.
    size_t half = 0;
    for (size_t k = 0; k < c.rttSamples.size(); k += 2) c.rttSamples[half++] = c.rttSamples[k];
    c.rttSamples.resize(half);
    c.rttStride *= 2;
  }
  if (c.rttSeen % static_cast<uint64_t>(c.rttStride) == 0) c.rttSamples.push_back(sample);
}

void Analyser::timeHandshake(Connection& c, int direction, uint16_t flags, int64_t now) {
  // The time of the latest SYN, and the first pure ACK after it.
  if ((flags & (kSyn | kAck)) == kSyn) {
    c.mruSyn = now;
    if (c.synSide < 0) c.synSide = direction;
  }
  if ((flags & (kSyn | kAck)) == (kSyn | kAck) && c.synAckSide < 0) c.synAckSide = direction;
  if ((flags & (kSyn | kAck)) == kAck && c.mruSyn != 0 && !c.rttKnown) {
    c.firstRtt = now - c.mruSyn;
    c.rttKnown = c.firstRtt != 0;
  }
}

void Analyser::countHealth(Connection& c, int direction, const TcpSegment& s, uint32_t marks,
                           int64_t now) {
  Flow& fwd = c.flow[direction];
  fwd.frames++;
  fwd.bytes += s.payloadLength;
  bool resent = (marks & (kMarkRetransmission | kMarkFastRetransmission |
                          kMarkSpuriousRetransmission)) != 0;
  if (s.payloadLength > 0) {
    ++c.dataFrames;
    ++fwd.dataFrames;
    if (resent) {
      ++c.resentDataFrames;
      ++fwd.resentDataFrames;
    }
    if (marks & kMarkOutOfOrder) ++fwd.outOfOrderDataFrames;
  }
  if (fwd.frames > 1) {
    int64_t silence = now - fwd.lastFrameTime;
    // Any retransmission: a spurious one, of data the receiver already had, is the sender's
    // time-out after an acknowledgement was lost, and the connection stood still all the same.
    bool byLoss = resent;
    if (silence > fwd.longestSilence) {
      fwd.longestSilence = silence;
      fwd.silenceEndedByRetransmission = byLoss;
    }
    if (silence >= kStallNs && byLoss) ++c.stalls;
  }
  fwd.lastFrameTime = now;
  if ((s.flags & kRst) && c.rstSide < 0) c.rstSide = direction;
  if ((s.flags & kFin) && c.finSide < 0) c.finSide = direction;
}

bool Analyser::isServer(const Flow& f) const {
  for (const auto& e : options_.servers)
    if (e.port == f.port && e.address == f.address) return true;
  return false;
}

int Analyser::clientSide(const Connection& c) const {
  // What the reader knows first: the game server's side is the server, the side of one of the
  // run's own probes the client.
  const bool server0 = isServer(c.flow[0]), server1 = isServer(c.flow[1]);
  if (server0 != server1) return server0 ? 1 : 0;
  const bool probe0 = options_.probePorts.count(c.flow[0].port) != 0;
  const bool probe1 = options_.probePorts.count(c.flow[1].port) != 0;
  if (probe0 != probe1) return probe0 ? 0 : 1;
  // Then the handshake: the client sent the SYN, or received the SYN/ACK.
  if (c.synSide >= 0) return c.synSide;
  if (c.synAckSide >= 0) return 1 - c.synAckSide;
  // Else the higher port, as a client's port chosen by its system mostly is.
  return c.flow[0].port >= c.flow[1].port ? 0 : 1;
}

CaptureHealth Analyser::result() const {
  CaptureHealth h;
  h.linkType = linkType_;
  h.frames = frames_;
  h.tcpFrames = tcpFrames_;
  h.undecodedFrames = undecoded_;
  h.connectionsNotTracked = notTracked_;
  h.connectionsNotTrackedCapped = notTrackedCapped_;
  h.framesNotTracked = framesNotTracked_;
  h.flags = flags_;
  for (const auto& owned : connections_) {
    const Connection& c = *owned;
    const int client = clientSide(c);
    const Flow& cf = c.flow[client];
    const Flow& sf = c.flow[1 - client];
    ConnectionFacts f;
    f.firstFrame = c.firstFrame;
    f.client = endpointText(cf.address, cf.port);
    f.server = endpointText(sf.address, sf.port);
    f.clientPort = cf.port;
    f.serverPort = sf.port;
    f.probe = options_.probePorts.count(cf.port) != 0;
    if (c.rttKnown) f.handshakeMs = toMs(c.firstRtt);
    if (!c.rttSamples.empty()) {
      std::vector<double> ms;
      ms.reserve(c.rttSamples.size());
      for (int64_t sample : c.rttSamples) ms.push_back(toMs(sample));
      // As the run's own handshake figures count them.
      const platform::Spread spread = platform::medianAndP95(ms);
      f.ackRtt.samples = c.rttSeen;
      f.ackRtt.minMs = *std::min_element(ms.begin(), ms.end());
      f.ackRtt.medianMs = spread.median;
      f.ackRtt.p95Ms = spread.p95;
    }
    f.framesFromClient = cf.frames;
    f.framesFromServer = sf.frames;
    f.bytesFromClient = cf.bytes;
    f.bytesFromServer = sf.bytes;
    f.dataFrames = c.dataFrames;
    f.resentDataFrames = c.resentDataFrames;
    f.resentPercent = c.dataFrames ? 100.0 * static_cast<double>(c.resentDataFrames) /
                                         static_cast<double>(c.dataFrames)
                                   : 0.0;
    f.longestSilenceClientS = static_cast<double>(cf.longestSilence) / 1e9;
    f.longestSilenceServerS = static_cast<double>(sf.longestSilence) / 1e9;
    f.clientSilenceEndedByRetransmission = cf.silenceEndedByRetransmission;
    f.serverSilenceEndedByRetransmission = sf.silenceEndedByRetransmission;
    f.stalls = c.stalls;
    f.clientDataFrames = cf.dataFrames;
    // The capture is made on the player's computer, where the client's segments leave in the
    // order it sends them: one behind the highest it sent is sent again, even where tshark calls
    // it out of order because it followed within a round trip (as a resend on a fast path does).
    f.clientResentFrames = cf.resentDataFrames + cf.outOfOrderDataFrames;
    f.serverDataFrames = sf.dataFrames;
    f.serverMissingFrames = sf.filledFrames + sf.holes.size() + sf.holesNotKept;
    f.lostToServerPercent = share(f.clientResentFrames, f.clientDataFrames);
    f.lostToClientPercent = share(f.serverMissingFrames, f.serverDataFrames);
    // A side still silent at the end while the other waited for it.
    int64_t freeze[2] = {c.flow[0].longestFreeze, c.flow[1].longestFreeze};
    uint64_t freezes = c.flow[0].freezes + c.flow[1].freezes;
    for (int side = 0; side < 2; ++side) {
      const Flow& silent = c.flow[side];
      const Flow& waiting = c.flow[1 - side];
      if (!waiting.awaiting || silent.frames == 0) continue;
      const int64_t tail = latest_ - std::max(waiting.awaitingSince, silent.lastFrameTime);
      freeze[side] = std::max(freeze[side], tail);
      if (tail >= kFreezeNs) ++freezes;
    }
    const int longer = freeze[client] >= freeze[1 - client] ? client : 1 - client;
    f.longestFreezeS = static_cast<double>(freeze[longer]) / 1e9;
    if (freeze[longer] > 0) f.freezeSilentSide = longer == client ? "client" : "server";
    f.freezes = freezes;
    // A SYN the server answered with a reset never made a connection: the port refused it.
    const bool refused = c.synSide == client && c.synAckSide < 0 && c.rstSide == 1 - client;
    if (refused) f.endedBy = EndedBy::Refused;
    else if (c.rstSide >= 0) f.endedBy = c.rstSide == client ? EndedBy::ClientRst : EndedBy::ServerRst;
    else if (c.finSide >= 0) f.endedBy = c.finSide == client ? EndedBy::ClientFin : EndedBy::ServerFin;
    f.flags = c.flags;
    f.seconds = c.seconds;
    h.connections.push_back(std::move(f));
  }
  return h;
}

std::optional<ServerEndpoint> serverEndpoint(const std::string& address, int64_t port) {
  platform::RawAddress raw = platform::parseAddress(address);
  if (raw.empty() || port < 1 || port > 65535) return std::nullopt;
  ServerEndpoint e;
  std::copy(raw.begin(), raw.end(), e.address.bytes.begin());
  e.address.size = static_cast<uint8_t>(raw.size());
  e.port = static_cast<uint16_t>(port);
  return e;
}

std::pair<std::vector<ConnectionFacts>, std::vector<ConnectionFacts>> splitProbes(
    const CaptureHealth& health, const std::set<uint16_t>& ports) {
  std::pair<std::vector<ConnectionFacts>, std::vector<ConnectionFacts>> out;
  for (const auto& c : health.connections)
    (ports.count(c.clientPort) ? out.first : out.second).push_back(c);
  return out;
}

}  // namespace vopa::analysis
