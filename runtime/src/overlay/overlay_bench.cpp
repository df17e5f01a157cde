// The overlay's text costs: building glyphs from the embedded typeface, the
// CPU side of a frame of cached text (with its heap allocations, which must be
// none), and the GPU cost of glyph coverage over a full page.
//   build/benchmarks --benchmark_filter='GlyphBuildFont|OverlayTextFrame|TextPage'
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "runtime/src/alloc/alloc.h"
#include "runtime/src/gpu/draw.h"
#include "runtime/src/overlay/overlay.h"
#include "runtime/src/view/view_size.h"

namespace kestro {
namespace {

// A view of w x h pixels at density 1.
ViewSize view_of(uint32_t w, uint32_t h) {
  return compute_view_size(static_cast<float>(w), static_cast<float>(h), 1.0f, std::nullopt, std::nullopt);
}

std::unique_ptr<GpuContext> context() {
  auto built = build_gpu_context(GpuRequirements{}, std::nullopt);
  if (!built) return nullptr;
  return std::move(built.value());
}

const char kProse[] =
    "Thick clear acrylic around swirling pigment: four forms that morph, four palettes, drag, flick, tap, "
    "wheel and keys. Light from the softboxes bends through the jacket and pools on the glossy floor below. ";

// Outline walk plus curves and bands, per glyph, over the printable ASCII set.
void GlyphBuildFont(benchmark::State& state) {
  Result<Font> font = load_font(embedded_font(), 400.0f);
  if (!font) return state.SkipWithError(font.error().c_str());
  std::vector<uint16_t> ids;
  for (char32_t c = 0x21; c < 0x7F; ++c) ids.push_back(font_glyph(font.value(), c));
  size_t built = 0;
  for (auto _ : state) {
    GlyphStore store;
    for (uint16_t id : ids) {
      OutlineBuilder outline;
      if (font_outline(font.value(), id, outline)) benchmark::DoNotOptimize(build_glyph(store, outline));
    }
    built += ids.size();
  }
  // items_per_second, inverted, is the time per glyph.
  state.SetItemsProcessed(static_cast<int64_t>(built));
}
BENCHMARK(GlyphBuildFont)->Unit(benchmark::kMicrosecond);

// One frame's CPU work for 2,000 glyphs of already laid-out, already built
// text: begin the frame, look the blocks up, push the quads, upload (nothing
// changed, so nothing is written). Steady state allocates nothing.
void OverlayTextFrame(benchmark::State& state) {
  auto gpu = context();
  if (!gpu) return state.SkipWithError("no GPU");
  OverlayState overlay = make_overlay(*gpu, WGPUTextureFormat_RGBA8Unorm);
  auto font = overlay.load_font(embedded_font(), 400.0f);
  if (!font) return state.SkipWithError(font.error().c_str());
  const std::string line(kProse, 100);  // 100 characters, about 84 glyphs with outlines
  const TextStyle style{font.value(), -0.2f, 22.0f, 14.0f, false};
  const ViewSize view = view_of(1440, 900);
  auto draw = [&] {
    overlay.begin_frame(0.0, 0.0f, view, false);
    for (int row = 0; overlay.draw_list.instances.size() < 2000; ++row) {
      const uint32_t block = overlay.layout(TextSpec{line, {}, std::nullopt, std::nullopt}, style);
      overlay.text(block, 24.0f, 24.0f + 22.0f * static_cast<float>(row), {0.1f, 0.1f, 0.1f, 0.78f});
    }
    overlay.draw_list.instances.resize(2000);
    overlay.draw_list.batches.back().end = 2000;
    overlay.upload();
  };
  draw();  // builds the glyphs and grows the buffers
  draw();
  uint64_t allocations = 0, frames = 0;
  for (auto _ : state) {
    const alloc::Mark before = alloc::mark();
    draw();
    allocations += alloc::since(before).thread;
    ++frames;
  }
  state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
  state.counters["glyphs"] = static_cast<double>(overlay.draw_list.instances.size());
}
BENCHMARK(OverlayTextFrame)->Unit(benchmark::kMicrosecond);

// The GPU time of a 1440x900 page of 14 px text (about 45 lines of 200
// characters), against the same quads drawn as plain rectangles: the cost of
// glyph coverage. Each iteration submits one pass and waits for the GPU.
void TextPage(benchmark::State& state) {
  const bool glyphs = state.range(0) == 1;
  auto gpu = context();
  if (!gpu) return state.SkipWithError("no GPU");
  const uint32_t w = 1440, h = 900;
  Owned<WGPUTexture> target = make_texture_2d(gpu->device.get(), "text-page", w, h, WGPUTextureFormat_RGBA8Unorm,
                                              WGPUTextureUsage_RenderAttachment);
  Owned<WGPUTextureView> view(wgpuTextureCreateView(target.get(), nullptr));
  OverlayState overlay = make_overlay(*gpu, WGPUTextureFormat_RGBA8Unorm);
  auto font = overlay.load_font(embedded_font(), 400.0f);
  if (!font) return state.SkipWithError(font.error().c_str());
  std::string line;
  while (line.size() < 200) line += kProse;
  line.resize(200);
  overlay.begin_frame(0.0, 0.0f, view_of(w, h), false);
  const uint32_t block =
      overlay.layout(TextSpec{line, {}, std::nullopt, std::nullopt}, TextStyle{font.value(), 0.0f, 20.0f, 14.0f});
  for (int row = 0; row < 44; ++row) overlay.text(block, 8.0f, 8.0f + 20.0f * static_cast<float>(row), {0, 0, 0, 1});
  if (!glyphs) {
    for (Instance& q : overlay.draw_list.instances) q.data[0] = KIND_RECT;
  }
  overlay.upload();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Owned<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(gpu->device.get(), nullptr));
    WGPURenderPassEncoder pass = begin_cleared_pass(encoder.get(), view.get(), "text-page", {1, 1, 1, 1});
    overlay.draw(pass);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
    Owned<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(gpu->queue.get(), 1, &raw);
    wait_for_gpu(*gpu);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["quads"] = static_cast<double>(overlay.draw_list.instances.size());
}
BENCHMARK(TextPage)->ArgName("glyphs")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestro
