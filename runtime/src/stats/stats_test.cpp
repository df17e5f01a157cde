/*
 * Checks how frame samples are recorded, sorted, summarized and turned into text, using
 * GoogleTest. Samples go from the record functions into the lists of a FrameStats, from there
 * through the summaries into the report line, and clear then opens the next window. Several tests
 * run on past a clear, because some state must outlive it: the time of the last record, the table
 * of pass names and the latest listen level. Expected percentiles follow the nearest-rank rule, so
 * each is one of the samples and never a value between two. The last tests bound heap allocations
 * while recording and cap the room that can be reserved.
 */
#include "runtime/src/stats/stats.h"

#include "runtime/src/base/test_files.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "runtime/src/alloc/alloc.h"

namespace kestro {
namespace {

using testing::read_all;

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Gives 1, 2, ..., n as doubles, already ascending, so the sample at rank k is simply k and
// expected percentiles can be read off as ranks. n must not be negative, since the cast to size_t
// would turn it into a huge length.
std::vector<double> one_to(int n) {
  std::vector<double> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), 1.0);
  return v;
}

// Compares reals bit for bit, so that -0 and NaN are told apart.
bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// Text for failure messages only. %g keeps six significant digits, so two summaries that differ
// further down print alike although same_summary tells them apart; the sign of a negative zero
// does show.
std::string describe(const Summary& s) {
  char text[256];
  std::snprintf(text, sizeof text, "{avg %g, count %llu, max %g, p50 %g, p95 %g, p99 %g}", s.average,
                static_cast<unsigned long long>(s.count), s.maximum, s.p50, s.p95, s.p99);
  return text;
}

// Compares the reals by bits and not with ==, which would take -0 for 0 and would fail a NaN
// against itself. There is no tolerance either, so the averages in the cases must come out
// exactly.
bool same_summary(const Summary& a, const Summary& b) {
  return a.count == b.count && same_bits(a.average, b.average) && same_bits(a.maximum, b.maximum) &&
         same_bits(a.p50, b.p50) && same_bits(a.p95, b.p95) && same_bits(a.p99, b.p99);
}

struct SummaryCase {
  const char* what;
  std::vector<double> samples;
  Summary expected;  // average, count, maximum, p50, p95, p99
};

TEST(Summary, NearestRankPercentiles) {
  std::vector<double> reversed = one_to(10);
  std::reverse(reversed.begin(), reversed.end());
  std::vector<double> big = one_to(1000);
  std::reverse(big.begin(), big.end());
  // The case of only negative zeros fails if the sum starts from 0.0, because 0.0 + -0.0 is 0.0;
  // the sum has to start from -0.0 or from the first sample.
  const SummaryCase cases[] = {
      {"1 to 100", one_to(100), {50.5, 100, 100, 50, 95, 99}},
      {"1 to 4", one_to(4), {2.5, 4, 4, 2, 4, 4}},
      {"one sample", {7.25}, {7.25, 1, 7.25, 7.25, 7.25, 7.25}},
      {"empty", {}, {0, 0, 0, 0, 0, 0}},
      {"10 reversed: p50 is the 5th smallest", reversed, {5.5, 10, 10, 5, 10, 10}},
      {"1 to 1000 reversed, past the insertion sort", big, {500.5, 1000, 1000, 500, 950, 990}},
      {"two samples", {3, 1}, {2, 2, 3, 1, 3, 3}},
      {"twenty samples", one_to(20), {10.5, 20, 20, 10, 19, 20}},
      {"twenty-one samples", one_to(21), {11, 21, 21, 11, 20, 21}},
      {"negative zero sorts before zero", {0.0, -0.0}, {0.0, 2, 0.0, -0.0, 0.0, 0.0}},
      {"all negative zero sums to negative zero", {-0.0, -0.0}, {-0.0, 2, -0.0, -0.0, -0.0, -0.0}},
      {"infinity is the maximum", {1, kInf, 2}, {kInf, 3, kInf, 2, kInf, kInf}},
  };
  for (const SummaryCase& c : cases) {
    // summarize sorts the vector it is given, so it gets a copy and the const case stays as
    // written. The sorted copy is checked below, as the order left behind is part of what callers
    // see.
    std::vector<double> samples = c.samples;
    Summary got = summarize(samples);
    EXPECT_TRUE(same_summary(got, c.expected))
        << c.what << ": got " << describe(got) << ", want " << describe(c.expected);
    EXPECT_TRUE(std::is_sorted(samples.begin(), samples.end())) << c.what << ": sorts in place";
  }
}

