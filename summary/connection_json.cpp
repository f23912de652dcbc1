/*
 * Converts the analysis figures of a TCP connection, and the counts kept beside it, into JSON
 * objects. The functions share no state and only read their argument; connectionJson nests the
 * object from flagsJson and rounds its fractional figures on the way. A figure that was not
 * measured keeps its key with null, so a reader can tell it from a measured zero. The keys come
 * out in the order they are listed here, because ordered_json keeps insertion order.
 */
#include "summary/connection_json.h"

#include <cmath>
#include <optional>

namespace vopa::summary {

namespace {

using Json = nlohmann::ordered_json;

// Figures rounded to what they mean, so the document does not show binary noise.
Json rounded(double value, int decimals = 3) {
  // Shifts the wanted digits before the point, rounds there and shifts back: 12.34567 with 3
  // decimals becomes 12345.67, then 12346, then 12.346. Halves round away from zero.
  double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

Json roundedOrNull(const std::optional<double>& value) {
  return value ? rounded(*value) : Json();
}

}  // namespace

Json flagsJson(const analysis::FlagCounts& c) {
  // The JSON library reads a braced list as an object only while each element is a pair led by a
  // string; one element of another shape would turn the whole into an array.
  return {{"retransmission", c.retransmission},
          {"fast_retransmission", c.fastRetransmission},
          {"spurious_retransmission", c.spuriousRetransmission},
          {"out_of_order", c.outOfOrder},
          {"lost_segment", c.lostSegment},
          {"duplicate_ack", c.duplicateAck},
          {"zero_window", c.zeroWindow},
          {"keep_alive", c.keepAlive},
          {"reset", c.reset}};
}

Json connectionJson(const analysis::ConnectionFacts& c) {
  // Stays null without samples, so no minimum or median appears that rests on no measurement.
  Json rtt;
  if (c.ackRtt.samples > 0) {
    rtt = {{"min", rounded(c.ackRtt.minMs)},
           {"median", rounded(c.ackRtt.medianMs)},
           {"p95", rounded(c.ackRtt.p95Ms)},
           {"samples", c.ackRtt.samples}};
  }
  // The two directions of loss rest on different counts: resent frames toward the server, missing
  // frames toward the client. An empty silent side becomes null.
  return {{"client", c.client},
          {"server", c.server},
          {"handshake_ms", roundedOrNull(c.handshakeMs)},
          {"ack_rtt_ms", rtt},
          {"frames", {{"client", c.framesFromClient}, {"server", c.framesFromServer}}},
          {"bytes", {{"client", c.bytesFromClient}, {"server", c.bytesFromServer}}},
          {"resent_percent", rounded(c.resentPercent, 2)},
          {"longest_silence_s",
           {{"client", rounded(c.longestSilenceClientS)},
            {"server", rounded(c.longestSilenceServerS)}}},
          {"stalls", c.stalls},
          {"loss",
           {{"to_server",
             {{"data_frames", c.clientDataFrames},
              {"resent", c.clientResentFrames},
              {"percent", rounded(c.lostToServerPercent, 2)}}},
            {"to_client",
             {{"data_frames", c.serverDataFrames},
              {"missing", c.serverMissingFrames},
              {"percent", rounded(c.lostToClientPercent, 2)}}}}},
          {"freeze",
           {{"longest_s", rounded(c.longestFreezeS)},
            {"silent", c.freezeSilentSide.empty() ? Json() : Json(c.freezeSilentSide)},
            {"count", c.freezes}}},
          {"ended_by", analysis::toText(c.endedBy)},
          {"flags", flagsJson(c.flags)}};
}

Json ownProbesJson(const facts::OwnHandshakes& counts) {
  return {{"connections", counts.connections}, {"frames", counts.frames}, {"reset", counts.reset}};
}

}  // namespace vopa::summary
