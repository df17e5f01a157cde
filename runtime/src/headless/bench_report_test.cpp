/*
 * Checks the report's exact text and its file writing, from hand-made frame statistics with
 * figures simple enough to work out on paper. The table in the first test fills a fresh FrameStats
 * for each case, reduces it with bench_figures and compares the console and JSON texts whole.
 * Further tests cover numbers that are not finite, the quoting of names, and files that can or
 * can't be written. The last one runs report_bench from end to end on temporary streams and
 * compares its output with texts built separately from equal samples.
 */
#include "runtime/src/headless/bench_report.h"

#include "runtime/src/base/test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

namespace kestro {
namespace {

using testing::read_all;
using testing::read_file;
using testing::TempDir;

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Records `cpu` samples as measured frames, 10 ms apart.
void record_cpu(FrameStats& stats, std::initializer_list<double> cpu) {
  // The start instant is arbitrary; the samples only need increasing times.
  Instant t{seconds(1)};
  for (double ms : cpu) {
    record_frame(stats, ms, 0.0, t);
    t += milliseconds(10);
  }
}

void add_gpu(FrameStats& stats, double scene, double final_pass, const char* odd_name = nullptr) {
  GpuFrameTiming timing;
  timing.passes = {{"scene", scene}, {"final", final_pass}};
  // This extra pass is left out of busy and span, so the expected totals depend on the two fixed
  // passes alone.
  if (odd_name) timing.passes.push_back({odd_name, 0.5});
  timing.busy = scene + final_pass;
  timing.span = scene + final_pass + 0.25;
  add_gpu_frame(stats, timing);
}

// One run to report: `fill` records the samples, `facts` describes the run, and `console` and
// `json` are the complete expected texts. `what` labels a failure.
struct ReportCase {
  const char* what;
  std::function<void(FrameStats&)> fill;
  BenchRunFacts facts;
  std::string console;
  std::string json;
};

// The JSON of a summary without samples: zeros with four decimals, not null.
constexpr const char* kZeroJson =
    R"({"average": 0.0000, "maximum": 0.0000, "p50": 0.0000, "p95": 0.0000, "p99": 0.0000})";

// Mirrors the layout of append_json_field: two spaces of indent, and a comma and a line break at
// the end.
std::string json_line(const char* key, const std::string& value) {
  return std::string("  \"") + key + "\": " + value + ",\n";
}

TEST(BenchReport, ConsoleAndJson) {
  const std::string zero = kZeroJson;
  const ReportCase cases[] = {
      {"no timestamps",
       [](FrameStats& s) {
         // The average is 2.5, but the expected p50 is 2.000: a percentile is one of the samples,
         // not a value between two. 40 ms over the 4 frames gives 10 ms each. The facts end in
         // false, which selects the message about the adapter.
         record_cpu(s, {1.0, 2.0, 3.0, 4.0});
       },
       {4, 60, 1440.0f, 900.0f, 2.0f, 40.0, false},
       "[bench] 4 frames measured after 60 warm-up frames\n"
       "[bench] cpu (update + encode + submit): avg 2.500 ms, p50 2.000, p95 4.000, p99 4.000, max 4.000\n"
       "[bench] gpu: no timestamps (the adapter lacks TIMESTAMP_QUERY)\n"
       "[bench] throughput: 10.000 ms a frame (100 frames a second, 2 frames in flight)\n",
       "{\n"
       "  \"frames\": 4,\n"
       "  \"width\": 1440,\n"
       "  \"height\": 900,\n"
       "  \"scale\": 2,\n" +
           json_line("cpu", R"({"average": 2.5000, "maximum": 4.0000, "p50": 2.0000, "p95": 4.0000, "p99": 4.0000})") +
           json_line("gpu", zero) + json_line("span", zero) + json_line("allocations", zero) +
           json_line("update_allocations", zero) + json_line("render_allocations", zero) +
           "  \"throughput\": 10.0000,\n"
           "  \"passes\": {\n"
           "  }\n"
           "}\n"},
      {"timed passes, one with a quote and a backslash in its name",
       [](FrameStats& s) {
         // With 33.3 ms over 2 frames, a frame takes 16.65 ms, and the rate of 60.06 is printed
         // without decimals as 60.
         record_cpu(s, {1.5, 1.5});
         // Only this frame has the oddly named pass, so its average is 0.5 over one sample, not
         // 0.25 over two frames. The console shows the name as it is; the JSON escapes its quote
         // and backslash.
         add_gpu(s, 3.0, 0.5, "we\"ird\\name");
         // Busy is 3.5 and then 3.75, an average of 3.625. The scene pass is added before the
         // final one, yet the report lists final first, because passes are ordered by name.
         add_gpu(s, 3.5, 0.25);
       },
       {2, 0, 1280.5f, 720.0f, 1.5f, 33.3},
       "[bench] 2 frames measured after 0 warm-up frames\n"
       "[bench] cpu (update + encode + submit): avg 1.500 ms, p50 1.500, p95 1.500, p99 1.500, max 1.500\n"
       "[bench] gpu busy (union of timed passes): avg 3.625 ms, p50 3.500, p95 3.750, p99 3.750, max 3.750\n"
       "[bench] gpu span (first pass start to last pass end): avg 3.875 ms, p50 3.750, p95 4.000, p99 4.000, "
       "max 4.000\n"
       "[bench]   final: avg 0.375 ms, p50 0.250, p95 0.500, p99 0.500, max 0.500\n"
       "[bench]   scene: avg 3.250 ms, p50 3.000, p95 3.500, p99 3.500, max 3.500\n"
       "[bench]   we\"ird\\name: avg 0.500 ms, p50 0.500, p95 0.500, p99 0.500, max 0.500\n"
       "[bench] throughput: 16.650 ms a frame (60 frames a second, 2 frames in flight)\n",
       "{\n"
       "  \"frames\": 2,\n"
       "  \"width\": 1280.5,\n"
       "  \"height\": 720,\n"
       "  \"scale\": 1.5,\n" +
           json_line("cpu", R"({"average": 1.5000, "maximum": 1.5000, "p50": 1.5000, "p95": 1.5000, "p99": 1.5000})") +
           json_line("gpu", R"({"average": 3.6250, "maximum": 3.7500, "p50": 3.5000, "p95": 3.7500, "p99": 3.7500})") +
           json_line("span", R"({"average": 3.8750, "maximum": 4.0000, "p50": 3.7500, "p95": 4.0000, "p99": 4.0000})") +
           json_line("allocations", zero) + json_line("update_allocations", zero) +
           json_line("render_allocations", zero) +
           "  \"throughput\": 16.6500,\n"
           "  \"passes\": {\n"
           R"(    "final": {"average": 0.3750, "maximum": 0.5000, "p50": 0.2500, "p95": 0.5000, "p99": 0.5000},)"
           "\n"
           R"(    "scene": {"average": 3.2500, "maximum": 3.5000, "p50": 3.0000, "p95": 3.5000, "p99": 3.5000},)"
           "\n"
           R"(    "we\"ird\\name": {"average": 0.5000, "maximum": 0.5000, "p50": 0.5000, "p95": 0.5000, "p99": 0.5000})"
           "\n"
           "  }\n"
           "}\n"},
      {"allocations counted",
       [](FrameStats& s) {
         record_cpu(s, {2.0, 2.0});
         // The counts are every thread's, then the main thread's in update and in render. 12 and
         // 15 average 13.5, with 15 as the maximum. No GPU frame is added and the timestamp flag
         // keeps its default of true, so the GPU line says that no pass asked for one.
         record_allocations(s, 12, 2, 7);
         record_allocations(s, 15, 3, 8);
       },
       {2, 5, 1440.0f, 900.0f, 2.0f, 3.0},
       "[bench] 2 frames measured after 5 warm-up frames\n"
       "[bench] cpu (update + encode + submit): avg 2.000 ms, p50 2.000, p95 2.000, p99 2.000, max 2.000\n"
       "[bench] gpu: no timestamps (no pass asked for one)\n"
       "[bench] allocations: 13.5 per frame, at most 15 (every thread); on the main thread in update 2.5 "
       "(at most 3), in render 7.5 (at most 8)\n"
       "[bench] throughput: 1.500 ms a frame (667 frames a second, 2 frames in flight)\n",
       "{\n"
       "  \"frames\": 2,\n"
       "  \"width\": 1440,\n"
       "  \"height\": 900,\n"
       "  \"scale\": 2,\n" +
           json_line("cpu", R"({"average": 2.0000, "maximum": 2.0000, "p50": 2.0000, "p95": 2.0000, "p99": 2.0000})") +
           json_line("gpu", zero) + json_line("span", zero) +
           json_line("allocations",
                     R"({"average": 13.5000, "maximum": 15.0000, "p50": 12.0000, "p95": 15.0000, "p99": 15.0000})") +
           json_line("update_allocations",
                     R"({"average": 2.5000, "maximum": 3.0000, "p50": 2.0000, "p95": 3.0000, "p99": 3.0000})") +
           json_line("render_allocations",
                     R"({"average": 7.5000, "maximum": 8.0000, "p50": 7.0000, "p95": 8.0000, "p99": 8.0000})") +
           "  \"throughput\": 1.5000,\n"
           "  \"passes\": {\n"
           "  }\n"
           "}\n"},
      // The warm-up's samples, collected after the loop, do not count: JSON
      // has no infinity, so the throughput is null.
      {"no measured frames",
       [](FrameStats& s) {
         // These samples are recorded although the facts claim 0 measured frames. If bench_figures
         // didn't clear them, the cpu line would show 4.000 and the allocations line would appear.
         record_cpu(s, {4.0});
         record_allocations(s, 3, 1, 2);
         add_gpu(s, 2.0, 0.5);
       },
       {0, 60, 1440.0f, 900.0f, 2.0f, 12.5},
       "[bench] 0 frames measured after 60 warm-up frames\n"
       "[bench] cpu (update + encode + submit): avg 0.000 ms, p50 0.000, p95 0.000, p99 0.000, max 0.000\n"
       "[bench] gpu: no frames measured\n"
       "[bench] throughput: inf ms a frame (0 frames a second, 2 frames in flight)\n",
       "{\n"
       "  \"frames\": 0,\n"
       "  \"width\": 1440,\n"
       "  \"height\": 900,\n"
       "  \"scale\": 2,\n" +
           json_line("cpu", zero) + json_line("gpu", zero) + json_line("span", zero) + json_line("allocations", zero) +
           json_line("update_allocations", zero) + json_line("render_allocations", zero) +
           "  \"throughput\": null,\n"
           "  \"passes\": {\n"
           "  }\n"
           "}\n"},
  };
  for (const ReportCase& c : cases) {
    // Fresh statistics for each case, since bench_figures sorts or clears what it is given.
    FrameStats stats = make_frame_stats();
    c.fill(stats);
    BenchFigures figures = bench_figures(stats, c.facts.measured_frames, c.facts.elapsed_ms);
    // The same step report_bench takes between reducing and printing; without it the first case
    // would report the wrong reason for having no GPU times.
    figures.timestamp_queries = c.facts.timestamp_queries;
    EXPECT_EQ(bench_console_text(figures, c.facts.measured_frames, c.facts.warmup_frames), c.console) << c.what;
    EXPECT_EQ(bench_json_text(figures, c.facts), c.json) << c.what;
  }
}

// Sizes that are not finite can't reach a report through the options, but the
// file stays JSON whatever it is given.
TEST(BenchReport, JsonHasNoInfinityOrNan) {
  FrameStats stats = make_frame_stats();
  record_cpu(stats, {1.0});
  const float inf = std::numeric_limits<float>::infinity();
  // In field order: 1 measured frame, no warm-up, then NaN, infinity and negative infinity as
  // width, height and scale, and no elapsed time.
  BenchRunFacts facts{1, 0, std::nanf(""), inf, -inf, 0.0};
  // No time over one frame is 0 ms, which is finite, so the throughput is written as 0.0000. The
  // frame rate becomes infinite, but the JSON has no field for it.
  BenchFigures figures = bench_figures(stats, 1, 0.0);
  const std::string json = bench_json_text(figures, facts);
  EXPECT_NE(json.find("  \"width\": null,\n  \"height\": null,\n  \"scale\": null,\n"), std::string::npos) << json;
  EXPECT_NE(json.find("  \"throughput\": 0.0000,\n"), std::string::npos) << json;
  // Searches the whole text, so a bad number in a field not checked above is caught too.
  for (const char* bad : {"inf", "nan", "NaN"}) EXPECT_EQ(json.find(bad), std::string::npos) << bad << "\n" << json;
}

// Covers both escaped characters alone and next to each other, an empty name, which still gets its
// quotes, and a two-byte UTF-8 character, which passes through unchanged.
TEST(BenchReport, JsonNames) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"scene", R"("scene")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\\\"", R"("\\\"")"},
      {"", R"("")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    // Starts with text already in the string, to show that the name is appended and doesn't
    // replace it.
    std::string out = "x";
    append_json_name(out, c.name);
    EXPECT_EQ(out, std::string("x") + c.expected) << c.name;
  }
}