// A plain < cannot sort NaN, as each comparison with it is false. The total order places a NaN by
// its sign bit, below -infinity or above +infinity, and puts -0 before 0, so equal sets of samples
// end up in one order only.
TEST(Summary, TotalOrderPutsNansAtTheEndsBySign) {
  const double neg_nan = -kNan;
  // The rest of the test depends on the negation having set the sign bit, so that is confirmed
  // first.
  ASSERT_TRUE(std::signbit(neg_nan));
  const std::vector<double> expected = {neg_nan, -kInf, -1.0, -0.0, 0.0, 1e-300, 1.0, kInf, kNan};
  // The same order from both sorting paths: short series and long ones.
  for (size_t copies : {size_t{1}, size_t{3}}) {
    std::vector<double> samples;
    // Each copy goes in backwards, so the sort has real work to do. One copy gives 9 samples,
    // three give 27.
    for (size_t i = 0; i < copies; ++i) samples.insert(samples.end(), expected.rbegin(), expected.rend());
    sort_total_order(samples);
    ASSERT_EQ(samples.size(), expected.size() * copies);
    // With every value present copies times, index i must hold expected[i / copies]: for three
    // copies, indexes 3 to 5 are all -infinity.
    for (size_t i = 0; i < samples.size(); ++i)
      EXPECT_TRUE(same_bits(samples[i], expected[i / copies])) << "copies " << copies << ", index " << i;
  }
}

// JSON carries four decimals and the console three, and neither prints the count. The initializers
// follow the field order of Summary, with the maximum before the percentiles, while the console
// text puts it last.
TEST(Summary, TextForms) {
  struct FormCase {
    const char* what;
    Summary summary;
    const char* json;
    const char* console;
  };
  // In the rounding case 1.0005 prints as 1.000 on the console: the nearest double lies just below
  // 1.0005, so it is no tie and rounds down. 0.99995 becomes 1.0000 with four decimals.
  const FormCase cases[] = {
      {"empty",
       {},
       R"({"average": 0.0000, "maximum": 0.0000, "p50": 0.0000, "p95": 0.0000, "p99": 0.0000})",
       "avg 0.000 ms, p50 0.000, p95 0.000, p99 0.000, max 0.000"},
      {"example",
       {8.25, 4, 12, 8, 11.5, 12},
       R"({"average": 8.2500, "maximum": 12.0000, "p50": 8.0000, "p95": 11.5000, "p99": 12.0000})",
       "avg 8.250 ms, p50 8.000, p95 11.500, p99 12.000, max 12.000"},
      {"rounding",
       {1.23456, 3, 2.00049, 0.99995, 1.0005, 1.99999},
       R"({"average": 1.2346, "maximum": 2.0005, "p50": 1.0000, "p95": 1.0005, "p99": 2.0000})",
       "avg 1.235 ms, p50 1.000, p95 1.000, p99 2.000, max 2.000"},
      // JSON has no infinity or NaN; the console shows them as they are.
      {"not finite",
       {std::numeric_limits<double>::infinity(), 2, std::nan(""), 1.0, -std::numeric_limits<double>::infinity(), 1.0},
       R"({"average": null, "maximum": null, "p50": 1.0000, "p95": null, "p99": 1.0000})",
       "avg inf ms, p50 1.000, p95 -inf, p99 1.000, max NaN"},
  };
  for (const FormCase& c : cases) {
    EXPECT_EQ(summary_json(c.summary), c.json) << c.what;
    EXPECT_EQ(summary_console(c.summary), c.console) << c.what;
  }
}

