#include "runtime/src/headless/headless.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/src/format/format.h"
#include "runtime/src/headless/bench_report.h"
#include "runtime/src/headless/capture.h"
#include "runtime/src/headless/compare.h"
#include "runtime/src/headless/png.h"
#include "runtime/src/headless/progress.h"
#include "runtime/src/runner/host.h"

namespace kestro {

double headless_time(uint64_t i, double fps) { return static_cast<double>(i) / fps; }

float headless_step(uint64_t i, double fps) { return i == 0 ? 0.0f : static_cast<float>(1.0 / fps); }

uint64_t capture_frame_count(double at, double fps) {
  double product = at * fps;
  uint64_t n = 0;
  if (product > 0.0) {  // negative and NaN give 0
    double rounded = std::round(product);
    n = rounded >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(rounded);
  }
  return std::max<uint64_t>(1, n);
}

namespace {

// The run itself; returns the exit status once every GPU object is released.
int headless_run(const AppConfig& config, const RunOptions& options) {
  const CaptureRun* capture = capture_run(options);
  const BenchRun* bench = bench_run(options);
  const char* run_label = capture ? "capture" : "bench";

  // Set-up.
  auto built = build_gpu_context(config.gpu, std::nullopt);
  if (!built) {
    std::fprintf(stderr, "[kestro] no GPU: %s\n", built.error().c_str());
    return 1;
  }
  GpuContext& gpu = *built.value();
  ViewSize view =
      compute_view_size(options.width, options.height, options.scale, config.max_scale, config.text_unit_rule);
  CaptureTarget target = make_capture_target(gpu, view.pixel_width, view.pixel_height);
  OutputProvider provider = target.provider();
  std::unique_ptr<AppHost> host = build_host(config, options, gpu, view, true);
  // The bench's clock starts here and again at the warm-up boundary.
  Instant start = Clock::now();

  const uint64_t frames =
      capture ? capture_frame_count(capture->at, options.fps) : static_cast<uint64_t>(bench->frames) + options.warmup;
  {
    std::string line = "[kestro] ";
    line += run_label;
    line += ' ';
    append_plain(line, view.logical_width);
    line += 'x';
    append_plain(line, view.logical_height);
    line += " at ";
    append_plain(line, view.render_scale);
    line += "x (" + std::to_string(view.pixel_width) + "x" + std::to_string(view.pixel_height) + "), ";
    line += std::to_string(frames) + " frames at ";
    append_plain(line, options.fps);
    line += " fps on " + gpu.adapter_name + " (" + backend_name(gpu.details.backend) + "), " +
            format_name(target.format) + "\n";
    std::fputs(line.c_str(), stderr);
  }

  ScriptedInput script{options.move, options.orbit, options.pointer, find_flag(process_args(), "--press")};
  // Only a bench has a warm-up boundary and records frames.
  const bool measured = bench != nullptr;
  const uint64_t warmup = options.warmup;

  // The frame loop: at most two rendered frames are left outstanding.
  ProgressLine progress = start_progress(stderr, frames, std::chrono::steady_clock::now());
  uint64_t outstanding = 0;
  for (uint64_t i = 0; i < frames; ++i) {
    if (measured && i == warmup) {
      wait_for_gpu(gpu);
      if (host->stats) clear(*host->stats);
      start = Clock::now();
    }
    const Instant frame_start = Clock::now();
    const double t = headless_time(i, options.fps);
    const float dt = headless_step(i, options.fps);
    apply_scripted_input(host->input, script, i, frames, t, view.logical_width, view.logical_height);
    UpdateOutcome outcome = host_update(*host, t, dt);
    if (outcome == UpdateOutcome::Quit) break;
    if (outcome == UpdateOutcome::Skip && i + 1 != frames) continue;
    if (host_render(*host, provider)) {
      ++outstanding;
      if (measured && i >= warmup && host->stats) {
        const Instant now = Clock::now();
        host_record_frame(*host, milliseconds_between(frame_start, now), 0.0, now);
      }
    }
    if (outstanding >= 3) {
      wait_for_gpu(gpu);
      outstanding = 2;
    }
    update_progress(progress, i + 1, std::chrono::steady_clock::now());
  }
  wait_for_gpu(gpu);
  const Instant end = Clock::now();
  end_progress(progress);
  if (host->timer) timer_flush(host->timer.get(), gpu, host->stats ? &*host->stats : nullptr);

  if (!capture) {
    BenchRunFacts facts{bench->frames,       options.warmup,    view.logical_width,
                        view.logical_height, view.render_scale, milliseconds_between(start, end)};
    report_bench(*host->stats, facts, options.json);
    return 0;
  }

  auto picture = read_back(gpu, target);
  if (!picture) {
    std::fprintf(stderr, "[kestro] the capture didn't save: %s\n", picture.error().c_str());
    return 1;
  }
  if (auto written = write_png(capture->path, target.width, target.height, picture.value()); !written) {
    std::fprintf(stderr, "[kestro] the capture didn't save: %s\n", written.error().c_str());
    return 1;
  }
  std::printf("[capture] %s\n", capture->path.c_str());
  std::fflush(stdout);
  if (options.compare) {
    return compare_capture(capture->path, *options.compare, target.width, target.height, picture.value(),
                           options.tolerance);
  }
  return 0;
}

}  // namespace

void run_headless(const AppConfig& config, const RunOptions& options) {
  int status = headless_run(config, options);
  std::fflush(stdout);
  std::exit(status);
}

}  // namespace kestro
