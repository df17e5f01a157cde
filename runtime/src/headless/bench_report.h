// The benchmark's report: the "[bench]" lines on the console and the JSON file,
// both from the statistics recorded over the measured frames.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/src/base/result.h"
#include "runtime/src/stats/stats.h"

namespace kestro {

struct BenchRunFacts {
  uint32_t measured_frames = 0;  // M
  uint32_t warmup_frames = 0;    // W
  float logical_width = 0.0f;    // the view's logical size and pixel density
  float logical_height = 0.0f;
  float pixel_density = 0.0f;
  double elapsed_ms = 0.0;        // start instant (warm-up boundary) to end instant (after the final wait)
  bool timestamp_queries = true;  // the adapter offers GPU timestamps
};

struct BenchFigures {
  Summary cpu;
  GpuSummary gpu;  // busy, span and the passes in ascending byte order of names
  Summary allocations;
  Summary update_allocations;
  Summary render_allocations;
  double ms_per_frame = 0.0;       // elapsed / M
  double frames_per_second = 0.0;  // M x 1000 / elapsed
  uint32_t measured_frames = 0;    // M
  bool timestamp_queries = true;   // the adapter offers GPU timestamps
};

// Reduces the statistics (sorting their series in place). With no measured
// frame every summary is zero, whatever the statistics hold.
BenchFigures bench_figures(FrameStats& stats, uint32_t measured_frames, double elapsed_ms);

// Every "[bench]" line, each ending in a line break. Without GPU figures the
// GPU line says why: no frame was measured, the adapter has no timestamps, or
// no pass asked for one.
std::string bench_console_text(const BenchFigures& figures, uint32_t measured_frames, uint32_t warmup_frames);

// The JSON report: frames, width, height, scale, cpu, gpu, span, the three
// allocation summaries, throughput and the passes object, two-space indented.
// JSON has no infinity or NaN: a number that is not finite (the throughput
// with no measured frame) is written as null.
std::string bench_json_text(const BenchFigures& figures, const BenchRunFacts& facts);

// `text` in double quotes, with a backslash before every backslash and double quote.
void append_json_name(std::string& out, std::string_view text);

// Writes all of `text` as the file's content through write_file_atomically:
// parent directories are created, and the earlier file is replaced only by a
// complete one.
Status write_whole_file(const std::string& path, std::string_view text);

// The final report of a bench run: prints the "[bench]" lines to `out` and,
// with a JSON path, writes the file. A failure to write it is printed to `err`
// as "[kestro] the bench report didn't save: ..." and returned.
Status report_bench(FrameStats& stats, const BenchRunFacts& facts, const std::optional<std::string>& json_path,
                    std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace kestro
