#include "runtime/src/overlay/glyphs/glyphs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "runtime/src/overlay/glyphs/glyph_coverage_cpu.h"

namespace kestro {
namespace {

using Texel = std::array<float, 4>;

// Outlines in font units of 4 per em, so every coordinate is exact in em.
OutlineBuilder polygon(const std::vector<std::vector<Vec2>>& contours, float scale = 0.25f) {
  OutlineBuilder b;
  b.scale = scale;
  for (const std::vector<Vec2>& c : contours) {
    b.move_to(c[0].x, c[0].y);
    for (size_t i = 1; i < c.size(); ++i) b.line_to(c[i].x, c[i].y);
  }
  b.close();
  return b;
}

// A ring: an outer circle drawn counter-clockwise and an inner one clockwise,
// each of four cubic arcs, in units of 1000 per em.
OutlineBuilder ring(float cx, float cy, float outer, float inner) {
  OutlineBuilder b;
  b.scale = 1.0f / 1000.0f;
  const float k = 0.5522847f;
  for (float r : {outer, -inner}) {  // a negative radius walks the circle the other way
    b.move_to(cx + r, cy);
    b.cubic_to(cx + r, cy + k * std::fabs(r), cx + k * r, cy + std::fabs(r), cx, cy + std::fabs(r));
    b.cubic_to(cx - k * r, cy + std::fabs(r), cx - r, cy + k * std::fabs(r), cx - r, cy);
    b.cubic_to(cx - r, cy - k * std::fabs(r), cx - k * r, cy - std::fabs(r), cx, cy - std::fabs(r));
    b.cubic_to(cx + k * r, cy - std::fabs(r), cx + r, cy - k * std::fabs(r), cx + r, cy);
    b.close();
  }
  return b;
}

TEST(Glyphs, SquareLayout) {
  GlyphStore store;
  const GlyphRecord g = build_glyph(store, polygon({{{0, 0}, {4, 0}, {4, 4}, {0, 4}}}));
  ASSERT_TRUE(g.has_outline);
  // One contour of four lines: five texels, the last holding only the end.
  const std::vector<Texel> curves = {{0, 0, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 0, 0}, {0, 0, 0, 0}};
  EXPECT_EQ(store.curves, curves);
  // One horizontal band with the two vertical sides (right, far x 1, first),
  // one vertical band with the top (far y 1) and the bottom; the horizontal
  // sides are flat for the horizontal band and the vertical ones for the
  // vertical band.
  EXPECT_EQ(store.bands, (std::vector<uint32_t>{2, 4, 2, 6, 1, 3, 2, 0}));
  EXPECT_EQ(g.location, 0u);
  EXPECT_EQ(g.last_vertical, 0u);
  EXPECT_EQ(g.last_horizontal, 0u);
  EXPECT_EQ(g.min, (Vec2{0, 0}));
  EXPECT_EQ(g.max, (Vec2{1, 1}));
  EXPECT_EQ(g.band_transform, (std::array<float, 4>{1, 1, 0, 0}));
}

TEST(Glyphs, UnclosedLastContourIsClosed) {
  OutlineBuilder open;
  open.scale = 0.25f;
  open.move_to(0, 0);
  open.line_to(4, 0);
  open.line_to(4, 4);
  GlyphStore a, b;
  build_glyph(a, open);
  build_glyph(b, polygon({{{0, 0}, {4, 0}, {4, 4}}}));
  EXPECT_EQ(a.curves, b.curves);
  EXPECT_EQ(a.bands, b.bands);
}

TEST(Glyphs, WithoutOutline) {
  struct Case {
    std::string name;
    OutlineBuilder outline;
  };
  OutlineBuilder lone;
  lone.move_to(1, 1);
  lone.close();
  OutlineBuilder two_points;  // not made by the builder's commands, but dropped all the same
  two_points.contours = {{{0, 0}, {1, 1}}};
  const std::vector<Case> cases = {
      {"no contours", OutlineBuilder{}},
      {"a lone point", lone},
      {"fewer than three points", two_points},
      {"zero width", polygon({{{1, 0}, {1, 4}}})},
      {"zero height", polygon({{{0, 2}, {4, 2}, {2, 2}}})},
      {"a single point repeated", polygon({{{1, 1}, {1, 1}, {1, 1}}})},
  };
  for (const Case& c : cases) {
    GlyphStore store;
    store.bands = {7, 7};
    store.curves = {{1, 2, 3, 4}};
    const GlyphRecord g = build_glyph(store, c.outline);
    EXPECT_FALSE(g.has_outline) << c.name;
    EXPECT_EQ(store.bands.size(), 2u) << c.name;
    EXPECT_EQ(store.curves.size(), 1u) << c.name;
  }
}

TEST(Glyphs, ShortContoursAreDropped) {
  // A lone move-to before and after a triangle adds nothing.
  OutlineBuilder b;
  b.scale = 0.25f;
  b.move_to(3, 3);
  b.move_to(0, 0);
  b.line_to(4, 0);
  b.line_to(0, 4);
  b.move_to(8, 8);
  b.close();
  GlyphStore with, without;
  const GlyphRecord g = build_glyph(with, b);
  build_glyph(without, polygon({{{0, 0}, {4, 0}, {0, 4}}}));
  ASSERT_TRUE(g.has_outline);
  EXPECT_EQ(g.max, (Vec2{1, 1}));
  EXPECT_EQ(with.curves, without.curves);
  EXPECT_EQ(with.bands, without.bands);
}

// The curve texels listed by one band: [count, offset] at `header`.
std::vector<uint32_t> band_list(const GlyphStore& store, uint32_t location, uint32_t header) {
  const uint32_t count = store.bands[location + 2 * header];
  const uint32_t offset = store.bands[location + 2 * header + 1];
  return std::vector<uint32_t>(store.bands.begin() + location + offset,
                               store.bands.begin() + location + offset + count);
}

TEST(Glyphs, SecondGlyphIsAppendedWithAbsoluteCurveIndices) {
  const OutlineBuilder first = polygon({{{0, 0}, {4, 0}, {0, 4}}});
  const OutlineBuilder second = ring(500, 400, 450, 250);
  GlyphStore alone, both;
  const GlyphRecord r = build_glyph(alone, second);
  build_glyph(both, first);
  const uint32_t L = static_cast<uint32_t>(both.bands.size());
  const uint32_t C = static_cast<uint32_t>(both.curves.size());
  const GlyphRecord g = build_glyph(both, second);
  ASSERT_TRUE(g.has_outline);
  EXPECT_EQ(g.location, L);
  EXPECT_EQ(r.location, 0u);
  EXPECT_GT(g.last_horizontal, 0u);
  EXPECT_GT(g.last_vertical, 0u);
  // Curves appended unchanged; headers unchanged (offsets relative to the
  // block); list entries moved by the curves already stored.
  ASSERT_EQ(both.curves.size(), C + alone.curves.size());
  EXPECT_TRUE(std::equal(alone.curves.begin(), alone.curves.end(), both.curves.begin() + C));
  const uint32_t headers = 2 * (g.last_horizontal + 1 + g.last_vertical + 1);
  ASSERT_EQ(both.bands.size(), L + alone.bands.size());
  for (uint32_t i = 0; i < alone.bands.size(); ++i) {
    EXPECT_EQ(both.bands[L + i], alone.bands[i] + (i < headers ? 0 : C)) << i;
  }
  EXPECT_EQ(alone.bands[1], headers);  // the first list follows the headers
}

TEST(Glyphs, BandsListTheCurvesCrossingThemSortedByFarExtent) {
  GlyphStore store;
  build_glyph(store, polygon({{{0, 0}, {4, 0}, {0, 4}}}));  // something before it
  const uint32_t C = static_cast<uint32_t>(store.curves.size());
  const OutlineBuilder outline = ring(520, 380, 430, 260);
  const GlyphRecord g = build_glyph(store, outline);
  ASSERT_TRUE(g.has_outline);
  // The texels that start a curve: all of the glyph's but each contour's last.
  std::vector<uint32_t> curves;
  uint32_t t = C;
  for (const Contour& c : outline.contours) {
    for (size_t j = 0; j + 1 < c.size(); j += 2) curves.push_back(t++);
    ++t;
  }
  ASSERT_EQ(t, store.curves.size());
  const uint32_t H = g.last_horizontal + 1, V = g.last_vertical + 1;
  EXPECT_GT(H, 1u);
  EXPECT_GT(V, 1u);
  const double eps = 1.0 / 1024.0, margin = 1e-5;
  for (int dir = 0; dir < 2; ++dir) {  // 0: horizontal bands (split along y), 1: vertical
    const uint32_t n = dir == 0 ? H : V;
    const double lo = dir == 0 ? g.min.y : g.min.x, hi = dir == 0 ? g.max.y : g.max.x;
    for (uint32_t b = 0; b < n; ++b) {
      SCOPED_TRACE(testing::Message() << (dir == 0 ? "horizontal" : "vertical") << " band " << b);
      const std::vector<uint32_t> list = band_list(store, g.location, dir == 0 ? b : H + b);
      const std::set<uint32_t> listed(list.begin(), list.end());
      EXPECT_EQ(listed.size(), list.size());
      const double a = lo + (hi - lo) * b / n - eps, z = lo + (hi - lo) * (b + 1) / n + eps;
      float previous_far = INFINITY;
      for (uint32_t curve : list) {
        const Texel& c = store.curves[curve];
        const Texel& e = store.curves[curve + 1];
        const float along[3] = {dir == 0 ? c[0] : c[1], dir == 0 ? c[2] : c[3], dir == 0 ? e[0] : e[1]};
        const float far = *std::max_element(along, along + 3);
        EXPECT_LE(far, previous_far) << "sorted by far extent, descending";
        previous_far = far;
      }
      // Every curve crossing the band well inside its edges is listed, every
      // curve clear of it is not (curves within rounding of an edge are left out).
      for (uint32_t curve : curves) {
        const Texel& c = store.curves[curve];
        const Texel& e = store.curves[curve + 1];
        const float across[3] = {dir == 0 ? c[1] : c[0], dir == 0 ? c[3] : c[2], dir == 0 ? e[1] : e[0]};
        const double cmin = *std::min_element(across, across + 3), cmax = *std::max_element(across, across + 3);
        const bool flat = across[0] == across[1] && across[1] == across[2];
        if (!flat && cmax > a + margin && cmin < z - margin) {
          EXPECT_EQ(listed.count(curve), 1u) << curve;
        }
        if (flat || cmax < a - margin || cmin > z + margin) {
          EXPECT_EQ(listed.count(curve), 0u) << curve;
        }
      }
    }
  }
}

TEST(Glyphs, HorizontalSegmentsOnlyInVerticalBands) {
  // A wide, flat-topped shape: its top and bottom are horizontal segments.
  GlyphStore store;
  const GlyphRecord g = build_glyph(store, polygon({{{0, 0}, {16, 0}, {16, 1}, {8, 3}, {0, 1}}}));
  ASSERT_TRUE(g.has_outline);
  const uint32_t H = g.last_horizontal + 1, V = g.last_vertical + 1;
  const uint32_t bottom = 0;  // texel of the segment (0,0) -> (4,0)
  for (uint32_t b = 0; b < H; ++b) {
    const std::vector<uint32_t> list = band_list(store, g.location, b);
    EXPECT_EQ(std::count(list.begin(), list.end(), bottom), 0) << "horizontal band " << b;
  }
  for (uint32_t b = 0; b < V; ++b) {
    const std::vector<uint32_t> list = band_list(store, g.location, H + b);
    EXPECT_EQ(std::count(list.begin(), list.end(), bottom), 1) << "vertical band " << b;
  }
}

TEST(Glyphs, InstanceGeometry) {
  GlyphRecord g;
  g.has_outline = true;
  g.min = {0.125f, -0.25f};
  g.max = {0.625f, 0.75f};
  g.band_transform = {8.0f, 4.0f, -1.0f, 1.0f};
  g.last_vertical = 3;
  g.last_horizontal = 3;
  g.location = 1234;
  const float kCap = 1.0f / 0.001f;
  struct Case {
    float scale, size, gx, gy, ox, oy;
    float rect[4];
    float uv[4];
  };
  const std::vector<Case> cases = {
      // x = (10.25 + 3) * 2 = 26.5, not snapped; baseline 20.25 * 2 = 40.5 -> 41; e = 1/32.
      {2, 16, 10.25f, 20.0f, 3, 0.25f, {29.5f, 16, 18, 34}, {0.09375f, 0.78125f, 0.65625f, -0.28125f}},
      // Scale 1: baseline 10.5 -> 11; e = 1/16.
      {1, 16, 0.5f, 10.0f, 0, 0.5f, {1.5f, -2, 10, 18}, {0.0625f, 0.8125f, 0.6875f, -0.3125f}},
      // Halves away from zero below zero too: -2.5 -> -3.
      {1, 16, 0, -2.0f, 0, -0.5f, {1, -16, 10, 18}, {0.0625f, 0.8125f, 0.6875f, -0.3125f}},
      // Just below a half: 2.49 -> 2.
      {1, 16, 0, 2.49f, 0, 0, {1, -11, 10, 18}, {0.0625f, 0.8125f, 0.6875f, -0.3125f}},
      // A vanishing size: ems per pixel capped at 1000.
      {1, 0, 0, 0, 0, 0, {-1, -1, 2, 2}, {0.125f - kCap, 0.75f + kCap, 0.625f + kCap, -0.25f - kCap}},
  };
  const Color color{0.1f, 0.2f, 0.3f, 0.4f};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " y " << c.gy + c.oy);
    const Instance in = glyph_instance(g, c.scale, c.size, c.gx, c.gy, c.ox, c.oy, color);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(in.rect[i], c.rect[i]) << "rect " << i;
      EXPECT_EQ(in.uv[i], c.uv[i]) << "uv " << i;
      EXPECT_EQ(in.bands[i], g.band_transform[i]);
      EXPECT_EQ(in.shape[i], 0.0f);
    }
    EXPECT_EQ(in.data[0], KIND_GLYPH);
    EXPECT_EQ(in.data[1], 1234u);
    EXPECT_EQ(in.data[2], 3u);
    EXPECT_EQ(in.data[3], 3u);
    EXPECT_EQ(in.color[0], 0.1f);
    EXPECT_EQ(in.color[3], 0.4f);
  }
}

