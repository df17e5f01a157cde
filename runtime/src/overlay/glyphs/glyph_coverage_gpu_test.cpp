// The glyph coverage WGSL on the real GPU layer: it compiles after the two
// buffer declarations it relies on, and rendered over a small target it agrees
// with the CPU transcription to within 8-bit rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/src/gpu/draw.h"
#include "runtime/src/gpu/gpu_testing.h"
#include "runtime/src/overlay/glyphs/glyph_coverage_cpu.h"
#include "runtime/src/overlay/glyphs/glyphs.h"

// The shader text is a byte array with a separate length. Both tests build their std::string from
// pointer and size, so a terminating zero is not relied on.
extern const unsigned char embedded_glyph_coverage_wgsl[];
extern const std::size_t embedded_glyph_coverage_wgsl_size;

namespace kestro {
namespace {

using testing::validation_errors;

// `bytes` is a byte count, not an element count, so callers multiply by the element size. The
// contents are uploaded at creation, which means the vectors behind `data` must be complete by
// then.
Owned<WGPUBuffer> storage_buffer(const GpuContext& gpu, const void* data, size_t bytes) {
  return make_buffer(gpu.device.get(), "glyph-test", WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst, bytes,
                     {static_cast<const uint8_t*>(data), bytes});
}

// Nine significant digits are enough to bring a float back unchanged, so the shader computes with
// the same constants as the CPU side. A whole number gets ".0" to stay a floating-point literal in
// WGSL: 1 becomes "1.0", while 1/20 is already "0.0500000007".
std::string literal(float v) {
  char text[48];
  std::snprintf(text, sizeof text, "%.9g", v);
  std::string s = text;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// A ring of two contours of cubic arcs (outer counter-clockwise, inner
// clockwise) beside a triangle, in units of 1000 per em.
OutlineBuilder test_outline() {
  OutlineBuilder b;
  b.scale = 1.0f / 1000.0f;
  const float k = 0.5522847f, cx = 420, cy = 460;
  // The sign of r mirrors only x, because the heights use a = |r|. With -200 the contour starts on
  // the left at (220, 460), passes over the top to the right and returns below, so its winding
  // cancels the outer one's and leaves a hole.
  for (float r : {360.0f, -200.0f}) {
    const float a = std::fabs(r);
    b.move_to(cx + r, cy);
    b.cubic_to(cx + r, cy + k * a, cx + k * r, cy + a, cx, cy + a);
    b.cubic_to(cx - k * r, cy + a, cx - r, cy + k * a, cx - r, cy);
    b.cubic_to(cx - r, cy - k * a, cx - k * r, cy - a, cx, cy - a);
    b.cubic_to(cx + k * r, cy - a, cx + r, cy - k * a, cx + r, cy);
  }
  b.move_to(700, 80);
  b.line_to(980, 120);
  b.line_to(820, 640);
  // The triangle has only two explicit sides; closing supplies the third, back to (700, 80).
  b.close();
  return b;
}

TEST(GlyphCoverageGpu, MatchesTheCpuTranscription) {
  auto built = build_gpu_context(GpuRequirements{}, std::nullopt);
  ASSERT_TRUE(built) << built.error();
  const GpuContext& gpu = *built.value();

  GlyphStore store;
  build_glyph(store, test_outline());  // something before the glyph under test
  // This copy's location lies past the first copy's band block, and its lists hold curve indices
  // past the first copy's texels.
  const GlyphRecord g = build_glyph(store, test_outline());
  ASSERT_TRUE(g.has_outline);

  constexpr uint32_t kSize = 24;
  const float e = 1.0f / 20.0f;  // 20 pixels per em
  // 24 pixels of 1/20 em span 1.2 em, so the target shows x from -0.13 to 1.07 and y from 1.07
  // down to -0.13. The outline lies within 0.06 to 0.98 and 0.08 to 0.82, which leaves a margin of
  // empty pixels on each side.
  const float origin_x = -0.13f, origin_y = 1.07f;
  // Vertex indices 0, 1 and 2 give p = (0,0), (2,0) and (0,2), hence clip positions (-1,-1),
  // (3,-1) and (-1,3): one triangle that covers the whole target. `render` is linear in the pixel
  // position, so fwidth yields about (e, e), the pixel size the CPU loop passes.
  const std::string wgsl =
      "@group(0) @binding(1) var<storage, read> bands: array<u32>;\n"
      "@group(0) @binding(2) var<storage, read> curves: array<vec4f>;\n" +
      std::string(reinterpret_cast<const char*>(embedded_glyph_coverage_wgsl), embedded_glyph_coverage_wgsl_size) +
      "\n@vertex fn vertexMain(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {\n"
      "  let p = vec2f(f32((i << 1u) & 2u), f32(i & 2u));\n"
      "  return vec4f(p * 2.0 - 1.0, 0.0, 1.0);\n"
      "}\n"
      "@fragment fn fragmentMain(@builtin(position) position: vec4f) -> @location(0) vec4f {\n"
      "  let render = vec2f(" +
      literal(origin_x) + " + position.x * " + literal(e) + ", " + literal(origin_y) + " - position.y * " + literal(e) +
      ");\n"
      "  let c = glyph_coverage(render, fwidth(render), vec4f(" +
      literal(g.band_transform[0]) + ", " + literal(g.band_transform[1]) + ", " + literal(g.band_transform[2]) + ", " +
      literal(g.band_transform[3]) + "), " + std::to_string(g.location) + "u, vec2u(" +
      std::to_string(g.last_vertical) + "u, " + std::to_string(g.last_horizontal) +
      "u));\n"
      "  return vec4f(c, c, c, 1.0);\n"
      "}\n";

  const testing::Target target = testing::make_target(gpu, "glyph-test-target", kSize, kSize);
  // Four bytes per u32 band word and sixteen per curve texel, matching the strides of array<u32>
  // and array<vec4f> in the shader.
  Owned<WGPUBuffer> bands = storage_buffer(gpu, store.bands.data(), store.bands.size() * 4);
  Owned<WGPUBuffer> curves = storage_buffer(gpu, store.curves.data(), store.curves.size() * 16);

  const std::string errors = validation_errors(gpu, [&] {
    Owned<WGPUShaderModule> module = make_shader_module(gpu.device.get(), wgsl, "glyph-test");
    FullscreenPipeline desc;
    desc.label = "glyph-test";
    desc.module = module.get();
    desc.format = target.format;
    Owned<WGPURenderPipeline> pipeline = make_fullscreen_pipeline(gpu.device.get(), desc);
    // The layout comes from the pipeline itself, so the entries below have to use the binding
    // numbers declared in the WGSL text, 1 for bands and 2 for curves.
    Owned<WGPUBindGroupLayout> layout(wgpuRenderPipelineGetBindGroupLayout(pipeline.get(), 0));
    WGPUBindGroupEntry entries[2] = {};
    entries[0].binding = 1;
    entries[0].buffer = bands.get();
    entries[0].size = WGPU_WHOLE_SIZE;
    entries[1].binding = 2;
    entries[1].buffer = curves.get();
    entries[1].size = WGPU_WHOLE_SIZE;
    WGPUBindGroupDescriptor bd{};
    bd.layout = layout.get();
    bd.entryCount = 2;
    bd.entries = entries;
    Owned<WGPUBindGroup> group(wgpuDeviceCreateBindGroup(gpu.device.get(), &bd));
    Owned<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(gpu.device.get(), nullptr));
    WGPURenderPassEncoder pass = begin_cleared_pass(encoder.get(), target.view.get(), "glyph-test", {0, 0, 0, 1});
    draw_fullscreen(pass, pipeline.get(), group.get());
    // The pass has to end before its encoder can be finished. It is a raw handle, unlike the Owned
    // objects around it, so it is released by hand.
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
    Owned<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(gpu.queue.get(), 1, &raw);
  });
  // Stops here on a validation message, before it could show up as a puzzling pixel difference.
  ASSERT_EQ(errors, "");

  auto pixels = testing::read_back(gpu, target);
  ASSERT_TRUE(pixels) << pixels.error();
  int largest = 0, partial = 0;
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      // The same point the fragment shader sees: its position input is the pixel centre, x + 0.5.
      // Rows run downwards while em y runs upwards, hence the subtraction.
      const Vec2 render{origin_x + (x + 0.5f) * e, origin_y - (y + 0.5f) * e};
      const float cpu = coverage_cpu::glyph_coverage(render, {e, e}, g.band_transform, g.location,
                                                     {g.last_vertical, g.last_horizontal}, store.bands, store.curves);
      const int expected = static_cast<int>(std::lround(cpu * 255.0f));
      // Pixels are four bytes each in tightly packed rows. The shader writes c to red, green and
      // blue alike, so the first byte is the coverage whether the format stores red or blue first.
      const int got = pixels.value()[(y * kSize + x) * 4];
      largest = std::max(largest, std::abs(got - expected));
      partial += expected > 0 && expected < 255 ? 1 : 0;
      // One step of tolerance absorbs differences in rounding: a coverage of 0.5 is 127.5 before
      // rounding and may end as 127 or 128.
      EXPECT_LE(std::abs(got - expected), 1) << "pixel " << x << "," << y << " cpu " << cpu;
    }
  }
  RecordProperty("largest_difference", largest);
  EXPECT_GT(partial, 20);  // the comparison covers anti-aliased edges, not only 0 and 1
}

