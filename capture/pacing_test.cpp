/*
 * Feeds Pacing made-up read times and frame counts and compares the rest it returns after each
 * read with the expected one. Every case starts with its own Pacing, because a rest depends on the
 * reads before it as well as on the current one. The times are offsets from a fixed start, so the
 * test itself never waits.
 */
#include "capture/pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace vopa::capture {
namespace {

using std::chrono::milliseconds;

// One read, in milliseconds from the start of the reads.
struct Read {
  int began, ended;
  int64_t frames;
};

struct Case {
  const char* name;
  bool mayRest;
  std::vector<Read> reads;
  std::vector<int> rests;  // ms after each read
};

TEST(Pacing, RestsOnlyWhileTwoReadsInARowFoundFewFrames) {
  // The expected rests put the threshold at 5 frames per ms: 50 frames in 10 ms is busy, 49 is
  // quiet. Time spent resting counts too: 150 frames from a read that ends at 61, after one that
  // ended at 20, come to about 3.7 per ms and stay quiet.
  const Case cases[] = {
      {"light traffic: a rest after the second quiet read, and after each one that follows",
       true,
       {{0, 10, 20}, {10, 20, 20}, {60, 61, 150}, {101, 102, 150}},
       {0, 40, 40, 40}},
      {"busy traffic never rests", true, {{0, 10, 100}, {10, 20, 100}, {20, 30, 100}}, {0, 0, 0}},
      {"one busy read ends the rests, and the next quiet one does not rest yet",
       true,
       {{0, 10, 20}, {10, 20, 20}, {60, 61, 1000}, {61, 71, 20}, {71, 81, 20}},
       {0, 40, 0, 0, 40}},
      {"the threshold itself is busy", true, {{0, 10, 50}, {10, 20, 50}}, {0, 0}},
      {"just under the threshold is quiet", true, {{0, 10, 49}, {10, 20, 49}}, {0, 40}},
      {"a read that waited long found an idle interface, which may just have woken to a burst",
       true,
       {{0, 10, 20}, {10, 120, 1}, {120, 130, 20}, {130, 140, 20}},
       {0, 0, 0, 40}},
      {"a read time-out counts as quiet", true, {{0, 10, 0}, {10, 20, 0}}, {0, 40}},
      {"reads of one frame each never rest",
       false,
       {{0, 10, 20}, {10, 20, 20}, {20, 30, 1}},
       {0, 0, 0}},
  };
  for (const Case& c : cases) {
    Pacing::Clock::time_point start{};
    Pacing pacing(c.mayRest, start);
    std::vector<int> rests;
    for (const Read& r : c.reads) {
      rests.push_back(static_cast<int>(
          pacing.afterRead(start + milliseconds(r.began), start + milliseconds(r.ended), r.frames)
              .count()));
    }
    EXPECT_EQ(rests, c.rests) << c.name;
  }
}

}  // namespace
}  // namespace vopa::capture