TEST(BenchReport, WritingTheFile) {
  TempDir dir;
  const std::string existing = (dir.path / "existing.json").string();
  // 10000 bytes, far longer than the text that replaces them, so any leftover tail would show. The
  // stream is a temporary, destroyed at the end of the statement, so the content is on file before
  // the write under test.
  std::ofstream(existing) << std::string(10000, 'x');
  const std::string big(1 << 20, 'y');
  struct Case {
    const char* what;
    std::string path;
    std::string text;
    bool ok;
    std::string error;
  };
  const Case cases[] = {
      {"new file", (dir.path / "report.json").string(), "{}\n", true, ""},
      {"an existing file is truncated", existing, "short", true, ""},
      {"a megabyte", (dir.path / "big.json").string(), big, true, ""},
      {"parent directories are created", (dir.path / "missing" / "r.json").string(), "{}", true, ""},
      {"a directory", dir.path.string(), "{}", false, dir.path.string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    Status written = write_whole_file(c.path, c.text);
    // Stops the test on a mismatch, so that the error is read only from a status that failed.
    ASSERT_EQ(written.ok(), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(read_file(c.path), c.text) << c.what;
    } else {
      EXPECT_EQ(written.error(), c.error) << c.what;
    }
  }
  // This device refuses every write as if the disk were full. Systems without it skip the check.
  if (fs::exists("/dev/full")) {
    Status full = write_whole_file("/dev/full", "data");
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), "/dev/full: No space left on device");
  }
}