// Coverage of the CPU transcription over a grid of pixels around the glyph,
// against the supersampled area.
struct CoverageStats {
  double max_error = 0.0;
  double max_error_off_corners = 0.0;  // pixels more than 1.5 px from every corner
  double mean_error = 0.0;
  int pixels = 0;
  int inside_wrong = 0;   // reference 1, coverage below 0.999
  int outside_wrong = 0;  // reference 0, coverage above rounding
};

CoverageStats compare_coverage(const OutlineBuilder& outline, const std::vector<Vec2>& corners, float ems_per_pixel,
                               float offset_x, float offset_y) {
  GlyphStore store;
  build_glyph(store, polygon({{{0, 0}, {4, 0}, {0, 4}}}));  // not at location 0
  const GlyphRecord g = build_glyph(store, outline);
  CoverageStats stats;
  if (!g.has_outline) return stats;
  const std::vector<coverage_cpu::QuadCurve> curves = coverage_cpu::outline_curves(outline.contours);
  const float e = ems_per_pixel;
  const int nx = static_cast<int>(std::ceil((g.max.x - g.min.x) / e)) + 4;
  const int ny = static_cast<int>(std::ceil((g.max.y - g.min.y) / e)) + 4;
  double total = 0.0;
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      const Vec2 render{g.min.x + (i - 2 + offset_x) * e, g.max.y - (j - 2 + offset_y) * e};
      const float cov = coverage_cpu::glyph_coverage(render, {e, e}, g.band_transform, g.location,
                                                     {g.last_vertical, g.last_horizontal}, store.bands, store.curves);
      const double ref = coverage_cpu::reference_coverage(curves, render, {e, e});
      const double error = std::fabs(cov - ref);
      stats.max_error = std::max(stats.max_error, error);
      const bool near_corner = std::any_of(
          corners.begin(), corners.end(), [&](Vec2 c) { return std::hypot(c.x - render.x, c.y - render.y) < 1.5 * e; });
      if (!near_corner) stats.max_error_off_corners = std::max(stats.max_error_off_corners, error);
      total += error;
      ++stats.pixels;
      if (ref == 1.0 && cov < 0.999f) ++stats.inside_wrong;
      if (ref == 0.0 && cov > 1e-6f) ++stats.outside_wrong;
    }
  }
  stats.mean_error = total / stats.pixels;
  return stats;
}

TEST(GlyphCoverage, MatchesTheCoveredArea) {
  // Coverage is anti-aliased along each ray and the two rays are blended, so
  // it is exact on axis-aligned edges (the 32 x 32 reference is within about
  // 1/64 there), close on slanted and curved edges, and coarse at corners: a
  // pixel centred on a square's corner gets 0.5 for an area of 0.25, a sharp
  // corner more. The ring's worst pixels sit exactly on a curve's horizontal or
  // vertical tangent. Measured: square 0.011 off corners, 0.25 at corners;
  // triangle 0.10 / 0.35; ring 0.25 (0.12 away from exact tangents); mean
  // error per grid at most 0.012.
  struct Case {
    std::string name;
    OutlineBuilder outline;
    std::vector<Vec2> corners;  // em
    double max_error;
    double max_error_off_corners;
    double mean_error;
  };
  const std::vector<Case> cases = {
      {"square",
       polygon({{{0.8f, 0.4f}, {2.8f, 0.4f}, {2.8f, 3.2f}, {0.8f, 3.2f}}}),
       {{0.2f, 0.1f}, {0.7f, 0.1f}, {0.7f, 0.8f}, {0.2f, 0.8f}},
       0.26,
       0.02,
       0.01},
      {"triangle",
       polygon({{{0.4f, 0.4f}, {3.6f, 0.4f}, {1.2f, 3.4f}}}),
       {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.3f, 0.85f}},
       0.36,
       0.11,
       0.01},
      {"ring", ring(500, 420, 400, 220), {}, 0.26, 0.26, 0.012},
      {"two overlapping squares (nonzero)",
       polygon({{{0.4f, 0.4f}, {2.4f, 0.4f}, {2.4f, 2.4f}, {0.4f, 2.4f}},
                {{1.4f, 1.4f}, {3.4f, 1.4f}, {3.4f, 3.4f}, {1.4f, 3.4f}}}),
       {{0.1f, 0.1f},
        {0.6f, 0.1f},
        {0.6f, 0.35f},
        {0.85f, 0.35f},
        {0.85f, 0.85f},
        {0.35f, 0.85f},
        {0.35f, 0.6f},
        {0.1f, 0.6f}},
       0.26,
       0.02,
       0.015},
  };
  const float sizes[] = {1.0f / 12.0f, 1.0f / 20.0f, 1.0f / 40.0f};
  const float offsets[][2] = {{0.5f, 0.5f}, {0.27f, 0.81f}, {0.0f, 0.0f}};
  for (const Case& c : cases) {
    for (float e : sizes) {
      for (const auto& o : offsets) {
        SCOPED_TRACE(testing::Message() << c.name << " at " << 1.0f / e << " px per em, offset " << o[0] << ","
                                        << o[1]);
        const CoverageStats s = compare_coverage(c.outline, c.corners, e, o[0], o[1]);
        ASSERT_GT(s.pixels, 0);
        EXPECT_EQ(s.inside_wrong, 0);
        EXPECT_EQ(s.outside_wrong, 0);
        EXPECT_LE(s.max_error, c.max_error);
        EXPECT_LE(s.max_error_off_corners, c.max_error_off_corners);
        EXPECT_LE(s.mean_error, c.mean_error);
      }
    }
  }
}

