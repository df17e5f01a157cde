// Cost of recording frame samples and of the once-a-second report.
//   build/benchmarks --benchmark_filter=Stats
#include <benchmark/benchmark.h>

#include <cstdio>

#include "runtime/src/alloc/alloc.h"
#include "runtime/src/stats/stats.h"

namespace {

using kestro::FrameStats;
using kestro::Instant;

kestro::GpuFrameTiming sample_timing() {
  return kestro::GpuFrameTiming{{{"scene", 2.9}, {"temporal", 0.27}, {"final", 0.21}}, 3.38, 3.5};
}

// One frame's samples, as the window runner and the timer record them.
void StatsRecordFrame(benchmark::State& state) {
  FrameStats stats = kestro::make_frame_stats();
  const kestro::GpuFrameTiming timing = sample_timing();
  Instant t{};
  size_t frames = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    t += std::chrono::milliseconds(16);
    kestro::alloc::Mark before = kestro::alloc::mark();
    kestro::record_frame(stats, 1.5, 8.0, t);
    kestro::add_gpu_frame(stats, timing);
    allocations += kestro::alloc::since(before).thread;
    if (++frames == kestro::kSeriesRoom) {  // a report window's worth
      state.PauseTiming();
      kestro::clear(stats);
      frames = 0;
      state.ResumeTiming();
    }
  }
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(StatsRecordFrame);

// The report over a full window of 512 frames: summaries, GPU summary, text.
void StatsReport(benchmark::State& state) {
  FrameStats stats = kestro::make_frame_stats();
  const kestro::GpuFrameTiming timing = sample_timing();
  for (auto _ : state) {
    state.PauseTiming();
    kestro::clear(stats);
    Instant t{};
    for (size_t i = 0; i < kestro::kSeriesRoom; ++i) {
      t += std::chrono::milliseconds(16);
      kestro::record_frame(stats, 1.0 + static_cast<double>(i % 17) * 0.1, 8.0, t);
      kestro::add_gpu_frame(stats, timing);
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(kestro::build_report(stats).size());
  }
}
BENCHMARK(StatsReport);

}  // namespace
