// CPU cost of the frame cycle and of start-up, on the real GPU layer.
//   build/benchmarks --benchmark_filter=Frame
#include <benchmark/benchmark.h>

#include <chrono>

#include "desktop/src/vitrel/config.h"
#include "desktop/src/vitrel/vitrel.h"
#include "runtime/src/headless/capture.h"
#include "runtime/src/runner/host.h"

namespace {

kestro::AppConfig config() {
  kestro::AppConfig c;
  c.title = "Vitrel";
  c.max_scale = 2.0f;
  c.gpu.trusted_shaders = true;
  c.app = vitrel::contract();
  return c;
}

std::unique_ptr<kestro::GpuContext> context(const kestro::AppConfig& c) {
  auto built = kestro::build_gpu_context(c.gpu, std::nullopt);
  if (!built) return nullptr;
  return std::move(built.value());
}

// Update + encode + submit of one frame at 160 x 100. The GPU is drained every
// few frames outside the timed region, as the headless runner bounds
// outstanding frames.
void FrameCpu(benchmark::State& state) {
  kestro::AppConfig c = config();
  auto gpu = context(c);
  if (!gpu) return state.SkipWithError("no GPU");
  kestro::RunOptions options;
  kestro::ViewSize view = kestro::compute_view_size(160, 100, 1, 2.0f, std::nullopt);
  kestro::CaptureTarget target = kestro::make_capture_target(*gpu, 160, 100);
  kestro::OutputProvider provider = target.provider();
  auto host = std::move(
      kestro::build_host(c, kestro::RunSettings{.kind = kestro::RunKind::Capture}, options, *gpu, view).value());
  uint64_t i = 0;
  for (auto _ : state) {
    kestro::host_update(*host, static_cast<double>(i) / 60.0, i == 0 ? 0.0f : 1.0f / 60.0f);
    kestro::host_render(*host, provider);
    ++i;
    if (i % 2 == 0) {
      state.PauseTiming();
      kestro::wait_for_gpu(*gpu);
      state.ResumeTiming();
    }
  }
  kestro::wait_for_gpu(*gpu);
}
BENCHMARK(FrameCpu)->Unit(benchmark::kMicrosecond);

// The same frame with the sculpture's chrome as a headless run declares it
// (fully shown from the third frame), laid out for 1440 x 900 logical units
// but rendered at scale 0.125 (180 x 113 pixels) to keep the GPU out of the
// way; with the main thread's allocations per update and render, which must be
// none in steady state.
void FrameCpuChrome(benchmark::State& state) {
  kestro::RunOptions options;
  options.mode = kestro::CaptureRun{"unused.png", 1.0};
  options.clean = state.range(0) == 0;
  kestro::AppConfig c = vitrel::vitrel_config(options);
  auto gpu = context(c);
  if (!gpu) return state.SkipWithError("no GPU");
  kestro::ViewSize view = kestro::compute_view_size(1440, 900, 0.125f, 2.0f, std::nullopt);
  kestro::CaptureTarget target = kestro::make_capture_target(*gpu, view.pixel_width, view.pixel_height);
  kestro::OutputProvider provider = target.provider();
  auto host = std::move(kestro::build_host(c, kestro::run_settings(options), options, *gpu, view).value());
  uint64_t i = 0, update_allocations = 0, render_allocations = 0, frames = 0;
  auto step = [&] {
    kestro::host_update(*host, static_cast<double>(i) / 60.0, i == 0 ? 0.0f : 1.0f / 60.0f);
    kestro::host_render(*host, provider);
    ++i;
  };
  for (int warm = 0; warm < 10; ++warm) {
    step();
    kestro::wait_for_gpu(*gpu);
  }
  for (auto _ : state) {
    step();
    update_allocations += host->update_allocations;
    render_allocations += host->render_allocations;
    ++frames;
    if (i % 2 == 0) {
      state.PauseTiming();
      kestro::wait_for_gpu(*gpu);
      state.ResumeTiming();
    }
  }
  kestro::wait_for_gpu(*gpu);
  // Update (the app, the overlay's input and the chrome) and render (the
  // uploads, the passes recorded through the GPU layer and the submission).
  state.counters["update_allocs_per_frame"] = static_cast<double>(update_allocations) / static_cast<double>(frames);
  state.counters["render_allocs_per_frame"] = static_cast<double>(render_allocations) / static_cast<double>(frames);
}
BENCHMARK(FrameCpuChrome)->ArgName("chrome")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The floor under FrameCpu: an empty frame on the same GPU layer, one render
// pass begun and ended into the same offscreen target and submitted.
void EmptyDawnFrame(benchmark::State& state) {
  kestro::AppConfig c = config();
  auto gpu = context(c);
  if (!gpu) return state.SkipWithError("no GPU");
  kestro::CaptureTarget target = kestro::make_capture_target(*gpu, 160, 100);
  uint64_t i = 0;
  for (auto _ : state) {
    WGPUCommandEncoderDescriptor encoder_desc{};
    encoder_desc.label = kestro::label("kestro-frame");
    kestro::Owned<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(gpu->device.get(), &encoder_desc));
    WGPURenderPassColorAttachment color{};
    color.view = target.view.get();
    color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    color.loadOp = WGPULoadOp_Clear;
    color.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor pass_desc{};
    pass_desc.colorAttachmentCount = 1;
    pass_desc.colorAttachments = &color;
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_desc);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
    kestro::Owned<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(gpu->queue.get(), 1, &raw);
    if (++i % 2 == 0) {
      state.PauseTiming();
      kestro::wait_for_gpu(*gpu);
      state.ResumeTiming();
    }
  }
  kestro::wait_for_gpu(*gpu);
}
BENCHMARK(EmptyDawnFrame)->Unit(benchmark::kMicrosecond);

// From nothing to the first submitted frame: GPU context, shaders and
// pipelines, targets, one update and one render.
void FrameStartup(benchmark::State& state) {
  kestro::AppConfig c = config();
  kestro::RunOptions options;
  for (auto _ : state) {
    auto gpu = context(c);
    if (!gpu) return state.SkipWithError("no GPU");
    kestro::ViewSize view = kestro::compute_view_size(160, 100, 1, 2.0f, std::nullopt);
    kestro::CaptureTarget target = kestro::make_capture_target(*gpu, 160, 100);
    kestro::OutputProvider provider = target.provider();
    auto host = std::move(
        kestro::build_host(c, kestro::RunSettings{.kind = kestro::RunKind::Capture}, options, *gpu, view).value());
    kestro::host_update(*host, 0.0, 0.0f);
    kestro::host_render(*host, provider);
    state.PauseTiming();
    kestro::wait_for_gpu(*gpu);
    host.reset();
    gpu.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(FrameStartup)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