TEST(GlyphCoverage, PixelsOfASquare) {
  // Square (0.25, 0.25)-(0.75, 0.75) em, 16 pixels per em.
  GlyphStore store;
  const GlyphRecord g = build_glyph(store, polygon({{{1, 1}, {3, 1}, {3, 3}, {1, 3}}}));
  const float e = 1.0f / 16.0f;
  auto coverage = [&](float x, float y) {
    return coverage_cpu::glyph_coverage({x, y}, {e, e}, g.band_transform, g.location,
                                        {g.last_vertical, g.last_horizontal}, store.bands, store.curves);
  };
  struct Case {
    std::string name;
    float x, y, expected;
  };
  const std::vector<Case> cases = {
      {"centre", 0.5f, 0.5f, 1.0f},
      {"inside near a corner", 0.25f + 0.6f * e, 0.75f - 0.6f * e, 1.0f},
      {"half over the left side", 0.25f, 0.5f, 0.5f},
      {"half over the top", 0.5f, 0.75f, 0.5f},
      {"a quarter over the right side", 0.75f - 0.25f * e, 0.5f, 0.75f},
      {"just outside the left side", 0.25f - 0.5f * e, 0.5f, 0.0f},
      {"far outside", -1.0f, 2.0f, 0.0f},
      {"outside beside the box", 0.5f, 0.9f, 0.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(coverage(c.x, c.y), c.expected, 1e-5f) << c.name;
}

TEST(GlyphCoverage, RootCodeTable) {
  // shift = sign(a) + 2 sign(b) + 4 sign(c): bit 0 first root, bit 8 second.
  const uint32_t expected[8] = {0x000, 0x100, 0x101, 0x100, 0x001, 0x101, 0x001, 0x000};
  for (int shift = 0; shift < 8; ++shift) {
    const float a = (shift & 1) ? -1.0f : 1.0f, b = (shift & 2) ? -2.0f : 2.0f, c = (shift & 4) ? -3.0f : 3.0f;
    EXPECT_EQ(coverage_cpu::root_code(a, b, c), expected[shift]) << shift;
  }
  EXPECT_EQ(coverage_cpu::root_code(-0.0f, 1.0f, 1.0f), 0x100u);  // -0.0 is negative
  EXPECT_EQ(coverage_cpu::root_code(0.0f, 1.0f, 1.0f), 0x000u);
}

}  // namespace
}  // namespace kestro