// A second instant at or before the first gives 0 and never a negative interval. The comparison is
// exact, so the expected values for odd nanoseconds are spelled as seconds times 1000; converting
// in another order, such as nanoseconds divided by a million, could differ in the last bit.
TEST(FrameStats, MillisecondsBetweenInstants) {
  const Instant t0{seconds(100)};
  struct Case {
    Instant to;
    double expected;
  };
  const Case cases[] = {
      {t0, 0.0},
      {t0 - nanoseconds(1), 0.0},
      {t0 - seconds(3), 0.0},
      {t0 + nanoseconds(1), 1e-9 * 1000.0},
      {t0 + milliseconds(16), 16.0},
      {t0 + seconds(1) + nanoseconds(500'000'000), 1500.0},
      {t0 + seconds(86400) + nanoseconds(1), (86400.0 + 1e-9) * 1000.0},
  };
  for (const Case& c : cases) EXPECT_EQ(milliseconds_between(t0, c.to), c.expected) << (c.to - t0).count() << " ns";
}

// A present interval runs between two consecutive records, so n records give n - 1 intervals:
// records at 0, 16 and 50 ms give 16 and 34.
TEST(FrameStats, RecordAppendsAndMeasuresPresentIntervals) {
  FrameStats stats = make_frame_stats();
  const Instant t0{seconds(5)};
  record_frame(stats, 1.5, 8.0, t0);
  EXPECT_EQ(stats.cpu, std::vector<double>{1.5});
  EXPECT_EQ(stats.acquire, std::vector<double>{8.0});
  EXPECT_TRUE(stats.present.empty()) << "the first record has no interval";
  record_frame(stats, 2.0, 7.0, t0 + milliseconds(16));
  record_frame(stats, 2.5, 6.0, t0 + milliseconds(50));
  EXPECT_EQ(stats.cpu, (std::vector<double>{1.5, 2.0, 2.5}));
  EXPECT_EQ(stats.acquire, (std::vector<double>{8.0, 7.0, 6.0}));
  EXPECT_EQ(stats.present, (std::vector<double>{16.0, 34.0}));

  count_skip(stats);
  count_skip(stats);
  EXPECT_EQ(stats.skipped, 2u);
  record_allocations(stats, 12, 3, 4);
  EXPECT_EQ(stats.allocations, std::vector<double>{12});
  EXPECT_EQ(stats.update_allocations, std::vector<double>{3});
  EXPECT_EQ(stats.render_allocations, std::vector<double>{4});

  // Clearing keeps the last record: the next interval runs from the last frame.
  clear(stats);
  EXPECT_TRUE(stats.cpu.empty() && stats.acquire.empty() && stats.present.empty());
  EXPECT_TRUE(stats.allocations.empty() && stats.update_allocations.empty() && stats.render_allocations.empty());
  EXPECT_EQ(stats.skipped, 0u);
  // The last record before the clear was at 50 ms, so this one at 60 ms yields an interval of 10
  // at once, unlike the very first record of a new FrameStats.
  record_frame(stats, 1.0, 0.0, t0 + milliseconds(60));
  EXPECT_EQ(stats.present, std::vector<double>{10.0});
}

// Takes the passes by value and moves them on, so a braced list can be written in place. busy and
// span are passed separately and are not derived from the passes.
GpuFrameTiming frame_timing(std::vector<PassTime> passes, double busy, double span) {
  return GpuFrameTiming{std::move(passes), busy, span};
}

