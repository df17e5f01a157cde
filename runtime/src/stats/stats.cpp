/*
 * Collects per-frame samples in growing series, reduces them to averages and nearest-rank
 * percentiles, and prints them as a report about once a second. The recording functions append to
 * a FrameStats; report_if_due builds the text from it through summarize and gpu_summary, writes
 * it, then clears the samples for the next window. Summarizing sorts the series in place, so their
 * frame order is lost once a report is built, while the history rings keep theirs. Scratch series,
 * pass names and the report text stay in FrameStats so that later reports reuse their storage.
 */
#include "runtime/src/stats/stats.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "runtime/src/format/format.h"

namespace kestro {
namespace {

// A key whose signed order is the IEEE total order of the double.
int64_t total_order_key(double value) {
  int64_t bits = std::bit_cast<int64_t>(value);
  // For a negative value the arithmetic shift gives all ones, and the unsigned shift by one clears
  // the top bit, so the XOR flips every bit but the sign. Larger magnitudes then sort lower, as
  // -2.0 before -1.0. Positive values are XORed with zero and stay as they are.
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

constexpr size_t kInsertionSortLimit = 20;

// ceil(x) converted to an unsigned 64-bit integer with saturation.
uint64_t ceil_saturated(double x) {
  double c = std::ceil(x);
  // Written as a negated comparison so that NaN, which fails every comparison, also gives 0.
  if (!(c > 0.0)) return 0;
  // The constant is 2^64, the first double past the range; converting it or anything larger to
  // uint64_t would be undefined.
  if (c >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(c);
}

void reset_series(std::vector<double>& series) { series.clear(); }

}  // namespace

double milliseconds_between(Instant from, Instant to) {
  if (to <= from) return 0.0;
  // Whole seconds and the remainder are converted apart: 1.5 s gives 1 and 500,000,000, so (1 +
  // 0.5) x 1000 = 1500.
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  auto seconds = nanos / 1'000'000'000;
  auto rest = nanos % 1'000'000'000;
  return (static_cast<double>(seconds) + static_cast<double>(rest) / 1e9) * 1000.0;
}

// Comparing integer keys instead of the doubles gives NaN a definite place; with a plain `<`, a
// NaN among the samples would break the strict weak ordering std::sort requires.
void sort_total_order(std::span<double> samples) {
  if (samples.size() <= kInsertionSortLimit) {
    for (size_t i = 1; i < samples.size(); ++i) {
      double value = samples[i];
      int64_t key = total_order_key(value);
      size_t j = i;
      // Shifts larger keys one place up until the slot for `value` is free; `value` was copied out
      // first because the first shift overwrites samples[i].
      for (; j > 0 && total_order_key(samples[j - 1]) > key; --j) samples[j] = samples[j - 1];
      samples[j] = value;
    }
    return;
  }
  // Equal keys are bit-identical values, so any sort gives the same result.
  std::sort(samples.begin(), samples.end(), [](double a, double b) { return total_order_key(a) < total_order_key(b); });
}

double nearest_rank(std::span<const double> sorted, double q) {
  if (sorted.empty()) return 0.0;
  uint64_t n = sorted.size();
  // With 10 samples, q = 0.5 gives rank 5 and reads sorted[4]; q = 0.95 gives 9.5, rounded up to
  // rank 10, and reads sorted[9]. The min below keeps a q above 1 on the last sample.
  uint64_t r = ceil_saturated(q * static_cast<double>(n));
  return r == 0 ? sorted[0] : sorted[std::min(r, n) - 1];
}

Summary summarize(std::span<double> samples) {
  if (samples.empty()) return Summary{};
  // The maximum and the percentiles below rely on this order, and the caller's series stays sorted
  // afterwards.
  sort_total_order(samples);
  // Negative zero is the neutral start for a sum: from +0.0, a series of nothing but -0.0 would
  // come out as +0.0.
  double sum = -0.0;
  for (double s : samples) sum += s;
  Summary summary;
  summary.count = samples.size();
  summary.average = sum / static_cast<double>(samples.size());
  summary.maximum = samples.back();
  summary.p50 = nearest_rank(samples, 0.5);
  summary.p95 = nearest_rank(samples, 0.95);
  summary.p99 = nearest_rank(samples, 0.99);
  return summary;
}

namespace {

// JSON has no infinity or NaN: such a figure is written as null.
void append_json_figure(std::string& out, double value) {
  if (std::isfinite(value)) {
    append_fixed(out, value, 4);
  } else {
    out += "null";
  }
}

}  // namespace

void append_summary_json(std::string& out, const Summary& s) {
  out += "{\"average\": ";
  append_json_figure(out, s.average);
  out += ", \"maximum\": ";
  append_json_figure(out, s.maximum);
  out += ", \"p50\": ";
  append_json_figure(out, s.p50);
  out += ", \"p95\": ";
  append_json_figure(out, s.p95);
  out += ", \"p99\": ";
  append_json_figure(out, s.p99);
  out += '}';
}

void append_summary_console(std::string& out, const Summary& s) {
  out += "avg ";
  append_fixed(out, s.average, 3);
  out += " ms, p50 ";
  append_fixed(out, s.p50, 3);
  out += ", p95 ";
  append_fixed(out, s.p95, 3);
  out += ", p99 ";
  append_fixed(out, s.p99, 3);
  out += ", max ";
  append_fixed(out, s.maximum, 3);
}

std::string summary_json(const Summary& summary) {
  std::string out;
  append_summary_json(out, summary);
  return out;
}

std::string summary_console(const Summary& summary) {
  std::string out;
  append_summary_console(out, summary);
  return out;
}

FrameStats make_frame_stats() {
  FrameStats stats;
  for (auto* series : {&stats.cpu, &stats.acquire, &stats.present, &stats.allocations, &stats.update_allocations,
                       &stats.render_allocations, &stats.busy_scratch, &stats.span_scratch})
    series->reserve(kSeriesRoom);
  stats.gpu_frames.reserve(kSeriesRoom);
  // Room for 512 frames of 8 passes each, 4096 samples, as all frames share this one list.
  stats.gpu_passes.reserve(kSeriesRoom * kPassRoom);
  stats.pass_names.reserve(kPassRoom);
  stats.report_text.reserve(kReportRoom);
  return stats;
}

void record_frame(FrameStats& stats, double cpu_ms, double acquire_ms, Instant now) {
  stats.cpu.push_back(cpu_ms);
  stats.acquire.push_back(acquire_ms);
  ring_push(stats.history.cpu, cpu_ms);
  // The very first frame adds no interval, so `present` may hold one sample fewer than `cpu`. As
  // clear() keeps last_record, the first frame of a later window does get its interval, measured
  // across the report.
  if (stats.last_record) {
    const double interval = milliseconds_between(*stats.last_record, now);
    stats.present.push_back(interval);
    ring_push(stats.history.interval, interval);
  }
  stats.last_record = now;
}

void record_allocations(FrameStats& stats, uint64_t every_thread, uint64_t update, uint64_t render) {
  stats.allocations.push_back(static_cast<double>(every_thread));
  stats.update_allocations.push_back(static_cast<double>(update));
  stats.render_allocations.push_back(static_cast<double>(render));
}

void count_skip(FrameStats& stats) { ++stats.skipped; }

void add_gpu_frame(FrameStats& stats, const GpuFrameTiming& timing) {
  GpuFrameRecord record;
  record.busy = timing.busy;
  record.span = timing.span;
  // Must be read before the loop appends this frame's samples. An index, unlike a pointer, stays
  // valid when gpu_passes grows.
  record.first_pass = static_cast<uint32_t>(stats.gpu_passes.size());
  record.pass_count = static_cast<uint32_t>(timing.passes.size());
  for (const PassTime& pass : timing.passes) {
    auto known = std::find(stats.pass_names.begin(), stats.pass_names.end(), pass.name);
    // Inserting at the end can move the list, so `known` takes the returned iterator. Existing
    // names keep their positions, which earlier samples refer to.
    if (known == stats.pass_names.end()) known = stats.pass_names.insert(known, pass.name);
    stats.gpu_passes.push_back(
        {static_cast<uint32_t>(known - stats.pass_names.begin()), pass.target, pass.milliseconds});
  }
  stats.gpu_frames.push_back(record);
  ring_push(stats.history.gpu, timing.busy);
}

std::vector<GpuFrameTiming> gpu_frames(const FrameStats& stats) {
  std::vector<GpuFrameTiming> frames;
  for (const GpuFrameRecord& record : stats.gpu_frames) {
    GpuFrameTiming& timing = frames.emplace_back();
    timing.busy = record.busy;
    timing.span = record.span;
    for (uint32_t k = 0; k < record.pass_count; ++k) {
      const PassSample& sample = stats.gpu_passes[record.first_pass + k];
      timing.passes.push_back({stats.pass_names[sample.name], sample.milliseconds, sample.target});
    }
  }
  return frames;
}

size_t gpu_frame_count(const FrameStats& stats) { return stats.gpu_frames.size(); }

void reserve_frames(FrameStats& stats, uint64_t frames) {
  // A request for 1,000,000 frames is cut to 262,144.
  const size_t room = static_cast<size_t>(std::min<uint64_t>(frames, kMaxReservedFrames));
  // reserve takes a total capacity, so the samples already held are added to the room asked for.
  for (auto* series : {&stats.cpu, &stats.acquire, &stats.present, &stats.allocations, &stats.update_allocations,
                       &stats.render_allocations})
    series->reserve(series->size() + room);
  stats.gpu_frames.reserve(stats.gpu_frames.size() + room);
  stats.gpu_passes.reserve(stats.gpu_passes.size() + room * kPassRoom);
}

void gpu_summary(FrameStats& stats, GpuSummary& out) {
  // Empties each series but keeps its key and capacity, so a pass seen in an earlier window needs
  // no new map entry.
  for (auto& [name, series] : stats.pass_table) reset_series(series);
  reset_series(stats.busy_scratch);
  reset_series(stats.span_scratch);

  for (const GpuFrameRecord& frame : stats.gpu_frames) {
    stats.busy_scratch.push_back(frame.busy);
    stats.span_scratch.push_back(frame.span);
    for (uint32_t k = 0; k < frame.pass_count; ++k) {
      const PassSample& pass = stats.gpu_passes[frame.first_pass + k];
      const std::string& name = stats.pass_names[pass.name];
      auto it = stats.pass_table.find(std::string_view(name));
      if (it == stats.pass_table.end()) {
        it = stats.pass_table.emplace(name, std::vector<double>()).first;
        it->second.reserve(kSeriesRoom);
      }
      it->second.push_back(pass.milliseconds);
    }
  }

  out.busy = summarize(stats.busy_scratch);
  out.span = summarize(stats.span_scratch);
  size_t count = 0;
  // The map's order gives the ascending names. Entries of `out` are overwritten from the front, so
  // their strings are reused; names without samples this window are skipped, and the resize below
  // drops entries left over from a longer earlier result.
  for (auto& [name, series] : stats.pass_table) {
    if (series.empty()) continue;
    if (count == out.passes.size()) out.passes.emplace_back();
    out.passes[count].name.assign(name);
    out.passes[count].summary = summarize(series);
    ++count;
  }
  out.passes.resize(count);
}

GpuSummary gpu_summary(FrameStats& stats) {
  GpuSummary out;
  gpu_summary(stats, out);
  return out;
}

void clear(FrameStats& stats) {
  for (auto* series : {&stats.cpu, &stats.acquire, &stats.present, &stats.allocations, &stats.update_allocations,
                       &stats.render_allocations})
    reset_series(*series);
  stats.gpu_frames.clear();
  stats.gpu_passes.clear();
  stats.skipped = 0;
  if (stats.listen) {
    // The new window's maximum starts at the level still in force rather than at 0, so it is not
    // below the latest level even if no further frame is recorded.
    stats.listen->maximum = stats.listen->level;
    stats.listen->onsets = 0;
  }
}

void record_listen(FrameStats& stats, float level, float onset) {
  // The first call creates the record; clear() resets it but does not remove it, so the report
  // goes on showing it.
  FrameStats::Listen& l = stats.listen ? *stats.listen : stats.listen.emplace();
  l.level = level;
  l.maximum = std::max(l.maximum, level);
  if (onset >= 1.0f) ++l.onsets;
}

// Adds to totals the caller holds outside FrameStats, so a report's clear() leaves them alone.
void add_gpu_load(GpuLoad& load, const GpuFrameTiming& timing) {
  load.busy_ms += timing.busy;
  for (const PassTime& pass : timing.passes)
    if (pass.target == PassTarget::Output) load.output_ms += pass.milliseconds;
  ++load.frames;
}

// Leaves the samples in place, so clearing is up to the caller. The returned reference points into
// `stats`, and the next call overwrites its text.
const std::string& build_report(FrameStats& stats) {
  Summary cpu = summarize(stats.cpu);
  Summary acquire = summarize(stats.acquire);
  Summary present = summarize(stats.present);
  Summary allocations = summarize(stats.allocations);
  Summary update_allocations = summarize(stats.update_allocations);
  Summary render_allocations = summarize(stats.render_allocations);
  GpuSummary& gpu = stats.gpu_summary_scratch;
  gpu_summary(stats, gpu);

  std::string& out = stats.report_text;
  out.clear();
  out += "[stats] ";
  out += std::to_string(cpu.count);
  out += " frames | cpu ";
  append_fixed(out, cpu.average, 2);
  out += " ms (p95 ";
  append_fixed(out, cpu.p95, 2);
  out += ") | acquire ";
  append_fixed(out, acquire.average, 2);
  out += " ms";
  // Without GPU frames in the window this part is left out instead of showing zeros; the
  // allocation part below works the same way.
  if (gpu.busy.count != 0) {
    out += " | gpu ";
    append_fixed(out, gpu.busy.average, 2);
    out += " ms (p95 ";
    append_fixed(out, gpu.busy.p95, 2);
    out += ", span ";
    append_fixed(out, gpu.span.average, 2);
    out += ')';
  }
  out += " | present ";
  append_fixed(out, present.average, 2);
  out += " ms (p95 ";
  append_fixed(out, present.p95, 2);
  out += ')';
  if (allocations.count != 0) {
    out += " | allocations ";
    append_fixed(out, allocations.average, 1);
    out += "/frame (main thread: update ";
    append_fixed(out, update_allocations.average, 1);
    out += ", render ";
    append_fixed(out, render_allocations.average, 1);
    out += "; max ";
    append_plain(out, allocations.maximum);
    out += ')';
  }
  if (stats.skipped != 0) {
    out += " | skipped ";
    out += std::to_string(stats.skipped);
  }
  if (stats.render_size) {
    out += " | render ";
    out += std::to_string((*stats.render_size)[0]);
    out += 'x';
    out += std::to_string((*stats.render_size)[1]);
  }
  if (stats.audio_underruns) {
    out += " | audio underruns ";
    out += std::to_string(*stats.audio_underruns);
  }
  if (stats.listen) {
    out += " | listen level ";
    append_fixed(out, stats.listen->level, 2);
    out += " (max ";
    append_fixed(out, stats.listen->maximum, 2);
    out += "), ";
    out += std::to_string(stats.listen->onsets);
    out += stats.listen->onsets == 1 ? " onset" : " onsets";
  }
  if (!gpu.passes.empty()) {
    out += "\n        passes:";
    for (const PassSummary& pass : gpu.passes) {
      out += ' ';
      out += pass.name;
      out += ' ';
      append_fixed(out, pass.summary.average, 2);
    }
  }
  return out;
}

bool report_if_due(FrameStats& stats, Instant now, std::FILE* out) {
  // The first call just starts the window: no time has passed, so it returns false below.
  if (!stats.window_start) stats.window_start = now;
  if (now - *stats.window_start < std::chrono::seconds(1)) return false;
  // The next window starts at `now`, not at the old start plus one second, so a report made at 1.3
  // s puts the next one at 2.3 s or later.
  stats.window_start = now;
  const std::string& text = build_report(stats);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
  // Has to follow build_report, which reads the samples; clear() does not touch report_text.
  clear(stats);
  return true;
}

}  // namespace kestro
