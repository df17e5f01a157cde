// The sculpture's chrome: the CPU side of one overlay frame with it (input,
// hover tween, badge, link row, focus ring, upload; steady state allocates
// nothing), the GPU time of drawing it at 1440x900, and what the frame-time
// graph adds to that pass when it is drawn with the chrome (as `--stats` does).
//   build/benchmarks --benchmark_filter='Chrome' --benchmark_repetitions=10
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "desktop/src/vitrel/config.h"
#include "runtime/src/alloc/alloc.h"
#include "runtime/src/gpu/draw.h"
#include "runtime/src/overlay/overlay.h"
#include "runtime/src/runner/app.h"

namespace {

std::unique_ptr<kestro::GpuContext> context() {
  auto built = kestro::build_gpu_context(kestro::GpuRequirements{}, std::nullopt);
  if (!built) return nullptr;
  return std::move(built.value());
}

// The chrome installed, shown, the pointer over the link and the badge
// focused (so the underline and the ring are drawn too).
struct ChromeRig {
  kestro::OverlayState overlay;
  kestro::InputState input;
  kestro::ViewSize view = kestro::compute_view_size(1440.0f, 900.0f, 1.0f, std::nullopt, std::nullopt);
  double t = 0.0;
  // The frame-time graph, drawn after the chrome when installed, from a
  // history that changes every frame.
  bool graph = false;
  kestro::FrameHistory history;
  uint64_t n = 0;

  void frame() {
    t += 1.0 / 60.0;
    overlay.begin_frame(t, 1.0f / 60.0f, view, false);
    overlay.handle_input(input);
    overlay.draw_chrome();
    if (graph) {
      const double phase = static_cast<double>(++n);
      kestro::ring_push(history.cpu, 6.0 + 4.0 * std::sin(phase * 0.37));
      kestro::ring_push(history.gpu, 9.0 + 3.0 * std::cos(phase * 0.21));
      kestro::ring_push(history.interval, 16.0 + 0.5 * std::sin(phase));
      overlay.draw_frame_graph(history, std::array<uint32_t, 2>{1440, 900});
    }
    overlay.upload();
    input.clear_frame();
  }
};

bool set_up(ChromeRig& rig, const kestro::GpuContext& gpu, benchmark::State& state, bool graph = false) {
  rig.overlay = kestro::make_overlay(gpu, WGPUTextureFormat_RGBA8Unorm);
  if (kestro::Status s = rig.overlay.set_chrome(vitrel::chrome_config(true)); !s) {
    state.SkipWithError(s.error().c_str());
    return false;
  }
  if (graph) {
    if (kestro::Status s = rig.overlay.set_frame_graph(vitrel::chrome_config(true)); !s) {
      state.SkipWithError(s.error().c_str());
      return false;
    }
    rig.graph = true;
    for (size_t i = 0; i < kestro::kHistoryFrames; ++i) rig.frame();
  }
  rig.overlay.set_veil({true, 1.6f, 0.4f}, {220.0f / 255.0f, 221.0f / 255.0f, 224.0f / 255.0f, 1.0f});
  rig.overlay.start_fades(-10.0);
  rig.frame();
  for (const kestro::HitRegion& r : rig.overlay.draw_list.hit_regions) {
    if (r.id == rig.overlay.chrome.installed->badge_id) continue;
    rig.input.pointer_move(0.0, r.rect.x + r.rect.width / 2, r.rect.y + r.rect.height / 2);
  }
  rig.input.key(0.0, kestro::Key::named(kestro::NamedKey::Tab), true, false, "");
  for (int i = 0; i < 60; ++i) rig.frame();
  return true;
}

void ChromeFrame(benchmark::State& state) {
  auto gpu = context();
  if (!gpu) return state.SkipWithError("no GPU");
  ChromeRig rig;
  if (!set_up(rig, *gpu, state)) return;
  uint64_t allocations = 0, frames = 0;
  for (auto _ : state) {
    const kestro::alloc::Mark before = kestro::alloc::mark();
    rig.frame();
    allocations += kestro::alloc::since(before).thread;
    ++frames;
  }
  state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
  state.counters["instances"] = static_cast<double>(rig.overlay.draw_list.instances.size());
}
BENCHMARK(ChromeFrame)->Unit(benchmark::kMicrosecond);

// One pass over a 1440x900 target, cleared, with the overlay drawn in it
// when `draw`; submitted and waited for each iteration.
void time_passes(benchmark::State& state, const kestro::GpuContext& gpu, kestro::OverlayState& overlay, bool draw) {
  kestro::Owned<WGPUTexture> target = kestro::make_texture_2d(
      gpu.device.get(), "chrome-bench", 1440, 900, WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment);
  kestro::Owned<WGPUTextureView> view(wgpuTextureCreateView(target.get(), nullptr));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    kestro::Owned<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(gpu.device.get(), nullptr));
    WGPURenderPassEncoder pass = kestro::begin_cleared_pass(encoder.get(), view.get(), "chrome", {1, 1, 1, 1});
    if (draw) overlay.draw(pass);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
    kestro::Owned<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(gpu.queue.get(), 1, &raw);
    kestro::wait_for_gpu(gpu);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["instances"] = static_cast<double>(overlay.draw_list.instances.size());
}