// The record keeps which passes drew into the output, frame by frame; the
// load the adaptive render share reads counts those passes as the output's.
TEST(FrameStats, GpuFramesKeepTheOutputPassMark) {
  // Both names appear once as an output pass and once as an offscreen pass, so a mark stored once
  // per name would fail. The output load is 0.5 from the first frame plus 0.75 from the second,
  // 1.25 in all, and the busy time is 3.75 + 1.25 = 5.
  FrameStats stats = make_frame_stats();
  add_gpu_frame(stats,
                frame_timing({{"scene", 3.0}, {"present", 0.5, PassTarget::Output}, {"final", 0.25}}, 3.75, 4.0));
  add_gpu_frame(stats, frame_timing({{"final", 0.75, PassTarget::Output}, {"present", 0.5}}, 1.25, 1.5));
  const std::vector<GpuFrameTiming> frames = gpu_frames(stats);
  ASSERT_EQ(frames.size(), 2u);
  GpuLoad load;
  for (const GpuFrameTiming& frame : frames) add_gpu_load(load, frame);
  EXPECT_EQ(load.frames, 2u);
  EXPECT_DOUBLE_EQ(load.busy_ms, 5.0);
  EXPECT_DOUBLE_EQ(load.output_ms, 1.25);
  EXPECT_EQ(frames[0].passes[1].target, PassTarget::Output);
  EXPECT_EQ(frames[0].passes[2].target, PassTarget::Offscreen);
  EXPECT_EQ(frames[1].passes[0].target, PassTarget::Output);
  EXPECT_EQ(frames[1].passes[1].target, PassTarget::Offscreen);
}

// A pass is summarized over the frames it ran in and not over the whole window: final has the
// samples 0.25 and 0.75, which gives a count of 2, an average of 0.5 and a p50 of 0.25, although
// three frames were added.
TEST(FrameStats, GpuSummaryByPassNameInByteOrder) {
  FrameStats stats = make_frame_stats();
  add_gpu_frame(stats, frame_timing({{"scene", 3.0}, {"temporal", 0.5}, {"final", 0.25}}, 3.75, 4.0));
  add_gpu_frame(stats, frame_timing({{"scene", 5.0}, {"final", 0.75}}, 5.75, 6.0));
  add_gpu_frame(stats, frame_timing({{"Zoom", 1.0}, {"\xc3\xa9t\xc3\xa9", 2.0}, {"final\"x", 1.0}}, 4.0, 4.0));
  GpuSummary summary = gpu_summary(stats);

  EXPECT_TRUE(same_summary(summary.busy, {4.5, 3, 5.75, 4.0, 5.75, 5.75})) << describe(summary.busy);
  EXPECT_TRUE(same_summary(summary.span, {14.0 / 3.0, 3, 6.0, 4.0, 6.0, 6.0})) << describe(summary.span);
  // Byte order: upper case before lower case, a longer name after its prefix,
  // bytes above 0x7f last.
  const std::vector<std::string> expected_names = {"Zoom",  "final",    "final\"x",
                                                   "scene", "temporal", "\xc3\xa9t\xc3\xa9"};
  ASSERT_EQ(summary.passes.size(), expected_names.size());
  for (size_t i = 0; i < expected_names.size(); ++i) EXPECT_EQ(summary.passes[i].name, expected_names[i]);
  EXPECT_TRUE(same_summary(summary.passes[1].summary, {0.5, 2, 0.75, 0.25, 0.75, 0.75}));
  EXPECT_TRUE(same_summary(summary.passes[3].summary, {4.0, 2, 5.0, 3.0, 5.0, 5.0}));
  EXPECT_EQ(summary.passes[4].summary.count, 1u);

  // A name from an earlier window without samples in this one is left out.
  clear(stats);
  EXPECT_TRUE(gpu_frames(stats).empty());
  add_gpu_frame(stats, frame_timing({{"scene", 2.0}}, 2.0, 2.0));
  // Refills the summary used above, which still holds six passes; entries left from the earlier
  // window have to go.
  gpu_summary(stats, summary);
  ASSERT_EQ(summary.passes.size(), 1u);
  EXPECT_EQ(summary.passes[0].name, "scene");
  EXPECT_TRUE(same_summary(summary.passes[0].summary, {2.0, 1, 2.0, 2.0, 2.0, 2.0}));
  // The six distinct names of the first window keep their table entries after clear, so a
  // returning pass needs no new entry. Only the summary leaves out names without samples.
  EXPECT_EQ(stats.pass_table.size(), 6u) << "names persist";

  clear(stats);
  gpu_summary(stats, summary);
  EXPECT_EQ(summary.busy.count, 0u);
  EXPECT_EQ(summary.span.count, 0u);
  EXPECT_TRUE(summary.passes.empty());
}

