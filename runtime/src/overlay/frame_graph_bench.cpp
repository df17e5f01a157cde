// The frame-time graph: the CPU side of an overlay frame that draws it from a
// full history that changes every frame (the plot's columns every frame, the
// texts when a figure changes, and their upload; none of it allocates, the
// GPU layer's part included), and the GPU time of drawing it into a 1440x900
// target against an empty pass.
//   build/benchmarks --benchmark_filter='Graph' --benchmark_repetitions=10
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "runtime/src/alloc/alloc.h"
#include "runtime/src/gpu/draw.h"
#include "runtime/src/overlay/overlay.h"
#include "runtime/src/view/view_size.h"

namespace kestro {
namespace {

std::unique_ptr<GpuContext> context() {
  auto built = build_gpu_context(GpuRequirements{}, std::nullopt);
  if (!built) return nullptr;
  return std::move(built.value());
}

// The graph installed, with 240 frames of history that change every frame as
// a window's do.
struct GraphRig {
  OverlayState overlay;
  FrameHistory history;
  ViewSize view = compute_view_size(1440.0f, 900.0f, 1.0f, std::nullopt, std::nullopt);
  double t = 0.0;
  uint64_t n = 0;

  void feed() {
    ++n;
    const double phase = static_cast<double>(n);
    ring_push(history.cpu, 6.0 + 4.0 * std::sin(phase * 0.37));
    ring_push(history.gpu, 9.0 + 3.0 * std::cos(phase * 0.21));
    ring_push(history.interval, 16.0 + 0.5 * std::sin(phase));
  }
  void frame() {
    t += 1.0 / 60.0;
    feed();
    overlay.begin_frame(t, 1.0f / 60.0f, view, false);
    overlay.draw_frame_graph(history, std::array<uint32_t, 2>{720, 450});
    overlay.upload();
  }
};

bool set_up(GraphRig& rig, const GpuContext& gpu, benchmark::State& state) {
  rig.overlay = make_overlay(gpu, WGPUTextureFormat_RGBA8Unorm);
  if (Status s = rig.overlay.set_frame_graph(ChromeConfig{}); !s) {
    state.SkipWithError(s.error().c_str());
    return false;
  }
  for (size_t i = 0; i < kHistoryFrames + 60; ++i) rig.frame();
  return true;
}

void GraphFrame(benchmark::State& state) {
  auto gpu = context();
  if (!gpu) return state.SkipWithError("no GPU");
  GraphRig rig;
  if (!set_up(rig, *gpu, state)) return;
  // Each frame is submitted, as a window's is, so that the GPU layer reclaims
  // its upload space; the allocations counted are the graph's draw and upload.
  uint64_t allocations = 0, frames = 0;
  for (auto _ : state) {
    const alloc::Mark before = alloc::mark();
    rig.frame();
    allocations += alloc::since(before).thread;
    ++frames;
    Owned<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(gpu->device.get(), nullptr));
    Owned<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(gpu->queue.get(), 1, &raw);
    poll_device(*gpu);
  }
  state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
  state.counters["instances"] = static_cast<double>(rig.overlay.draw_list.instances.size());
}
BENCHMARK(GraphFrame)->Unit(benchmark::kMicrosecond);

// One pass over a 1440x900 target, cleared, with (1) or without (0) the graph
// drawn in it; submitted and waited for each iteration.
void GraphGpu(benchmark::State& state) {
  const bool draw = state.range(0) == 1;
  auto gpu = context();
  if (!gpu) return state.SkipWithError("no GPU");
  GraphRig rig;
  if (!set_up(rig, *gpu, state)) return;
  Owned<WGPUTexture> target = make_texture_2d(gpu->device.get(), "graph-bench", 1440, 900, WGPUTextureFormat_RGBA8Unorm,
                                              WGPUTextureUsage_RenderAttachment);
  Owned<WGPUTextureView> view(wgpuTextureCreateView(target.get(), nullptr));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Owned<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(gpu->device.get(), nullptr));
    WGPURenderPassEncoder pass = begin_cleared_pass(encoder.get(), view.get(), "chrome", {1, 1, 1, 1});
    if (draw) rig.overlay.draw(pass);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
    Owned<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(gpu->queue.get(), 1, &raw);
    wait_for_gpu(*gpu);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["instances"] = static_cast<double>(rig.overlay.draw_list.instances.size());
}
// With repetitions, the least of them is the figure to read on a busy machine.
BENCHMARK(GraphGpu)
    ->ArgName("graph")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

}  // namespace
}  // namespace kestro
