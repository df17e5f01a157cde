// The sculpture's chrome: the CPU side of one overlay frame with it (input,
// hover tween, badge, link row, focus ring, upload; steady state allocates
// nothing), and the GPU time of drawing it at 1440x900.
//   build/benchmarks --benchmark_filter='Chrome'
#include <benchmark/benchmark.h>

#include <chrono>

#include "desktop/src/vitrel/config.h"
#include "runtime/src/alloc/alloc.h"
#include "runtime/src/gpu/draw.h"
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
  kestro::Overlay overlay;
  kestro::InputState input;
  kestro::ViewSize view = kestro::compute_view_size(1440.0f, 900.0f, 1.0f, std::nullopt, std::nullopt);
  double t = 0.0;

  void frame() {
    t += 1.0 / 60.0;
    overlay.begin_frame(t, 1.0f / 60.0f, view, false);
    overlay.handle_input(input);
    overlay.draw_chrome();
    overlay.upload();
    input.clear_frame();
  }
};

bool set_up(ChromeRig& rig, const kestro::GpuContext& gpu, benchmark::State& state) {
  rig.overlay = kestro::make_overlay(gpu, WGPUTextureFormat_RGBA8Unorm);
  if (kestro::Status s = rig.overlay.set_chrome(vitrel::chrome_config(true)); !s) {
    state.SkipWithError(s.error().c_str());
    return false;
  }
  rig.overlay.set_veil({true, 1.6f, 0.4f}, {220.0f / 255.0f, 221.0f / 255.0f, 224.0f / 255.0f, 1.0f});
  rig.overlay.start_fades(-10.0);
  rig.frame();
  for (const kestro::HitRegion& r : rig.overlay.hit_regions) {
    if (r.id == rig.overlay.chrome->badge_id) continue;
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
  state.counters["instances"] = static_cast<double>(rig.overlay.instances.size());
}
BENCHMARK(ChromeFrame)->Unit(benchmark::kMicrosecond);

// One pass over a 1440x900 target, cleared, with (1) or without (0) the
// chrome drawn in it; submitted and waited for each iteration.
void ChromeGpu(benchmark::State& state) {
  const bool draw = state.range(0) == 1;
  auto gpu = context();
  if (!gpu) return state.SkipWithError("no GPU");
  ChromeRig rig;
  if (!set_up(rig, *gpu, state)) return;
  kestro::Owned<WGPUTexture> target = kestro::make_texture_2d(
      gpu->device.get(), "chrome-bench", 1440, 900, WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment);
  kestro::Owned<WGPUTextureView> view(wgpuTextureCreateView(target.get(), nullptr));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    kestro::Owned<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(gpu->device.get(), nullptr));
    WGPURenderPassEncoder pass = kestro::begin_cleared_pass(encoder.get(), view.get(), "chrome", {1, 1, 1, 1});
    if (draw) rig.overlay.draw(pass);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
    kestro::Owned<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(gpu->queue.get(), 1, &raw);
    kestro::wait_for_gpu(*gpu);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["instances"] = static_cast<double>(rig.overlay.instances.size());
}
BENCHMARK(ChromeGpu)->ArgName("chrome")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
