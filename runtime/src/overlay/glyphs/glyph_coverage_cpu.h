// The shader's glyph coverage on the CPU in single precision, for tests and
// measurements, and a reference: the area of a pixel inside the outline
// (nonzero winding), found by supersampling.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/src/overlay/glyphs/outline.h"

namespace kestro::coverage_cpu {

inline float saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Bit 0: the curve's first root crosses the ray; bit 8: the second. The signs
// are the floats' sign bits, so -0.0 counts as negative.
inline uint32_t root_code(float a, float b, float c) {
  const uint32_t shift = (std::bit_cast<uint32_t>(a) >> 31) + 2u * (std::bit_cast<uint32_t>(b) >> 31) +
                         4u * (std::bit_cast<uint32_t>(c) >> 31);
  return (0x2E74u >> shift) & 0x0101u;
}

struct Roots {
  float r1 = 0.0f;
  float r2 = 0.0f;
};

// Where the curve (points relative to the pixel) crosses y = 0 when `vertical`
// is false (the x of both roots), or x = 0 when it is true (the y).
inline Roots solve(Vec2 p0, Vec2 p1, Vec2 p2, bool vertical) {
  // u: the coordinate across the ray; v: the one along it.
  const float p0u = vertical ? p0.x : p0.y, p1u = vertical ? p1.x : p1.y, p2u = vertical ? p2.x : p2.y;
  const float p0v = vertical ? p0.y : p0.x, p1v = vertical ? p1.y : p1.x, p2v = vertical ? p2.y : p2.x;
  const float au = p0u - 2.0f * p1u + p2u, av = p0v - 2.0f * p1v + p2v;
  const float bu = p0u - p1u, bv = p0v - p1v;
  float t1, t2;
  if (std::fabs(au) < 1.0f / 65536.0f) {
    t1 = t2 = p0u * 0.5f / bu;
  } else {
    const float r = std::sqrt(std::max(bu * bu - au * p0u, 0.0f));
    t1 = (bu - r) / au;
    t2 = (bu + r) / au;
  }
  return {(av * t1 - 2.0f * bv) * t1 + p0v, (av * t2 - 2.0f * bv) * t2 + p0v};
}
inline Roots solve_horizontal(Vec2 p0, Vec2 p1, Vec2 p2) { return solve(p0, p1, p2, false); }
inline Roots solve_vertical(Vec2 p0, Vec2 p1, Vec2 p2) { return solve(p0, p1, p2, true); }

// The shader's integer part of a band coordinate, clamped to [0, last].
inline uint32_t band_index(float v, uint32_t last) {
  if (!(v >= 1.0f)) return 0;  // below 1 (the integer part is 0 or clamps to 0), or NaN
  const float t = std::trunc(v);
  return t >= static_cast<float>(last) ? last : static_cast<uint32_t>(t);
}

// Coverage of the pixel whose centre is at `render` (em) with size
// `ems_per_pixel`; `last` = (last vertical band, last horizontal band).
inline float glyph_coverage(Vec2 render, Vec2 ems_per_pixel, const std::array<float, 4>& transform, uint32_t location,
                            std::array<uint32_t, 2> last, std::span<const uint32_t> bands,
                            std::span<const std::array<float, 4>> curves) {
  const Vec2 ppem{1.0f / ems_per_pixel.x, 1.0f / ems_per_pixel.y};
  const uint32_t band_x = band_index(render.x * transform[0] + transform[2], last[0]);
  const uint32_t band_y = band_index(render.y * transform[1] + transform[3], last[1]);

  auto curve = [&](uint32_t t, Vec2& p0, Vec2& p1, Vec2& p2) {
    p0 = {curves[t][0] - render.x, curves[t][1] - render.y};
    p1 = {curves[t][2] - render.x, curves[t][3] - render.y};
    p2 = {curves[t + 1][0] - render.x, curves[t + 1][1] - render.y};
  };

  float cov_h = 0.0f, w_h = 0.0f;
  {
    const uint32_t header = location + band_y * 2;
    const uint32_t count = bands[header];
    const uint32_t start = location + bands[header + 1];
    for (uint32_t i = 0; i < count; ++i) {
      Vec2 p0, p1, p2;
      curve(bands[start + i], p0, p1, p2);
      if (std::max(std::max(p0.x, p1.x), p2.x) * ppem.x < -0.5f) break;
      const uint32_t code = root_code(p0.y, p1.y, p2.y);
      if (code == 0) continue;
      const Roots r = solve_horizontal(p0, p1, p2);
      const float r1 = r.r1 * ppem.x, r2 = r.r2 * ppem.x;
      if (code & 1u) {
        cov_h += saturate(r1 + 0.5f);
        w_h = std::max(w_h, saturate(1.0f - std::fabs(r1) * 2.0f));
      }
      if (code > 1u) {
        cov_h -= saturate(r2 + 0.5f);
        w_h = std::max(w_h, saturate(1.0f - std::fabs(r2) * 2.0f));
      }
    }
  }

  float cov_v = 0.0f, w_v = 0.0f;
  {
    const uint32_t header = location + (last[1] + 1 + band_x) * 2;
    const uint32_t count = bands[header];
    const uint32_t start = location + bands[header + 1];
    for (uint32_t i = 0; i < count; ++i) {
      Vec2 p0, p1, p2;
      curve(bands[start + i], p0, p1, p2);
      if (std::max(std::max(p0.y, p1.y), p2.y) * ppem.y < -0.5f) break;
      const uint32_t code = root_code(p0.x, p1.x, p2.x);
      if (code == 0) continue;
      const Roots r = solve_vertical(p0, p1, p2);
      const float r1 = r.r1 * ppem.y, r2 = r.r2 * ppem.y;
      if (code & 1u) {
        cov_v -= saturate(r1 + 0.5f);
        w_v = std::max(w_v, saturate(1.0f - std::fabs(r1) * 2.0f));
      }
      if (code > 1u) {
        cov_v += saturate(r2 + 0.5f);
        w_v = std::max(w_v, saturate(1.0f - std::fabs(r2) * 2.0f));
      }
    }
  }

  const float blended = std::fabs(cov_h * w_h + cov_v * w_v) / std::max(w_h + w_v, 1.0f / 65536.0f);
  return saturate(std::max(blended, std::min(std::fabs(cov_h), std::fabs(cov_v))));
}

// One quadratic curve of an outline in double precision.
struct QuadCurve {
  double x0, y0, x1, y1, x2, y2;
};

inline std::vector<QuadCurve> outline_curves(const std::vector<Contour>& contours) {
  std::vector<QuadCurve> curves;
  for (const Contour& c : contours) {
    for (size_t j = 0; j + 2 < c.size(); j += 2) {
      curves.push_back({c[j].x, c[j].y, c[j + 1].x, c[j + 1].y, c[j + 2].x, c[j + 2].y});
    }
  }
  return curves;
}

// The winding number of closed curves around `q`: each curve is split at its
// extremum in y into monotonic pieces, and a piece counts when it crosses the
// rightward ray from q, with its lower end included and its upper end excluded.
inline int winding_number(std::span<const QuadCurve> curves, double qx, double qy) {
  int winding = 0;
  auto at = [](double t, double a, double b, double c) {
    const double u = 1.0 - t;
    return u * u * a + 2.0 * u * t * b + t * t * c;
  };
  auto piece = [&](const QuadCurve& q, double ta, double tb) {
    const double ya = at(ta, q.y0, q.y1, q.y2), yb = at(tb, q.y0, q.y1, q.y2);
    if (ya == yb || qy < std::min(ya, yb) || qy >= std::max(ya, yb)) return;
    // y(t) is monotonic on [ta, tb]: bisect for y(t) = qy.
    const bool rising = yb > ya;
    double a = ta, b = tb;
    for (int i = 0; i < 48; ++i) {
      const double mid = 0.5 * (a + b);
      if ((at(mid, q.y0, q.y1, q.y2) < qy) == rising) {
        a = mid;
      } else {
        b = mid;
      }
    }
    if (at(0.5 * (a + b), q.x0, q.x1, q.x2) > qx) winding += rising ? 1 : -1;
  };
  for (const QuadCurve& q : curves) {
    const double denominator = q.y0 - 2.0 * q.y1 + q.y2;
    const double t = denominator != 0.0 ? (q.y0 - q.y1) / denominator : -1.0;
    if (t > 0.0 && t < 1.0) {
      piece(q, 0.0, t);
      piece(q, t, 1.0);
    } else {
      piece(q, 0.0, 1.0);
    }
  }
  return winding;
}

// The fraction of the pixel centred at `render` (em) of size `ems_per_pixel`
// that lies inside the outline under the nonzero rule, from samples x samples
// points at the centres of a regular grid. Only curves whose bounding box
// reaches the pixel's rows and is not wholly left of it can change the count
// inside the pixel; a pixel no curve's box touches is wholly inside or outside.
inline double reference_coverage(std::span<const QuadCurve> curves, Vec2 render, Vec2 ems_per_pixel, int samples = 32) {
  const double x0 = render.x - 0.5 * ems_per_pixel.x, x1 = render.x + 0.5 * ems_per_pixel.x;
  const double y0 = render.y - 0.5 * ems_per_pixel.y, y1 = render.y + 0.5 * ems_per_pixel.y;
  std::vector<QuadCurve> crossing;
  bool touched = false;
  for (const QuadCurve& q : curves) {
    const double lx = std::min({q.x0, q.x1, q.x2}), hx = std::max({q.x0, q.x1, q.x2});
    const double ly = std::min({q.y0, q.y1, q.y2}), hy = std::max({q.y0, q.y1, q.y2});
    if (hy < y0 || ly > y1 || hx < x0) continue;
    crossing.push_back(q);
    touched = touched || lx <= x1;
  }
  if (!touched) return winding_number(crossing, render.x, render.y) != 0 ? 1.0 : 0.0;
  int inside = 0;
  for (int j = 0; j < samples; ++j) {
    const double y = render.y + ems_per_pixel.y * ((j + 0.5) / samples - 0.5);
    for (int i = 0; i < samples; ++i) {
      const double x = render.x + ems_per_pixel.x * ((i + 0.5) / samples - 0.5);
      if (winding_number(crossing, x, y) != 0) ++inside;
    }
  }
  return static_cast<double>(inside) / (samples * samples);
}

}  // namespace kestro::coverage_cpu
