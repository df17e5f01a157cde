/*
 * Feeds hand-written begin and end ticks to frame_timing and checks the busy time, the span and
 * the milliseconds credited to each name. The pieces beneath are tested apart: union_length,
 * sort_intervals, and the arithmetic that places a pass's two queries in its slot. In the
 * table-driven timing test one scratch object goes through all the cases in turn, so whatever a
 * case leaves in it is still there when the next one starts.
 */
#include "runtime/src/timer/timing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestro::timer {
namespace {

// Begin and end are in ticks. The cases use a begin of 0 for a pass that never ran, whatever its
// end says.
struct TimedPass {
  std::string name;
  uint64_t begin;
  uint64_t end;
  PassTarget target = PassTarget::Offscreen;
};

// Figures in milliseconds. Busy counts overlapping time once and leaves gaps out, while span runs
// from the earliest begin to the latest end: passes at 100-200 and 300-400 are busy for 200 but
// span 300.
struct ExpectedTiming {
  double busy;
  double span;
  // One entry per distinct name, in the order the names first appear among the passes that count.
  std::vector<PassTime> passes;
};

struct FrameTimingCase {
  const char* what;
  std::vector<TimedPass> passes;           // in registration order
  double period;                           // ns per tick
  std::optional<ExpectedTiming> expected;  // absent: the frame gives no record
};

// With a period of 1e6 ns a tick is a millisecond, so the expected figures
// read as ticks.
constexpr double kMsTicks = 1e6;

std::vector<TimedPass> disjoint_in_reverse(int count) {
  // Registered first, executed last: pass k runs at 1000 - 30 k for 10 ticks.
  std::vector<TimedPass> passes;
  for (int k = 0; k < count; ++k) {
    // The arithmetic is unsigned, so count can be at most 34 before a begin wraps below zero. With
    // 25 passes the last one runs from 280 to 290, which is where the expected span of 1010 - 280
    // comes from.
    uint64_t begin = 1000 - 30 * static_cast<uint64_t>(k);
    passes.push_back({"p" + std::to_string(k), begin, begin + 10});
  }
  return passes;
}

// Pass 0 ends at 1010, later than the rest, so the passes registered after it add no time beyond
// that end and are credited with 0. The per-pass times therefore sum to 10 although the frame is
// busy for 250.
std::vector<PassTime> first_gets_ten(int count) {
  std::vector<PassTime> passes;
  for (int k = 0; k < count; ++k) passes.push_back({"p" + std::to_string(k), k == 0 ? 10.0 : 0.0});
  return passes;
}

// The expected per-pass times credit a pass with what it adds past the latest end registered
// before it: "b" at 150-300 after "a" at 100-200 gets 300 - 200 = 100, and a nested pass gets 0.
TEST(FrameTiming, BusySpanAndPerPassTimes) {
  const FrameTimingCase cases[] = {
      {"overlapping passes",
       {{"a", 100, 200}, {"b", 150, 300}},
       kMsTicks,
       ExpectedTiming{200, 200, {{"a", 100}, {"b", 100}}}},
      {"a gap between passes",
       {{"a", 100, 200}, {"b", 300, 400}},
       kMsTicks,
       ExpectedTiming{200, 300, {{"a", 100}, {"b", 100}}}},
      {"touching passes",
       {{"a", 100, 200}, {"b", 200, 300}},
       kMsTicks,
       ExpectedTiming{200, 200, {{"a", 100}, {"b", 100}}}},
      {"a pass that never ran is ignored",
       {{"never", 0, 50}, {"b", 100, 200}},
       kMsTicks,
       ExpectedTiming{100, 100, {{"b", 100}}}},
      {"only a pass that never ran", {{"never", 0, 0}}, kMsTicks, std::nullopt},
      {"a begin of 0 with a real end", {{"never", 0, 500}}, kMsTicks, std::nullopt},
      {"begin after end is ignored",
       {{"bad", 300, 200}, {"b", 100, 150}},
       kMsTicks,
       ExpectedTiming{50, 50, {{"b", 50}}}},
      {"only begin after end", {{"bad", 300, 200}}, kMsTicks, std::nullopt},
      {"a zero span", {{"a", 100, 100}}, kMsTicks, std::nullopt},
      {"a zero-length pass beside a real one",
       {{"a", 100, 100}, {"b", 100, 180}},
       kMsTicks,
       ExpectedTiming{80, 80, {{"a", 0}, {"b", 80}}}},
      {"registered A, B but executed B first",
       {{"A", 300, 400}, {"B", 100, 200}},
       kMsTicks,
       ExpectedTiming{200, 300, {{"A", 100}, {"B", 0}}}},
      {"a nested pass adds nothing",
       {{"outer", 100, 400}, {"inner", 150, 200}},
       kMsTicks,
       ExpectedTiming{300, 300, {{"outer", 300}, {"inner", 0}}}},
      {"same name summed, first appearance order",
       {{"scene", 100, 200}, {"scene", 150, 260}, {"final", 260, 300}},
       kMsTicks,
       ExpectedTiming{200, 200, {{"scene", 160}, {"final", 40}}}},
      {"passes into the output keep their mark; a name is marked when one of its passes is",
       {{"scene", 100, 200},
        {"final", 200, 250, PassTarget::Output},
        {"scene", 250, 260},
        {"chrome", 260, 270, PassTarget::Output},
        {"final", 270, 280}},
       kMsTicks,
       ExpectedTiming{
           180, 180, {{"scene", 110}, {"final", 60, PassTarget::Output}, {"chrome", 10, PassTarget::Output}}}},
      {"names compared whole",
       {{"scene", 100, 110}, {"scene2", 110, 130}, {"Scene", 130, 160}},
       kMsTicks,
       ExpectedTiming{60, 60, {{"scene", 10}, {"scene2", 20}, {"Scene", 30}}}},
      {"period 1 ns",
       {{"a", 100, 200}, {"b", 150, 300}},
       1.0,
       ExpectedTiming{0.0002, 0.0002, {{"a", 0.0001}, {"b", 0.0001}}}},
      {"period of a 12 MHz clock",
       {{"a", 1'000'000, 1'012'000}},
       static_cast<double>(83.333336f),
       ExpectedTiming{12000 * static_cast<double>(83.333336f) / 1e6,
                      12000 * static_cast<double>(83.333336f) / 1e6,
                      {{"a", 12000 * static_cast<double>(83.333336f) / 1e6}}}},
      {"25 passes, disjoint, run in reverse", disjoint_in_reverse(25), kMsTicks,
       ExpectedTiming{250, 1010 - 280, first_gets_ten(25)}},
      {"no passes", {}, kMsTicks, std::nullopt},
  };

  // Shared by the cases on purpose: a short case after a longer one fails if old entries survive
  // in the scratch.
  TimingScratch scratch = make_timing_scratch();
  for (const FrameTimingCase& c : cases) {
    std::vector<uint64_t> ticks;
    std::vector<std::string> names;
    std::vector<PassTarget> targets;
    // Flattens the passes into parallel lists: pass i has its ticks at 2i and 2i + 1, and its name
    // and target at i.
    for (const TimedPass& p : c.passes) {
      ticks.push_back(p.begin);
      ticks.push_back(p.end);
      names.push_back(p.name);
      targets.push_back(p.target);
    }
    bool recorded = frame_timing(ticks, names, c.period, scratch, targets);
    ASSERT_EQ(recorded, c.expected.has_value()) << c.what;
    // Without a record there are no expected figures to compare, and c.expected is empty.
    if (!recorded) continue;
    EXPECT_DOUBLE_EQ(scratch.timing.busy, c.expected->busy) << c.what;
    EXPECT_DOUBLE_EQ(scratch.timing.span, c.expected->span) << c.what;
    // An assertion rather than an expectation, because the loop below indexes both lists up to the
    // expected size.
    ASSERT_EQ(scratch.timing.passes.size(), c.expected->passes.size()) << c.what;
    for (size_t i = 0; i < c.expected->passes.size(); ++i) {
      EXPECT_EQ(scratch.timing.passes[i].name, c.expected->passes[i].name) << c.what;
      EXPECT_DOUBLE_EQ(scratch.timing.passes[i].milliseconds, c.expected->passes[i].milliseconds)
          << c.what << ", pass " << i;
      EXPECT_EQ(scratch.timing.passes[i].target, c.expected->passes[i].target) << c.what << ", pass " << i;
    }
  }
}

TEST(FrameTiming, UnionLength) {
  struct Case {
    const char* what;
    std::vector<Interval> intervals;
    uint64_t expected;
  };
  std::vector<Interval> chain;  // 30 overlapping intervals, shuffled, one long run
  // 7 and 30 share no factor, so (k * 7) % 30 visits 0 to 29 once each. Begins lie 10 apart and
  // lengths are 15, so neighbours overlap and the run reaches from 100 to 405, a length of 305.
  for (uint64_t k = 0; k < 30; ++k) chain.push_back({(k * 7) % 30 * 10 + 100, (k * 7) % 30 * 10 + 115});
  std::vector<Interval> islands;  // 24 intervals in 3 separate runs of 8
  // k % 3 picks the run (at 0, 1000 or 2000) and k / 3 the step of 5 within it, so a run covers 7
  // * 5 + 10 = 45 ticks.
  for (uint64_t k = 0; k < 24; ++k)
    islands.push_back({(k % 3) * 1000 + (k / 3) * 5, (k % 3) * 1000 + (k / 3) * 5 + 10});
  const Case cases[] = {
      {"none", {}, 0},
      {"one", {{100, 250}}, 150},
      {"overlap", {{100, 200}, {150, 300}}, 200},
      {"gap", {{300, 400}, {100, 200}}, 200},
      {"touch", {{200, 300}, {100, 200}}, 200},
      {"contained", {{100, 500}, {200, 300}}, 400},
      {"same begin, shorter first after sorting", {{100, 400}, {100, 150}, {450, 500}}, 350},
      {"chain past the insertion sort", chain, 305},
      {"three runs past the insertion sort", islands, 3 * 45},
  };
  for (const Case& c : cases) {
    std::vector<Interval> intervals = c.intervals;
    EXPECT_EQ(union_length(intervals), c.expected) << c.what;
  }
}

TEST(FrameTiming, SortOrderIsBeginThenEnd) {
  for (size_t count : {size_t{6}, size_t{40}}) {
    std::vector<Interval> intervals;
    // Begins take just four values, so many intervals tie, and tied ones arrive with their ends
    // falling. A sort that looked at begin alone could leave them in that order.
    for (size_t i = 0; i < count; ++i) intervals.push_back({(count - i) % 4 * 10, 100 - i});
    sort_intervals(intervals);
    for (size_t i = 1; i < intervals.size(); ++i) {
      const Interval& a = intervals[i - 1];
      const Interval& b = intervals[i];
      EXPECT_TRUE(a.begin < b.begin || (a.begin == b.begin && a.end <= b.end)) << count << " intervals, at " << i;
    }
  }
}

TEST(FrameTiming, QueryLayout) {
  struct Case {
    uint32_t slot;
    uint32_t pass;
    uint32_t begin;
    uint32_t end;
  };
  // A slot holds 256 queries, two for each of 128 passes: pass 3 of slot 2 begins at 2 * 256 + 2 *
  // 3 = 518 and ends at 519.
  const Case cases[] = {{0, 0, 0, 1}, {0, 127, 254, 255}, {1, 0, 256, 257}, {2, 3, 518, 519}, {3, 127, 1022, 1023}};
  for (const Case& c : cases) {
    EXPECT_EQ(begin_query(c.slot, c.pass), c.begin) << c.slot << "/" << c.pass;
    EXPECT_EQ(end_query(c.slot, c.pass), c.end) << c.slot << "/" << c.pass;
  }
  EXPECT_EQ(resolve_offset(0), 0u);
  // Slots are 2048 bytes apart, 8 for each of their 256 queries, so slot 3 starts at 6144 and four
  // slots fill the 8192 bytes.
  EXPECT_EQ(resolve_offset(3), 6144u);
  EXPECT_EQ(timestamp_bytes(128), kSlotBytes);
  EXPECT_EQ(kResolveBufferBytes, 8192u);
  EXPECT_EQ(kQueryCount, 1024u);
}

}  // namespace
}  // namespace kestro::timer