double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The chrome drawn (1) or not (0) in the pass.
void ChromeGpu(benchmark::State& state) {
  auto gpu = context();
  if (!gpu) return state.SkipWithError("no GPU");
  ChromeRig rig;
  if (!set_up(rig, *gpu, state)) return;
  time_passes(state, *gpu, rig.overlay, state.range(0) == 1);
}
// With repetitions, the least of them is the figure to read on a busy machine.
BENCHMARK(ChromeGpu)
    ->ArgName("chrome")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", least);

// What the frame-time graph adds to the chrome's pass in a window run with
// statistics (where the chrome already pays for the overlay's pass): each
// iteration times one pass with the chrome alone and one with the chrome and
// the graph, in turn first, so that both see the same load. The iteration's
// time is the pass with the graph; `chrome_ms` is the pass without it and
// `graph_ms` the mean difference.
void ChromeGraphGpu(benchmark::State& state) {
  auto gpu = context();
  if (!gpu) return state.SkipWithError("no GPU");
  ChromeRig alone, with_graph;
  if (!set_up(alone, *gpu, state) || !set_up(with_graph, *gpu, state, true)) return;
  kestro::Owned<WGPUTexture> target = kestro::make_texture_2d(
      gpu->device.get(), "chrome-bench", 1440, 900, WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment);
  kestro::Owned<WGPUTextureView> view(wgpuTextureCreateView(target.get(), nullptr));
  auto pass_seconds = [&](kestro::OverlayState& overlay) {
    const auto start = std::chrono::steady_clock::now();
    kestro::Owned<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(gpu->device.get(), nullptr));
    WGPURenderPassEncoder pass = kestro::begin_cleared_pass(encoder.get(), view.get(), "chrome", {1, 1, 1, 1});
    overlay.draw(pass);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
    kestro::Owned<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(gpu->queue.get(), 1, &raw);
    kestro::wait_for_gpu(*gpu);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double chrome_seconds = 0.0, graph_seconds = 0.0;
  uint64_t n = 0;
  for (auto _ : state) {
    double without = 0.0, with = 0.0;
    if (n % 2 == 0) {
      without = pass_seconds(alone.overlay);
      with = pass_seconds(with_graph.overlay);
    } else {
      with = pass_seconds(with_graph.overlay);
      without = pass_seconds(alone.overlay);
    }
    ++n;
    chrome_seconds += without;
    graph_seconds += with - without;
    state.SetIterationTime(with);
  }
  state.counters["chrome_ms"] = 1e3 * chrome_seconds / static_cast<double>(n);
  state.counters["graph_ms"] = 1e3 * graph_seconds / static_cast<double>(n);
  state.counters["graph_instances"] =
      static_cast<double>(with_graph.overlay.draw_list.instances.size() - alone.overlay.draw_list.instances.size());
}
BENCHMARK(ChromeGraphGpu)->UseManualTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", least);

}  // namespace