// fill is a plain function pointer, so the lambdas in the table cannot capture anything; each
// works only on the FrameStats it is handed.
struct ReportCase {
  const char* what;
  void (*fill)(FrameStats&);
  const char* expected;
};

// Records one frame per cpu value, the first at 10 s, and moves the clock by the next gap after
// each. acquire needs at least as many values as cpu, since its iterator is not checked. Once the
// gaps run out the clock stands still, and the frames that follow record intervals of 0.
void record_ms(FrameStats& stats, std::initializer_list<double> cpu, std::initializer_list<double> acquire,
               std::initializer_list<int> present_gaps_ms) {
  Instant t{seconds(10)};
  auto a = acquire.begin();
  auto gap = present_gaps_ms.begin();
  for (double c : cpu) {
    record_frame(stats, c, *a++, t);
    if (gap != present_gaps_ms.end()) t += milliseconds(*gap++);
  }
}

// The GPU part, the passes line, the allocations, the skips and the listen level show up only when
// something was recorded for them; the rest is printed even for an empty window. In the second
// case cpu is 5.75 / 4 = 1.4375, printed as 1.44, and p95 is rank 4 of 4, which is 2.00.
TEST(FrameStats, ReportText) {
  const ReportCase cases[] = {
      {"no samples", [](FrameStats&) {},
       "[stats] 0 frames | cpu 0.00 ms (p95 0.00) | acquire 0.00 ms | present 0.00 ms (p95 0.00)"},
      {"cpu, acquire and present",
       [](FrameStats& s) {
         record_ms(s, {1.0, 2.0, 1.5, 1.25}, {8.0, 9.0, 8.5, 8.25}, {16, 17, 18});
       },
       "[stats] 4 frames | cpu 1.44 ms (p95 2.00) | acquire 8.44 ms | present 17.00 ms (p95 18.00)"},
      {"with GPU frames and passes",
       [](FrameStats& s) {
         record_ms(s, {1.0, 1.0}, {0.0, 0.0}, {10});
         add_gpu_frame(s, frame_timing({{"scene", 2.9}, {"temporal", 0.26}, {"final", 0.2}}, 3.36, 3.5));
         add_gpu_frame(s, frame_timing({{"scene", 2.96}, {"temporal", 0.28}, {"final", 0.22}}, 3.46, 3.6));
       },
       "[stats] 2 frames | cpu 1.00 ms (p95 1.00) | acquire 0.00 ms | gpu 3.41 ms (p95 3.46, span 3.55)"
       " | present 10.00 ms (p95 10.00)\n        passes: final 0.21 scene 2.93 temporal 0.27"},
      {"with allocations and skips",
       [](FrameStats& s) {
         record_ms(s, {1.0}, {0.5}, {});
         record_allocations(s, 10, 2, 3);
         record_allocations(s, 15, 4, 6);
         count_skip(s);
         count_skip(s);
         count_skip(s);
       },
       "[stats] 1 frames | cpu 1.00 ms (p95 1.00) | acquire 0.50 ms | present 0.00 ms (p95 0.00)"
       " | allocations 12.5/frame (main thread: update 3.0, render 4.5; max 15) | skipped 3"},
      {"with a live input's level: the latest, the largest and the onsets",
       [](FrameStats& s) {
         record_ms(s, {1.0, 1.0, 1.0}, {0.0, 0.0, 0.0}, {});
         record_listen(s, 0.25f, 0.0f);
         record_listen(s, 0.875f, 1.0f);
         record_listen(s, 0.5f, 0.5f);
       },
       "[stats] 3 frames | cpu 1.00 ms (p95 1.00) | acquire 0.00 ms | present 0.00 ms (p95 0.00)"
       " | listen level 0.50 (max 0.88), 1 onset"},
  };
  for (const ReportCase& c : cases) {
    FrameStats stats = make_frame_stats();
    c.fill(stats);
    EXPECT_EQ(build_report(stats), c.expected) << c.what;
  }
}

