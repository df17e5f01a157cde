// Frame statistics: per-frame samples (CPU time, output wait, frame interval,
// allocation counts, GPU timings, skipped frames), their reduction to a Summary
// and the periodic "[stats]" report. Plain data, filled and read on the main
// thread; nothing here touches the GPU or the window.
//
// Every series is created with room for 512 samples, so recording up to 512
// frames per report window does not allocate; beyond that they grow, doubling,
// so a long window allocates a handful of times, never once per frame. A run
// that knows its length reserves room for all of it up front.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kestro/frame.h>

#include "runtime/src/stats/history.h"

namespace kestro {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// Milliseconds from `from` to `to` as (seconds + nanoseconds / 1e9) x 1000;
// 0 when `to` is earlier than `from`.
double milliseconds_between(Instant from, Instant to);

// Room every series and list is created with.
inline constexpr size_t kSeriesRoom = 512;
inline constexpr size_t kReportRoom = 512;
// Distinct pass names a GPU frame holds without growing its list.
inline constexpr size_t kPassRoom = 8;
// The most frames reserve_frames makes room for (about 50 MB); longer runs
// grow past it by doubling.
inline constexpr size_t kMaxReservedFrames = size_t{1} << 18;

struct Summary {
  double average = 0.0;
  uint64_t count = 0;
  double maximum = 0.0;
  double p50 = 0.0;
  double p95 = 0.0;
  double p99 = 0.0;
};

// Sorts the samples in place (ascending IEEE total order) and reduces them:
// the average of the sorted sum, the largest sample and the nearest-rank
// percentiles. An empty series gives the all-zero summary.
Summary summarize(std::span<double> samples);

// Sorts ascending in IEEE total order: -NaN first, then -inf .. -0, +0 .. +inf,
// then +NaN.
void sort_total_order(std::span<double> samples);

// The nearest-rank sample for quantile q of sorted samples: index
// min(ceil(q x n), n) - 1, or 0 when ceil(q x n) is 0. Empty gives 0.
double nearest_rank(std::span<const double> sorted, double q);

// {"average": 8.2500, "maximum": 12.0000, "p50": 8.0000, "p95": 11.5000, "p99": 12.0000};
// a figure that is not finite is null (JSON has no infinity or NaN)
void append_summary_json(std::string& out, const Summary& summary);
// avg 1.000 ms, p50 1.000, p95 1.000, p99 1.000, max 1.000
void append_summary_console(std::string& out, const Summary& summary);
std::string summary_json(const Summary& summary);
std::string summary_console(const Summary& summary);

struct PassTime {
  std::string name;
  double milliseconds = 0.0;
  PassTarget target = PassTarget::Offscreen;
};

// One frame the GPU pass timer could read back.
struct GpuFrameTiming {
  std::vector<PassTime> passes;  // one per distinct name, in first-appearance order
  double busy = 0.0;             // ms, union of the timed pass intervals
  double span = 0.0;             // ms, first pass start to last pass end
};

// A GPU frame as the record keeps it: its figures and a run of pass samples in
// one list shared by every frame, so recording a frame adds to lists that
// already have room instead of giving each frame a list of its own.
// The GPU time of the frames read back since it was last emptied: all of it
// (busy) and the part spent in the passes marked as drawing into the output
// (PassTarget::Output), for the adaptive render share.
struct GpuLoad {
  double busy_ms = 0.0;
  double output_ms = 0.0;
  uint32_t frames = 0;
};
void add_gpu_load(GpuLoad& load, const GpuFrameTiming& timing);

struct GpuFrameRecord {
  double busy = 0.0;
  double span = 0.0;
  uint32_t first_pass = 0;  // into FrameStats::gpu_passes
  uint32_t pass_count = 0;
};

struct PassSample {
  uint32_t name = 0;  // into FrameStats::pass_names
  PassTarget target = PassTarget::Offscreen;
  double milliseconds = 0.0;
};

struct PassSummary {
  std::string name;
  Summary summary;
};

struct GpuSummary {
  Summary busy;
  Summary span;
  std::vector<PassSummary> passes;  // ascending byte order of names, only names with samples
};

struct FrameStats {
  std::vector<double> cpu;
  std::vector<double> acquire;
  std::vector<double> present;
  std::vector<double> allocations;         // every thread, per frame
  std::vector<double> update_allocations;  // main thread during update
  std::vector<double> render_allocations;  // main thread during render
  // This window's GPU frames and their pass samples.
  std::vector<GpuFrameRecord> gpu_frames;
  std::vector<PassSample> gpu_passes;
  // Every pass name seen, in first-seen order; names persist across windows.
  std::vector<std::string> pass_names;
  uint32_t skipped = 0;
  std::optional<Instant> last_record;
  std::optional<Instant> window_start;
  // Pass name to its samples; names persist across reports.
  std::map<std::string, std::vector<double>, std::less<>> pass_table;
  std::vector<double> busy_scratch;
  std::vector<double> span_scratch;
  GpuSummary gpu_summary_scratch;
  std::string report_text;
  // The size the app's offscreen passes render at, shown in the report when
  // set.
  std::optional<std::array<uint32_t, 2>> render_size;
  // Audio callbacks so far that found the playing track's ring short, shown
  // in the report when set (while sound plays).
  std::optional<uint64_t> audio_underruns;
  // What the analysis of a live input heard in this report window, shown in
  // the report while one is listened to (record_listen).
  struct Listen {
    float level = 0.0f;    // the latest frame's
    float maximum = 0.0f;  // the window's largest (from the latest when it starts)
    uint32_t onsets = 0;   // frames whose onset pulse was 1
  };
  std::optional<Listen> listen;
  // The last frames' CPU, GPU and interval times, for the frame-time graph;
  // fed with the series, never cleared.
  FrameHistory history;
};

// An empty record with every series pre-sized.
FrameStats make_frame_stats();

// Appends cpu and acquire; appends to present the milliseconds since the last
// record when there is one; remembers `now` as the last record. The history
// takes the CPU time and the interval too.
void record_frame(FrameStats& stats, double cpu_ms, double acquire_ms, Instant now);
// Appends one frame's allocation counts: every thread, and the main thread's
// during update and during render.
void record_allocations(FrameStats& stats, uint64_t every_thread, uint64_t update, uint64_t render);
void count_skip(FrameStats& stats);
// One frame's analysis of a live input: its level and onset pulse.
void record_listen(FrameStats& stats, float level, float onset);
// Copies the timing into the record (and its busy time into the history);
// allocates only for a pass name never seen before or when a list outgrows its
// room.
void add_gpu_frame(FrameStats& stats, const GpuFrameTiming& timing);
// This window's GPU frames, rebuilt as timings (for reading, not per frame).
std::vector<GpuFrameTiming> gpu_frames(const FrameStats& stats);
size_t gpu_frame_count(const FrameStats& stats);

// Makes room for `frames` more frames (at most kMaxReservedFrames) in every
// series and the GPU lists, so recording them does not allocate.
void reserve_frames(FrameStats& stats, uint64_t frames);

// Summaries of busy, span and every pass name with samples in this window.
// Fills `out`, reusing its storage; sorts the record's series in place.
void gpu_summary(FrameStats& stats, GpuSummary& out);
GpuSummary gpu_summary(FrameStats& stats);

// Empties every sample series, the GPU frames and the skip count. The last
// record, the report window, the pass table's names and the history persist.
void clear(FrameStats& stats);

// Builds the "[stats] ..." report (without the final line break) from the
// current samples into stats.report_text and returns it.
const std::string& build_report(FrameStats& stats);

// Starts the report window on first call; once a full second has passed since
// it started, builds the report, writes it and a line break to `out`, clears
// the samples and starts a new window. Returns whether it reported.
bool report_if_due(FrameStats& stats, Instant now, std::FILE* out = stderr);

}  // namespace kestro
