/*
 * Each drawing call scales its points, appends control and end pairs to the last contour and moves
 * current on, so the next call starts there. Nothing is appended until move_to sets open. close
 * relies on start, which move_to sets.
 */
#include "runtime/src/overlay/glyphs/outline.h"

#include <algorithm>
#include <cmath>

namespace kestro {
namespace {

Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
Vec2 operator/(Vec2 a, float s) { return {a.x / s, a.y / s}; }

// The cubic's point and derivative at t.
Vec2 cubic_point(Vec2 p0, Vec2 c1, Vec2 c2, Vec2 p, float t) {
  float u = 1.0f - t;
  return p0 * (u * u * u) + c1 * (3.0f * u * u * t) + c2 * (3.0f * u * t * t) + p * (t * t * t);
}
Vec2 cubic_derivative(Vec2 p0, Vec2 c1, Vec2 c2, Vec2 p, float t) {
  float u = 1.0f - t;
  return (c1 - p0) * (3.0f * u * u) + (c2 - c1) * (6.0f * u * t) + (p - c2) * (3.0f * t * t);
}

}  // namespace

int cubic_pieces(Vec2 p0, Vec2 c1, Vec2 c2, Vec2 p) {
  // The third difference bounds the error of one quadratic per piece:
  // sqrt(3)/36 * |d3| / n^3 <= 1/4096 em.
  Vec2 d3 = p - c2 * 3.0f + c1 * 3.0f - p0;
  float length = std::sqrt(d3.x * d3.x + d3.y * d3.y);
  float n = std::ceil(std::cbrt(length * 0.048112523f * 4096.0f));
  // Three equal differences give n = 0, which still needs one piece.
  if (!(n >= 1.0f)) return 1;  // also NaN
  // Clamping before the cast keeps an infinite or huge n from overflowing int.
  return static_cast<int>(std::min(n, 16.0f));
}

void OutlineBuilder::move_to(float x, float y) {
  // Must run first: close appends to the last contour and needs the old start.
  close();
  Vec2 p{x * scale, y * scale};
  contours.push_back(Contour{p});
  current = start = p;
  open = true;
}

void OutlineBuilder::line_to(float x, float y) {
  Vec2 p{x * scale, y * scale};
  if (p == current) return;
  if (open) {
    contours.back().push_back(p);
    contours.back().push_back(p);
  }
  current = p;
}

void OutlineBuilder::quad_to(float cx, float cy, float x, float y) {
  Vec2 c{cx * scale, cy * scale};
  Vec2 p{x * scale, y * scale};
  if (c == current && p == current) return;
  if (open) {
    contours.back().push_back(c);
    contours.back().push_back(p);
  }
  current = p;
}

void OutlineBuilder::cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  // A copy, because the loop moves current while the cubic's formulas still need its first point.
  const Vec2 p0 = current;
  const Vec2 c1{c1x * scale, c1y * scale};
  const Vec2 c2{c2x * scale, c2y * scale};
  const Vec2 p{x * scale, y * scale};
  const int n = cubic_pieces(p0, c1, c2, p);
  for (int k = 0; k < n; ++k) {
    const float t0 = static_cast<float>(k) / static_cast<float>(n);
    const float t1 = static_cast<float>(k + 1) / static_cast<float>(n);
    const float dt = t1 - t0;
    // The last piece ends on p itself, free of rounding, so the exact comparison in close can
    // match.
    const Vec2 e = k == n - 1 ? p : cubic_point(p0, c1, c2, p, t1);
    // q0 and q1 are the inner controls of this piece as a cubic of its own, a third of its
    // derivative from either end.
    const Vec2 q0 = current + cubic_derivative(p0, c1, c2, p, t0) * dt / 3.0f;
    const Vec2 q1 = e - cubic_derivative(p0, c1, c2, p, t1) * dt / 3.0f;
    const Vec2 control = ((q0 + q1) * 3.0f - (current + e)) / 4.0f;
    if (control == current && e == current) continue;
    if (open) {
      contours.back().push_back(control);
      contours.back().push_back(e);
    }
    current = e;
  }
}

void OutlineBuilder::close() {
  if (open && !(current == start)) {
    contours.back().push_back(start);
    contours.back().push_back(start);
  }
  // With current back at start, a second close adds nothing.
  current = start;
}

}  // namespace kestro