// Runs report_bench with no path, with paths that work and with two that fail. The console text
// must be the same in all of them, since a failed save affects only the error stream and the
// returned status.
TEST(BenchReport, ReportPrintsThenWrites) {
  TempDir dir;
  struct Case {
    const char* what;
    std::optional<std::string> json_path;
    bool file_written;
    std::string err;
  };
  const std::string folder = dir.file("folder");
  fs::create_directory(folder);
  // The parent of this path is created below as a regular file, so no directory can be made there
  // and the write fails. The line feed in its name has to appear as a backslash and an n in the
  // message.
  const std::string odd = dir.file("odd\nname") + "/r.json";
  std::ofstream(dir.file("odd\nname")) << "a file";
  const Case cases[] = {
      {"without --json", std::nullopt, false, ""},
      {"with --json", (dir.path / "bench.json").string(), true, ""},
      {"into a missing directory", (dir.path / "no" / "bench.json").string(), true, ""},
      {"onto a directory", folder, false, "[kestro] the bench report didn't save: " + folder + ": Is a directory\n"},
      {"inside a file with a line feed in its name", odd, false,
       "[kestro] the bench report didn't save: " + dir.file("odd\\nname") + ": Not a directory\n"},
  };
  for (const Case& c : cases) {
    FrameStats stats = make_frame_stats();
    // Two samples over 8 ms: 4 ms a frame and 250 frames a second.
    record_cpu(stats, {1.0, 3.0});
    BenchRunFacts facts{2, 1, 1440.0f, 900.0f, 2.0f, 8.0};
    // Temporary files stand in for the console streams, one each, so text sent to the wrong stream
    // is noticed.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Status reported = report_bench(stats, facts, c.json_path, out, err);
    // An expected error message and a failed status go together; a case with no message must
    // succeed.
    EXPECT_EQ(reported.ok(), c.err.empty()) << c.what;
    // The expected text comes from a second, equal set of statistics, because report_bench has
    // already changed the first. The timestamp flag needs no copying here: it is true by default
    // in both the facts and the figures.
    FrameStats again = make_frame_stats();
    record_cpu(again, {1.0, 3.0});
    BenchFigures figures = bench_figures(again, 2, 8.0);
    EXPECT_EQ(read_all(out), bench_console_text(figures, 2, 1)) << c.what;
    EXPECT_EQ(read_all(err), c.err) << c.what;
    // Only checked where a file is expected; the case without a path has nothing to dereference.
    if (c.file_written) {
      EXPECT_EQ(read_file(*c.json_path), bench_json_text(figures, facts)) << c.what;
    }
    std::fclose(out);
    std::fclose(err);
  }
}

}  // namespace
}  // namespace kestro
