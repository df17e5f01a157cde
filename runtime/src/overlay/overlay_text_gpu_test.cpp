// Text through the real overlay renderer: the embedded typeface laid out at
// several pixel sizes, drawn white on black and read back, compared pixel for
// pixel with the coverage computed on the CPU from the same glyph data, and
// measured against the exact area each pixel covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "runtime/src/gpu/draw.h"
#include "runtime/src/gpu/gpu_testing.h"
#include "runtime/src/overlay/glyphs/glyph_coverage_cpu.h"
#include "runtime/src/overlay/overlay.h"
#include "runtime/src/overlay/overlay_testing.h"
#include "runtime/src/view/view_size.h"

namespace kestro {
namespace {

struct TextCase {
  float size;  // pixels per em at scale 1
  const char* text;
  uint32_t width;
  uint32_t height;
};

// Glyphs with straight stems, bowls, counters, diagonals and tight joins.
const TextCase kCases[] = {
    {9.0f, "Rag&@ VITREL ex", 96, 14},
    {14.0f, "Rag&@ Sky", 104, 20},
    {32.0f, "Rag&@", 120, 40},
    {100.0f, "g@", 170, 124},
};

class OverlayTextGpuTest : public testing::GpuSuite<::testing::TestWithParam<TextCase>> {
 protected:
};

// The pixel's em position and size inside a glyph quad, as the vertex stage
// interpolates `uv` and the fragment stage takes fwidth of it.
struct PixelUv {
  Vec2 render;
  Vec2 ems_per_pixel;
};
PixelUv pixel_uv(const Instance& q, float cx, float cy) {
  const float tx = (cx - q.rect[0]) / q.rect[2];
  const float ty = (cy - q.rect[1]) / q.rect[3];
  return {{q.uv[0] + (q.uv[2] - q.uv[0]) * tx, q.uv[1] + (q.uv[3] - q.uv[1]) * ty},
          {std::fabs(q.uv[2] - q.uv[0]) / q.rect[2], std::fabs(q.uv[3] - q.uv[1]) / q.rect[3]}};
}

TEST_P(OverlayTextGpuTest, CoverageMatchesTheCpuWithinOneStep) {
  const TextCase& c = GetParam();
  const testing::Target t = testing::make_target(*gpu_, "text-test-target", c.width, c.height);

  OverlayState overlay = make_overlay(*gpu_, t.format);
  auto font = overlay.load_font(embedded_font(), 400.0f);
  ASSERT_TRUE(font) << font.error();
  const ViewSize view =
      compute_view_size(static_cast<float>(c.width), static_cast<float>(c.height), 1.0f, std::nullopt, std::nullopt);
  overlay.begin_frame(0.0, 0.0f, view, false);
  const uint32_t block = overlay.layout(TextSpec{c.text, {}, std::nullopt, std::nullopt},
                                        TextStyle{font.value(), 0.0f, c.size * 1.25f, c.size, false});
  overlay.text(block, 2.0f, 0.0f, {1.0f, 1.0f, 1.0f, 1.0f});
  ASSERT_FALSE(overlay.draw_list.instances.empty());

  auto pixels = testing::draw_and_read_back(*gpu_, overlay, t, {0.0, 0.0, 0.0, 1.0}, "text-test");
  ASSERT_TRUE(pixels) << pixels.error();
  const std::vector<uint8_t>& rgba = pixels.value();

  // The expected picture: each quad blended over the last in push order, white
  // source-over on black, stored in 8 bits after every draw as the target is.
  std::vector<float> expected(static_cast<size_t>(t.width) * t.height, 0.0f);
  std::vector<float> exact(expected.size(), 0.0f);  // area coverage, same blending, unquantised
  const auto& bands = overlay.typeset.glyphs.bands;
  const auto& curves = overlay.typeset.glyphs.curves;
  const TextBlock& laid = overlay.typeset.blocks[block];
  size_t quad = 0;
  for (const PlacedGlyph& g : laid.glyphs) {
    const GlyphRecord& record = overlay.glyph(g.font, g.glyph);
    if (!record.has_outline) continue;
    const Instance& q = overlay.draw_list.instances[quad++];
    OutlineBuilder outline;
    ASSERT_TRUE(font_outline(overlay.typeset.fonts[g.font], g.glyph, outline));
    const auto reference_curves = coverage_cpu::outline_curves(outline.contours);
    for (uint32_t y = 0; y < t.height; ++y) {
      for (uint32_t x = 0; x < t.width; ++x) {
        const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
        if (cx < q.rect[0] || cx >= q.rect[0] + q.rect[2] || cy < q.rect[1] || cy >= q.rect[1] + q.rect[3]) continue;
        const PixelUv p = pixel_uv(q, cx, cy);
        const float coverage =
            coverage_cpu::glyph_coverage(p.render, p.ems_per_pixel, record.band_transform, record.location,
                                         {record.last_vertical, record.last_horizontal}, bands, curves);
        float& e = expected[static_cast<size_t>(y) * t.width + x];
        e = std::round(std::clamp(coverage + e * (1.0f - coverage), 0.0f, 1.0f) * 255.0f) / 255.0f;
        const auto area =
            static_cast<float>(coverage_cpu::reference_coverage(reference_curves, p.render, p.ems_per_pixel, 16));
        float& a = exact[static_cast<size_t>(y) * t.width + x];
        a = area + a * (1.0f - area);
      }
    }
  }
  ASSERT_EQ(quad, overlay.draw_list.instances.size());

  int off = 0;
  double sum = 0.0, largest = 0.0;
  size_t inked = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const float got = static_cast<float>(rgba[i * 4]);
    const float want = expected[i] * 255.0f;
    if (std::fabs(got - want) > 1.0f && off++ < 8) {
      ADD_FAILURE() << "size " << c.size << " pixel (" << i % t.width << ", " << i / t.width << "): got " << got
                    << ", want " << want;
    }
    if (exact[i] > 0.0f || got > 0.0f) {
      const double d = std::fabs(got / 255.0 - exact[i]);
      sum += d;
      largest = std::max(largest, d);
      ++inked;
    }
  }
  EXPECT_EQ(off, 0);
  ASSERT_GT(inked, 0u);
  // Each ray is exact along its own axis; corners, thin stems and tight joins
  // fall short of the true area, more so at small sizes where most touched
  // pixels are edge pixels.
  const double mean = sum / static_cast<double>(inked);
  std::printf("[coverage] size %g: %zu pixels touched, mean |gpu - area| %.4f, largest %.3f\n", c.size, inked, mean,
              largest);
  EXPECT_LT(mean, c.size < 20.0f ? 0.08 : 0.03);
  EXPECT_LT(largest, 0.6);
}

INSTANTIATE_TEST_SUITE_P(Sizes, OverlayTextGpuTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                           return "Px" + std::to_string(static_cast<int>(info.param.size));
                         });

}  // namespace
}  // namespace kestro
