/*
 * Checks the glossary's words and formats against fixed expectations. The word tests gather the
 * pairs for one kind of value and hand them to a shared helper, which looks for blanks, Chinese
 * wording faults and repeats. The remaining tests compare formatted figures, clock times and date
 * spans with exact strings, so a change of spacing, dash or rounding fails here. The checks are
 * non-fatal, so one run reports every mismatch it reaches.
 */
#include "words/words.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tests/support/wording.h"

namespace vopa::words {
namespace {

// Every value a player reads has its pair, Chinese by the glossary's rules, and no two values of
// one kind share a word (a reader could not tell them apart).
void expectWordsOfOneKind(const char* kind, const std::vector<Word>& all) {
  // The sets hold views and compare them by content, so equal words count as repeats even when
  // stored in different places. They start empty on each call, which lets two kinds share a word.
  std::set<std::string_view> zh, en;
  for (const Word& w : all) {
    // Each message prints the other language's word, since the one under test would be blank.
    EXPECT_FALSE(w.zh.empty()) << kind << ": " << w.en;
    EXPECT_FALSE(w.en.empty()) << kind << ": " << w.zh;
    EXPECT_TRUE(testsupport::wordingFaults(w.zh).empty()) << kind << ": " << w.zh;
    // insert() gives false in second when the word is already in the set.
    EXPECT_TRUE(zh.insert(w.zh).second) << kind << " says " << w.zh << " twice";
    EXPECT_TRUE(en.insert(w.en).second) << kind << " says " << w.en << " twice";
  }
}

TEST(Words, EveryValueHasItsOwnPair) {
  using analysis::EndedBy;
  using netenv::ToolOutcome;
  using path::LossPlace;
  using server::ConnectClass;
  expectWordsOfOneKind("place", {place(LossPlace::OwnNetwork), place(LossPlace::Provider),
                                 place(LossPlace::NearServer), place(LossPlace::Unplaced)});
  // Unplaced is left out here, though place() has a word for it.
  expectWordsOfOneKind("place where",
                       {placeWhere(LossPlace::OwnNetwork), placeWhere(LossPlace::Provider),
                        placeWhere(LossPlace::NearServer)});
  // None is left out because its word is empty and would fail the helper's blank check.
  expectWordsOfOneKind(
      "evidence",
      {evidence(path::OwnerEvidence::Address), evidence(path::OwnerEvidence::Position),
       evidence(path::OwnerEvidence::Gateway), evidence(path::OwnerEvidence::PublicAddress),
       evidence(path::OwnerEvidence::Distance)});
  expectWordsOfOneKind("ended by", {endedBy(EndedBy::Open), endedBy(EndedBy::ClientFin),
                                    endedBy(EndedBy::ServerFin), endedBy(EndedBy::ClientRst),
                                    endedBy(EndedBy::ServerRst), endedBy(EndedBy::Refused)});
  expectWordsOfOneKind("silent side", {silentSide("server"), silentSide("client")});
  expectWordsOfOneKind(
      "probe", {probeOutcome(ConnectClass::Connected), probeOutcome(ConnectClass::Refused),
                probeOutcome(ConnectClass::TimedOut), probeOutcome(ConnectClass::Unreachable),
                probeOutcome(ConnectClass::Other), probeOutcome(ConnectClass::NotProbed)});
  expectWordsOfOneKind("link",
                       {linkKind(link::LinkKind::Ethernet), linkKind(link::LinkKind::Wifi),
                        linkKind(link::LinkKind::Mobile), linkKind(link::LinkKind::Tunnel),
                        linkKind(link::LinkKind::Virtual), linkKind(link::LinkKind::Other)});
  expectWordsOfOneKind("tool",
                       {toolOutcome(ToolOutcome::Finished), toolOutcome(ToolOutcome::NotFound),
                        toolOutcome(ToolOutcome::Refused), toolOutcome(ToolOutcome::Killed),
                        toolOutcome(ToolOutcome::FailedToStart), toolOutcome(ToolOutcome::Signaled),
                        toolOutcome(ToolOutcome::Failed)});
  // The optional gives three states, so an unknown side needs a word distinct from both yes and
  // no.
  expectWordsOfOneKind("side", {playerSide(true), playerSide(false), playerSide(std::nullopt)});
  expectWordsOfOneKind("sureness", {sureness(path::Confidence::Sure), sureness(path::Confidence::Likely),
                                    sureness(path::Confidence::CannotTell)});
  // A refused game connection and a refused probe are the same event, said the same way.
  EXPECT_EQ(endedBy(EndedBy::Refused).en, probeOutcome(ConnectClass::Refused).en);
}

TEST(Words, EachFigureHasOneFormat) {
  struct Case {
    double v;
    const char* figure;
  };
  // The rows cover a dropped \".0\", rounding down (2.14 to 2.1), rounding up (212.46 to 212.5)
  // and zero.
  for (const Case& c : {Case{3.0, "3"}, Case{2.14, "2.1"}, Case{212.46, "212.5"}, Case{0.0, "0"}}) {
    EXPECT_EQ(figure(c.v), c.figure);
    EXPECT_EQ(percent(c.v), std::string(c.figure) + "%");
    EXPECT_EQ(milliseconds(c.v).zh, std::string(c.figure) + " 毫秒");
    EXPECT_EQ(milliseconds(c.v).en, std::string(c.figure) + " ms");
    EXPECT_EQ(seconds(c.v).zh, std::string(c.figure) + " 秒");
    EXPECT_EQ(seconds(c.v).en, std::string(c.figure) + " s");
  }
  // A megabit is 1,000,000 bits here: 100000000 gives 100, where dividing by 1048576 would give
  // 95.4.
  EXPECT_EQ(bitRate(100000000), "100 Mbit/s");
  EXPECT_EQ(bitRate(2500000), "2.5 Mbit/s");
  EXPECT_EQ(hop(3).zh, "第 3 個躍點");
  EXPECT_EQ(hop(3).en, "hop 3");
  // One hop takes the English singular; the Chinese text has no plural form to switch.
  EXPECT_EQ(hopCount(1).en, "1 hop");
  EXPECT_EQ(hopCount(5).zh, "5 個躍點");
  EXPECT_EQ(hopCount(5).en, "5 hops");
}

TEST(Words, ASecondOfTheWindowIsReadOnTheLocalClock) {
  facts::WindowFacts w;
  // This must run before the start is set below, while the window is still default-constructed.
  EXPECT_EQ(clockTime(w, 5), "") << "no clock without the window's start";
  w.startedUnixMs = 1798574595250;  // 2026-12-29T20:03:15.250Z
  // Offsets are minutes east of UTC: 480 moves 20:03:15 on eight hours, past midnight to 04:03:15.
  // The last row adds 14205 seconds, landing exactly on midnight, which must read 00:00:00 and not
  // 24:00:00.
  struct Case {
    int offset;
    int64_t second;
    const char* clock;
  } cases[] = {{0, 0, "20:03:15"}, {480, 0, "04:03:15"}, {480, 45, "04:04:00"},
               {-300, 0, "15:03:15"}, {0, 3 * 3600 + 56 * 60 + 45, "00:00:00"}};
  for (const Case& c : cases) {
    w.utcOffsetMinutes = c.offset;
    EXPECT_EQ(clockTime(w, c.second), c.clock) << c.offset << " " << c.second;
  }
  // Sets the offset explicitly so the spans below don't depend on which row the table ends with.
  w.utcOffsetMinutes = 0;
  EXPECT_EQ(clockSpan(w, 2, 42), "20:03:17–20:03:57");
  // Equal ends collapse to a single time with no dash.
  EXPECT_EQ(clockSpan(w, 2, 2), "20:03:17");
  // The window's seconds, said beside the clock or alone.
  EXPECT_EQ(windowSeconds(2, 42).zh, "第 2–42 秒");
  EXPECT_EQ(windowSeconds(2, 42).en, "seconds 2–42");
  EXPECT_EQ(windowSeconds(7, 7).zh, "第 7 秒");
  EXPECT_EQ(windowSeconds(7, 7).en, "second 7");
}

// The run's start and end as a person files a run: the date and the offset said once.
TEST(Words, TheRunsStartAndEndAreOneShortText) {
  // The second row crosses midnight, so the end repeats its date while the offset is still written
  // once. In the last row an empty end leaves the start exactly as given.
  struct Case {
    const char *start, *end, *shown;
  } cases[] = {
      {"2026-12-14T09:00:00+08:00", "2026-12-14T09:02:05+08:00", "2026-12-14 09:00:00–09:02:05 (UTC+08:00)"},
      {"2026-12-14T23:59:00-05:00", "2026-12-15T00:01:05-05:00",
       "2026-12-14 23:59:00–2026-12-15 00:01:05 (UTC-05:00)"},
      {"2026-12-14T09:00:00+08:00", "", "2026-12-14T09:00:00+08:00"},  // the run never ended
  };
  for (const Case& c : cases) EXPECT_EQ(dateTimeSpan(c.start, c.end), c.shown) << c.start;
}

}  // namespace
}  // namespace vopa::words

