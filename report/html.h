// The pieces the page is built of, shared by its sections: never included outside report/.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnosis/diagnosis.h"
#include "facts/run.h"

namespace vopa::report::detail {

using facts::RunFacts;

// Text for HTML content or a quoted attribute: & < > " ' as references; bytes that are not valid
// UTF-8 and the control characters (other than tab and line breaks) as U+FFFD, so nothing from
// outside can open an element or end an attribute.
std::string html(std::string_view text);

// A text in both languages, Traditional Chinese first; each escaped and marked with its language,
// which is what the page's language switch hides or shows.
std::string both(std::string_view zh, std::string_view en);

// A section: its heading in both languages and its content; `empty`, when the content is empty,
// says in both languages that the section has nothing.
std::string section(const char* id, std::string_view zh, std::string_view en, std::string content,
                    std::string_view emptyZh, std::string_view emptyEn);

// A figure as the glossary writes it (words::figure), or a dash without one.
std::string figure(const std::optional<double>& v);

// The timeline chart of the window's seconds (inline SVG, `svg#timeline`) with its legend; empty
// without seconds. Its axis reads in the window's clock time (seconds alone when its start is not
// known). The round trips and loss of the game server, of hop 1 and of the hop where the diagnosis
// puts the trouble (its lead's place; `path.rtt-trouble-hop`, `rect.loss-trouble-hop`)
// over light backgrounds of how a game feels them; the game's bytes, segments sent again and
// missing, handshakes and this computer's traffic; freezes (`rect.freeze`) and the path reading's
// dark stretches (`rect.outage`) shaded and named. The svg carries the data attributes that place a
// second and a round trip on it (data-x0, data-x1, data-first, data-seconds, data-rtt-top,
// data-rtt-y0, data-rtt-y1, data-start-ms when known, data-utc-offset) and ends with an empty
// `g.picked` for the page's script.
std::string timelineChart(const RunFacts& f, const diagnosis::Diagnosis& diagnosis);

// A chart of one capture's seconds (facts::captureTimeline) as `svg.chart` with the given id:
// the largest round trip of each second (`path.game-max-rtt`, one point a second that had one),
// the bytes each way (`path.game-to-server`, `path.game-from-server`, one bar a second that had
// any), the segments sent again and missing (`path.game-resent`, `path.game-missing`), freezes
// shaded (`rect.freeze`); with its legend, empty without seconds. Its axis reads in clock time
// when `firstFrame` holds the wall-clock time its second 0 starts at (startedUnixMs above 0, with
// utcOffsetMinutes), as the run's chart does, and it carries the same data attributes and
// `g.picked`.
std::string captureChart(const std::vector<facts::TimelineSecond>& timeline, const std::string& id,
                         const facts::WindowFacts& firstFrame);

// The start of a page (doctype, head with the shared style, the heading and the language switch)
// and its end (the switch's script); the page's sections go between.
std::string pageStart(std::string_view titleZh, std::string_view titleEn);
std::string pageEnd();

// A capture read back and its game view (facts::gameView of it).
struct CaptureGame {
  const analysis::CaptureHealth* health;
  const facts::GameView* game;
};

// The game connections of the captures (GameView::connections: neither the run's own probes nor
// the refused attempts) as the table of that id, one `tr.connection` each, at most a hundred of
// them and then a line that says how many more `listedIn` lists; a line that says there are none
// without any. The attempts the server's port refused are no connections: a line of their own
// (`p.refused`) counts them.
std::string gameConnectionTable(const std::vector<CaptureGame>& captures, std::string_view listedIn,
                                const std::string& id);

// The tables below the chart; each empty when the facts hold nothing for it.
std::string hopTable(const RunFacts& f);
std::string connectionTables(const RunFacts& f);
std::string probeTables(const RunFacts& f);
std::string linkTable(const RunFacts& f);
std::string toolTable(const RunFacts& f);
std::string descriptorTable(const RunFacts& f);

}  // namespace vopa::report::detail