// A report window's largest level and onsets are its own: the next window
// starts from the latest level.
TEST(FrameStats, ListenLevelPerWindow) {
  FrameStats stats = make_frame_stats();
  record_listen(stats, 0.75f, 1.0f);
  record_listen(stats, 0.5f, 0.5f);
  // The maximum falls back to the latest level, 0.5, and not to zero, so the 0.25 recorded next
  // does not become the maximum and the earlier 0.75 is forgotten.
  clear(stats);
  record_listen(stats, 0.25f, 0.0f);
  ASSERT_TRUE(stats.listen);
  EXPECT_EQ(stats.listen->level, 0.25f);
  EXPECT_EQ(stats.listen->maximum, 0.5f);
  EXPECT_EQ(stats.listen->onsets, 0u);
}

// The caller supplies the time, so the test steps through seconds without sleeping. A window is
// due at exactly 1000 ms, not at 999.
TEST(FrameStats, ReportsOncePerSecondWindow) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  FrameStats stats = make_frame_stats();
  const Instant t0{seconds(50)};

  // The window starts at the first call; the report comes a full second later.
  record_frame(stats, 1.0, 0.0, t0);
  EXPECT_FALSE(report_if_due(stats, t0, out));
  record_frame(stats, 1.0, 0.0, t0 + milliseconds(500));
  EXPECT_FALSE(report_if_due(stats, t0 + milliseconds(999), out));
  EXPECT_TRUE(report_if_due(stats, t0 + milliseconds(1000), out));
  EXPECT_TRUE(stats.cpu.empty()) << "reporting clears the samples";

  // A five-second stall gives one report, and the next window starts then.
  record_frame(stats, 3.0, 0.0, t0 + milliseconds(6000));
  // The new window starts at the report, at 6000 ms. If the start moved on by just one second, to
  // 2000 ms, the call at 6500 would report again to catch up.
  EXPECT_TRUE(report_if_due(stats, t0 + milliseconds(6000), out));
  EXPECT_FALSE(report_if_due(stats, t0 + milliseconds(6500), out));
  EXPECT_FALSE(report_if_due(stats, t0 + milliseconds(6999), out));

  // The second report's interval is 5500 ms, from the record at 500 ms to the one at 6000 ms, so
  // it spans the clear made by the first report.
  EXPECT_EQ(read_all(out),
            "[stats] 2 frames | cpu 1.00 ms (p95 1.00) | acquire 0.00 ms | present 500.00 ms (p95 500.00)\n"
            "[stats] 1 frames | cpu 3.00 ms (p95 3.00) | acquire 0.00 ms | present 5500.00 ms (p95 5500.00)\n");
  std::fclose(out);
}

