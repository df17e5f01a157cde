// A recording against a capture of the same frames: the sculpture rendered by
// the headless frame loop, once saving the last frame as a PNG and once
// encoding every frame into an .mp4 (or .webm), alternately on one host.
//   build/benchmarks --benchmark_filter=RecordAgainstCapture
// The counters give both runs' seconds and their ratio, recording / capture.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "desktop/src/vitrel/config.h"
#include "runtime/src/base/test_files.h"
#include "runtime/src/headless/capture.h"
#include "runtime/src/headless/headless.h"
#include "runtime/src/headless/record.h"
#include "runtime/src/images/encode.h"
#include "runtime/src/runner/host.h"

namespace {

// One second of animation at kFps; capture and recording share these numbers, so their times
// compare run for run.
constexpr uint32_t kFrames = 30;
constexpr double kFps = 30.0;

// The hooks that run_frame_loop drives, for both kinds of run: a null recorder makes it a plain
// capture, a set one also encodes each frame. It holds references and a raw pointer, so host,
// target and recorder must outlive the loop.
struct BenchRun {
  kestro::GpuContext& gpu;
  kestro::AppHost& host;
  kestro::OutputProvider& provider;
  const kestro::CaptureTarget& target;
  kestro::Recorder* recorder = nullptr;
  uint64_t first = 0;  // the clock goes on from run to run

  void boundary() {}
  kestro::UpdateOutcome update(uint64_t i, double, float dt) {
    // Offsetting by `first` keeps the host's clock moving forward over runs: with first = 30, i =
    // 0 gives frame 30. The sculpture's update takes no step when its clock runs backwards.
    return kestro::host_update(host, kestro::headless_time(first + i, kFps), dt);
  }
  void step(uint64_t) { kestro::host_step_frame(host); }
  bool render(uint64_t i) {
    const bool output = kestro::host_render(host, provider);
    // Comes after host_render, so that the target already holds frame i when it is handed to the
    // recorder.
    if (recorder) kestro::record_frame(*recorder, gpu, target, i);
    return output;
  }
  void record(uint64_t, kestro::Instant) {}
  void wait() {
    // Only a capture waits for the GPU here; a recording leaves pacing to its recorder and waits
    // once after the loop.
    if (!recorder) kestro::wait_for_gpu(gpu);
  }
  void progress(uint64_t) {}
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void RecordAgainstCapture(benchmark::State& state) {
  const float width = static_cast<float>(state.range(0));
  const float height = static_cast<float>(state.range(1));
  const char* extension = state.range(2) == 0 ? ".mp4" : ".webm";
  kestro::RunOptions options;
  // The options only shape the config and the host; the pictures go to the temporary directory.
  options.mode = kestro::CaptureRun{"unused.png", 1.0};
  kestro::AppConfig config = vitrel::vitrel_config(options);
  auto built = kestro::build_gpu_context(config.gpu, std::nullopt);
  if (!built) return state.SkipWithError("no GPU");
  kestro::GpuContext& gpu = *built.value();
  kestro::ViewSize view = kestro::compute_view_size(width, height, 1.0f, config.max_scale, std::nullopt);
  kestro::CaptureTarget target = kestro::make_capture_target(gpu, view.pixel_width, view.pixel_height);
  kestro::OutputProvider provider = target.provider();
  auto host = std::move(kestro::build_host(config, kestro::run_settings(options), options, gpu, view).value());
  kestro::testing::TempDir dir;
  const kestro::FramePlan plan{kFrames, false, 0, kFps};
  uint64_t first = 0;

  auto capture = [&] {
    BenchRun run{gpu, *host, provider, target, nullptr, first};
    kestro::run_frame_loop(plan, run);
    kestro::wait_for_gpu(gpu);
    auto picture = kestro::read_back(gpu, target);
    if (!picture || !kestro::write_picture(dir.file("c.png"), target.width, target.height, picture.value()))
      state.SkipWithError("the capture didn't save");
    first += kFrames;
  };
  // A new recorder for each call, so starting, finishing and committing the file count in the
  // recording's time.
  auto record = [&] {
    auto recorder = kestro::start_recorder(gpu, target, dir.file(std::string("r") + extension), kFps, 0.0);
    if (!recorder) return state.SkipWithError(recorder.error().c_str());
    BenchRun run{gpu, *host, provider, target, recorder.value().get(), first};
    kestro::run_frame_loop(plan, run);
    kestro::wait_for_gpu(gpu);
    // Commit runs only if finishing succeeded, as || stops at the first failure.
    if (!kestro::finish_recorder(*recorder.value(), gpu, target) || !kestro::commit_recorder(*recorder.value()))
      state.SkipWithError("the recording didn't save");
    first += kFrames;
  };

  // This also moves `first` to 30, so the first timed capture covers frames 30 to 59 and the first
  // recording 60 to 89.
  capture();  // shaders and caches warm
  double capture_s = 0.0, record_s = 0.0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    capture();
    capture_s += seconds_since(start);
    start = std::chrono::steady_clock::now();
    record();
    const double r = seconds_since(start);
    record_s += r;
    // The benchmark's own time is the recording alone; the capture shows only in the counters.
    state.SetIterationTime(r);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["capture_s"] = capture_s / n;
  state.counters["record_s"] = record_s / n;
  // A ratio of sums, not a mean of ratios: captures of 1 and 2 s against recordings of 3 and 3 s
  // give 2, not 2.25.
  state.counters["ratio"] = record_s / capture_s;
  state.counters["frames"] = kFrames;
}
BENCHMARK(RecordAgainstCapture)
    ->ArgNames({"w", "h", "webm"})
    ->Args({480, 300, 0})
    ->Args({480, 300, 1})
    ->Args({1440, 900, 0})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kSecond);

}  // namespace
