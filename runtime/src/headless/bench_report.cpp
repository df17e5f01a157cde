/*
 * Reduces one run's frame statistics to summaries and rates, then renders them as console lines
 * and as a JSON object. report_bench drives the sequence: bench_figures reduces the statistics,
 * the timestamp flag is copied in, the console text is printed and flushed, and the file is
 * written last when a path is given. Both texts are built from the same BenchFigures, so they
 * can't disagree about a run. The reduction changes the caller's FrameStats, sorting its series or
 * clearing it.
 */
#include "runtime/src/headless/bench_report.h"

#include <cmath>

#include "runtime/src/base/file_write.h"
#include "runtime/src/format/escape.h"
#include "runtime/src/format/format.h"

namespace kestro {
namespace {

void append_count(std::string& out, uint64_t value) { out += std::to_string(value); }

// A number in plain form, or null when it is not finite (JSON has no
// infinity or NaN).
void append_json_plain(std::string& out, float value) {
  if (std::isfinite(value)) {
    append_plain(out, value);
  } else {
    out += "null";
  }
}

// Ends with a comma, so another member has to follow in the object; bench_json_text closes the run
// of summaries with the throughput. The key is written as it is, without escaping, so it must be a
// plain literal.
void append_json_field(std::string& out, const char* key, const Summary& summary) {
  out += "  \"";
  out += key;
  out += "\": ";
  append_summary_json(out, summary);
  out += ",\n";
}

}  // namespace

BenchFigures bench_figures(FrameStats& stats, uint32_t measured_frames, double elapsed_ms) {
  BenchFigures f;
  // Without a measured frame nothing counts: GPU timings of warm-up frames
  // collected after the loop are not measurements.
  if (measured_frames == 0) clear(stats);
  f.cpu = summarize(stats.cpu);
  f.allocations = summarize(stats.allocations);
  f.update_allocations = summarize(stats.update_allocations);
  f.render_allocations = summarize(stats.render_allocations);
  gpu_summary(stats, f.gpu);
  // 40 ms over 4 frames gives 10 ms a frame and 100 frames a second. With 0 frames and 12.5 ms the
  // floating-point division gives infinity and 0 instead of trapping; the console prints that as
  // inf, the JSON as null.
  const double m = static_cast<double>(measured_frames);
  f.ms_per_frame = elapsed_ms / m;
  f.frames_per_second = m * 1000.0 / elapsed_ms;
  f.measured_frames = measured_frames;
  return f;
}

std::string bench_console_text(const BenchFigures& f, uint32_t measured_frames, uint32_t warmup_frames) {
  std::string out;
  out += "[bench] ";
  append_count(out, measured_frames);
  out += " frames measured after ";
  append_count(out, warmup_frames);
  out += " warm-up frames\n";

  out += "[bench] cpu (update + encode + submit): ";
  append_summary_console(out, f.cpu);
  out += '\n';

  // The order of these tests picks the reason shown. With no measured frame the GPU count is zero
  // as well, so that case has to come first, and a missing adapter feature has to be named before
  // the passes are blamed.
  if (f.measured_frames == 0) {
    out += "[bench] gpu: no frames measured\n";
  } else if (!f.timestamp_queries) {
    out += "[bench] gpu: no timestamps (the adapter lacks TIMESTAMP_QUERY)\n";
  } else if (f.gpu.busy.count == 0) {
    out += "[bench] gpu: no timestamps (no pass asked for one)\n";
  } else {
    out += "[bench] gpu busy (union of timed passes): ";
    append_summary_console(out, f.gpu.busy);
    out += "\n[bench] gpu span (first pass start to last pass end): ";
    append_summary_console(out, f.gpu.span);
    out += '\n';
    for (const PassSummary& pass : f.gpu.passes) {
      out += "[bench]   ";
      out += pass.name;
      out += ": ";
      append_summary_console(out, pass.summary);
      out += '\n';
    }
  }

  // A run that recorded no allocation counts leaves this line out, while the JSON still carries
  // the three summaries as zeros.
  if (f.allocations.count != 0) {
    out += "[bench] allocations: ";
    append_fixed(out, f.allocations.average, 1);
    out += " per frame, at most ";
    append_plain(out, f.allocations.maximum);
    out += " (every thread); on the main thread in update ";
    append_fixed(out, f.update_allocations.average, 1);
    out += " (at most ";
    append_plain(out, f.update_allocations.maximum);
    out += "), in render ";
    append_fixed(out, f.render_allocations.average, 1);
    out += " (at most ";
    append_plain(out, f.render_allocations.maximum);
    out += ")\n";
  }

  out += "[bench] throughput: ";
  append_fixed(out, f.ms_per_frame, 3);
  out += " ms a frame (";
  append_fixed(out, f.frames_per_second, 0);
  out += " frames a second, 2 frames in flight)\n";
  return out;
}

void append_json_name(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    // Both characters get the same prefix, so a"b becomes a\"b. The bytes of a multi-byte UTF-8
    // character are all 0x80 or above, so they never match and pass through unchanged.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

std::string bench_json_text(const BenchFigures& f, const BenchRunFacts& facts) {
  std::string out = "{\n  \"frames\": ";
  append_count(out, facts.measured_frames);
  out += ",\n  \"width\": ";
  append_json_plain(out, facts.logical_width);
  out += ",\n  \"height\": ";
  append_json_plain(out, facts.logical_height);
  out += ",\n  \"scale\": ";
  append_json_plain(out, facts.pixel_density);
  out += ",\n";
  append_json_field(out, "cpu", f.cpu);
  append_json_field(out, "gpu", f.gpu.busy);
  append_json_field(out, "span", f.gpu.span);
  append_json_field(out, "allocations", f.allocations);
  append_json_field(out, "update_allocations", f.update_allocations);
  append_json_field(out, "render_allocations", f.render_allocations);
  out += "  \"throughput\": ";
  // JSON has no infinity or NaN (no measured frame, or no elapsed time).
  if (std::isfinite(f.ms_per_frame)) {
    append_fixed(out, f.ms_per_frame, 4);
  } else {
    out += "null";
  }
  out += ",\n  \"passes\": {";
  // The comma goes before each pass but the first, which leaves no trailing comma. With no passes
  // the object is just its two braces on separate lines.
  bool first = true;
  for (const PassSummary& pass : f.gpu.passes) {
    if (!first) out += ',';
    first = false;
    out += "\n    ";
    append_json_name(out, pass.name);
    out += ": ";
    append_summary_json(out, pass.summary);
  }
  out += "\n  }\n}\n";
  return out;
}

Status write_whole_file(const std::string& path, std::string_view text) { return write_file_atomically(path, text); }

Status report_bench(FrameStats& stats, const BenchRunFacts& facts, const std::optional<std::string>& json_path,
                    std::FILE* out, std::FILE* err) {
  BenchFigures figures = bench_figures(stats, facts.measured_frames, facts.elapsed_ms);
  // bench_figures doesn't know about the adapter and leaves this flag at its default of true, so
  // it has to be set before the console text is built.
  figures.timestamp_queries = facts.timestamp_queries;
  std::string console = bench_console_text(figures, facts.measured_frames, facts.warmup_frames);
  std::fwrite(console.data(), 1, console.size(), out);
  // Flushed before the file is attempted, so the figures are already out when saving fails.
  flush_output(out);
  if (!json_path) return ok_status();
  Status written = write_whole_file(*json_path, bench_json_text(figures, facts));
  if (!written) {
    // The error text contains the path; escaping keeps a line feed in a file name from splitting
    // the message over two lines.
    std::fprintf(err, "[kestro] the bench report didn't save: %s\n", escaped(written.error()).c_str());
    std::fflush(err);
  }
  return written;
}

}  // namespace kestro
