// Turns a glyph's outline walk (move, line, quadratic, cubic, close in font
// units) into contours of quadratic curves in em units: lines become
// quadratics whose control point is their end point, cubics are split into
// quadratics within 1/4096 em, and open contours get a closing line.
#pragma once

#include <vector>

namespace kestro {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  bool operator==(const Vec2&) const = default;
};

// A contour is P0 (start), then pairs (control, end) per curve.
using Contour = std::vector<Vec2>;

struct OutlineBuilder {
  float scale = 1.0f;  // 1 / units per em: every incoming coordinate is multiplied by it
  std::vector<Contour> contours;
  Vec2 current;
  Vec2 start;
  bool open = false;  // a contour has been started

  void move_to(float x, float y);
  void line_to(float x, float y);
  void quad_to(float cx, float cy, float x, float y);
  void cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y);
  void close();
};

// The number of quadratic pieces for a cubic from p0 with controls c1, c2 to p:
// ceil(cbrt(|p - 3 c2 + 3 c1 - p0| * sqrt(3)/36 * 4096)) clamped to 1..16.
int cubic_pieces(Vec2 p0, Vec2 c1, Vec2 c2, Vec2 p);

}  // namespace kestro