TEST(FrameStats, SteadyStateRecordingDoesNotAllocate) {
  if (!alloc::counting()) GTEST_SKIP() << "the counting allocator is not built in";
  FrameStats stats = make_frame_stats();
  GpuFrameTiming timing = frame_timing({{"scene", 2.0}, {"temporal", 0.5}, {"final", 0.5}}, 3.0, 3.0);
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // Frames every 2 ms with a report check after each, as the window runner
  // does: a report every 500 frames. The first window creates the pass
  // table's entries; later windows reuse every buffer, reports included.
  Instant t{seconds(1)};
  int reports = 0;
  // Taken after the stats, the timing and the file exist, so their own allocations are not
  // counted.
  alloc::Mark start = alloc::mark();
  alloc::Mark after_first_report{};
  for (int frame = 0; frame < 3000; ++frame) {
    t += milliseconds(2);
    record_frame(stats, 1.0, 0.5, t);
    record_allocations(stats, 0, 0, 0);
    add_gpu_frame(stats, timing);
    if (frame % 7 == 0) count_skip(stats);
    // The first report comes at frame 500, one second after the call at frame 0 opened the window.
    // Checking at frame 498 therefore measures recording alone, including the first sight of each
    // pass name.
    if (frame == 498) {
      EXPECT_EQ(alloc::since(start).thread, 0u) << "recording the first window";
    }
    // reports goes up only when a report was written, and the mark is taken after the first one,
    // so whatever that report allocates stays out of the final check.
    if (report_if_due(stats, t, out) && ++reports == 1) after_first_report = alloc::mark();
  }
  // Reports fall on frames 500, 1000, 1500, 2000 and 2500; the sixth would need frame 3000, and
  // the loop ends at 2999.
  EXPECT_EQ(reports, 5);
  EXPECT_EQ(alloc::since(after_first_report).thread, 0u);
  std::fclose(out);
}

// A long window (a bench of thousands of frames records into one window):
// past the initial room the lists grow by doubling, so recording allocates a
// handful of times in all, not once a frame; reserved room allocates nothing.
TEST(FrameStats, LongWindowsGrowWithoutAllocatingPerFrame) {
  if (!alloc::counting()) GTEST_SKIP() << "the counting allocator is not built in";
  constexpr int kFrames = 20000;
  const GpuFrameTiming timing = frame_timing({{"scene", 2.0}, {"temporal", 0.5}, {"final", 0.5}}, 3.0, 3.0);
  // Shared by both halves, so the growing and the reserved stats do exactly the same work.
  auto record = [&](FrameStats& stats) {
    Instant t{seconds(1)};
    for (int frame = 0; frame < kFrames; ++frame) {
      t += milliseconds(2);
      record_frame(stats, 1.0, 0.5, t);
      record_allocations(stats, 0, 0, 0);
      add_gpu_frame(stats, timing);
    }
  };

  FrameStats growing = make_frame_stats();
  const alloc::Mark start = alloc::mark();
  record(growing);
  // 512 -> 32768 is six doublings for each of the nine lists.
  EXPECT_LE(alloc::since(start).thread, 9u * 7u);
  EXPECT_EQ(gpu_frame_count(growing), static_cast<size_t>(kFrames));

  FrameStats reserved = make_frame_stats();
  // Reserves before the mark is taken, so the reservation itself is not counted and any allocation
  // found later comes from recording.
  reserve_frames(reserved, kFrames);
  const alloc::Mark reserved_start = alloc::mark();
  record(reserved);
  EXPECT_EQ(alloc::since(reserved_start).thread, 0u);

  // The frames read back as they were added.
  std::vector<GpuFrameTiming> frames = gpu_frames(reserved);
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(frames.back().passes.size(), 3u);
  EXPECT_EQ(frames.back().passes[1].name, "temporal");
  EXPECT_EQ(frames.back().passes[1].milliseconds, 0.5);
  EXPECT_EQ(frames.back().busy, 3.0);
}

TEST(FrameStats, ReservationIsCapped) {
  FrameStats stats = make_frame_stats();
  // Passed on uncapped, such a count would make std::vector::reserve throw, so the request is cut
  // down to kMaxReservedFrames.
  reserve_frames(stats, UINT64_MAX);  // a bench of 4294967295 frames must still start
  EXPECT_EQ(stats.cpu.capacity(), kMaxReservedFrames);
  EXPECT_GE(stats.gpu_frames.capacity(), kMaxReservedFrames);
}

}  // namespace
}  // namespace kestro