// The shader's root code for every sign pattern of a curve's three
// coordinates, evaluated by the WGSL itself, against the table of which roots
// cross the ray (bit 0 the first, bit 8 the second) and the C++ copy. Each
// pattern twice: with magnitudes, and as signed zeros (-0.0 counts as negative).
TEST(GlyphCoverageGpu, RootCodesMeetEverySignPattern) {
  auto built = build_gpu_context(GpuRequirements{}, std::nullopt);
  ASSERT_TRUE(built) << built.error();
  const GpuContext& gpu = *built.value();

  // shift = sign(a) + 2 sign(b) + 4 sign(c), sign 1 for negative.
  const uint32_t expected[8] = {0x000, 0x100, 0x101, 0x100, 0x001, 0x101, 0x001, 0x000};
  std::vector<float> inputs;  // a, b, c, unused per case
  for (int zero = 0; zero < 2; ++zero) {
    for (int shift = 0; shift < 8; ++shift) {
      // Negating 0.0f sets only the sign bit, so the second round feeds the same eight sign
      // patterns with no magnitude behind them. A comparison such as a < 0 would miss these.
      const float a = zero ? 0.0f : 1.5f, b = zero ? 0.0f : 0.25f, c = zero ? 0.0f : 3.0f;
      inputs.insert(inputs.end(), {(shift & 1) ? -a : a, (shift & 2) ? -b : b, (shift & 4) ? -c : c, 0.0f});
    }
  }
  const size_t count = inputs.size() / 4;
  // The embedded text refers to bands and curves, so they are declared here too, but the dispatch
  // supplies only bindings 3 and 4. The new bindings must keep clear of 1 and 2.
  const std::string wgsl =
      "@group(0) @binding(1) var<storage, read> bands: array<u32>;\n"
      "@group(0) @binding(2) var<storage, read> curves: array<vec4f>;\n" +
      std::string(reinterpret_cast<const char*>(embedded_glyph_coverage_wgsl), embedded_glyph_coverage_wgsl_size) +
      "\n@group(0) @binding(3) var<storage, read> inputs: array<vec4f>;\n"
      "@group(0) @binding(4) var<storage, read_write> codes: array<u32>;\n"
      "@compute @workgroup_size(1) fn computeMain(@builtin(global_invocation_id) id: vec3u) {\n"
      "  let v = inputs[id.x];\n"
      "  codes[id.x] = root_code(v.x, v.y, v.z);\n"
      "}\n";
  Owned<WGPUBuffer> input = testing::storage_buffer(gpu, inputs.size() * 4, inputs.data());
  Owned<WGPUBuffer> codes = testing::storage_buffer(gpu, count * 4);
  std::vector<uint8_t> bytes;
  const std::string errors = validation_errors(gpu, [&] {
    // With a workgroup size of 1, `count` workgroups give one invocation per case, and id.x runs
    // from 0 to 15.
    testing::dispatch_compute(gpu, wgsl, {buffer_entry(3, input.get()), buffer_entry(4, codes.get())},
                              static_cast<uint32_t>(count));
    bytes = testing::read_buffer(gpu, codes.get(), count * 4);
  });
  ASSERT_EQ(errors, "");
  // Guards the memcpy below, which copies bytes.size() bytes into room for exactly `count` words.
  ASSERT_EQ(bytes.size(), count * 4);
  std::vector<uint32_t> gpu_codes(count);
  std::memcpy(gpu_codes.data(), bytes.data(), bytes.size());
  for (size_t i = 0; i < count; ++i) {
    const float* v = &inputs[i * 4];
    SCOPED_TRACE(::testing::Message() << "signs of " << v[0] << ", " << v[1] << ", " << v[2]);
    EXPECT_EQ(gpu_codes[i], expected[i % 8]);
    // Traced for shift 1, where only a is negative: 0x2E74 >> 1 is 0x173A, and masking with 0x0101
    // leaves 0x100, so only the second root counts.
    EXPECT_EQ(coverage_cpu::root_code(v[0], v[1], v[2]), expected[i % 8]);
  }
}

}  // namespace
}  // namespace kestro
