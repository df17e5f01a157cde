/*
 * Checks the outline builder in two ways. Command lists are replayed through run and the resulting
 * contours compared exactly, using coordinates that floats hold without rounding. Curved cubics
 * have no such simple expected points, so their pieces are sampled and measured against the cubic
 * evaluated in double precision. The piece count is also tested on its own, since the tolerance
 * rests on it.
 */
#include "runtime/src/overlay/glyphs/outline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kestro {
namespace {

// One outline command in font units.
struct Command {
  char op;  // 'M' move, 'L' line, 'Q' quadratic, 'C' cubic, 'Z' close
  std::vector<float> v;
};

// Replays the commands in order on b. v must hold as many numbers as its op reads: two for M and
// L, four for Q, six for C and none for Z.
void run(OutlineBuilder& b, const std::vector<Command>& commands) {
  for (const Command& c : commands) {
    switch (c.op) {
      case 'M': b.move_to(c.v[0], c.v[1]); break;
      case 'L': b.line_to(c.v[0], c.v[1]); break;
      case 'Q': b.quad_to(c.v[0], c.v[1], c.v[2], c.v[3]); break;
      case 'C': b.cubic_to(c.v[0], c.v[1], c.v[2], c.v[3], c.v[4], c.v[5]); break;
      case 'Z': b.close(); break;
    }
  }
}

struct ContourCase {
  std::string name;
  std::vector<Command> commands;
  // Each contour is its start followed by control and end pairs, so a contour of n curves has 1 +
  // 2n points.
  std::vector<Contour> expected;  // in font units (scale 1)
};

TEST(OutlineBuilder, ContoursFromCommands) {
  // In the second case two lines leave current at (10, 10), so close adds the pair (0, 0), (0, 0)
  // and the contour has seven points. In the third the quadratic already ends at (0, 0), so it
  // stays at five.
  const std::vector<ContourCase> cases = {
      {"a line is a quadratic whose control is its end",
       {{'M', {0, 0}}, {'L', {10, 0}}, {'L', {10, 10}}, {'L', {0, 0}}, {'Z', {}}},
       {{{0, 0}, {10, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 0}, {0, 0}}}},
      {"a contour not ending at its start gets a closing line",
       {{'M', {0, 0}}, {'L', {10, 0}}, {'L', {10, 10}}, {'Z', {}}},
       {{{0, 0}, {10, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 0}, {0, 0}}}},
      {"a quadratic ending at the start gets no closing line",
       {{'M', {0, 0}}, {'L', {10, 0}}, {'Q', {10, 10, 0, 0}}, {'Z', {}}},
       {{{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 0}}}},
      {"repeated points are ignored",
       {{'M', {0, 0}},
        {'L', {0, 0}},
        {'L', {10, 0}},
        {'L', {10, 0}},
        {'Q', {10, 0, 10, 0}},
        {'C', {10, 0, 10, 0, 10, 0}},
        {'L', {10, 10}},
        {'Z', {}}},
       {{{0, 0}, {10, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 0}, {0, 0}}}},
      {"a quadratic with only its control at the current point is kept",
       {{'M', {0, 0}}, {'Q', {0, 0, 10, 10}}, {'Z', {}}},
       {{{0, 0}, {0, 0}, {10, 10}, {0, 0}, {0, 0}}}},
      {"move-to closes the open contour",
       {{'M', {0, 0}}, {'L', {10, 0}}, {'L', {10, 10}}, {'M', {20, 20}}, {'L', {30, 20}}, {'L', {30, 30}}, {'Z', {}}},
       {{{0, 0}, {10, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 0}, {0, 0}},
        {{20, 20}, {30, 20}, {30, 20}, {30, 30}, {30, 30}, {20, 20}, {20, 20}}}},
      {"closing twice adds one closing line",
       {{'M', {0, 0}}, {'L', {10, 0}}, {'L', {10, 10}}, {'Z', {}}, {'Z', {}}},
       {{{0, 0}, {10, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 0}, {0, 0}}}},
      {"drawing before any move-to appends nothing",
       {{'L', {10, 0}}, {'Q', {5, 5, 10, 10}}, {'C', {1, 2, 3, 4, 5, 6}}, {'Z', {}}},
       {}},
      {"a lone move-to is a one-point contour", {{'M', {5, 5}}, {'Z', {}}}, {{{5, 5}}}},
  };
  for (const ContourCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new builder per case, since contours, current and open carry over between calls.
    OutlineBuilder b;
    run(b, c.commands);
    EXPECT_EQ(b.contours, c.expected);
  }
}

TEST(OutlineBuilder, ScalesEveryCoordinateToEms) {
  OutlineBuilder b;
  // A power of two, so the scaled values are exact and can be compared with ==: 512 / 2048 is
  // 0.25.
  b.scale = 1.0f / 2048.0f;
  b.move_to(2048, 1024);
  b.quad_to(512, 256, -1024, 0);
  b.close();
  const std::vector<Contour> expected = {{{1.0f, 0.5f}, {0.25f, 0.125f}, {-0.5f, 0.0f}, {1.0f, 0.5f}, {1.0f, 0.5f}}};
  EXPECT_EQ(b.contours, expected);
  // close leaves current at the contour's start, not at the quadratic's end (-0.5, 0).
  EXPECT_EQ(b.current, (Vec2{1.0f, 0.5f}));
}

TEST(OutlineBuilder, FlatCubicIsOneQuadraticThroughItsMidpoint) {
  // The controls at a third and two thirds of the way: third difference zero.
  OutlineBuilder b;
  b.scale = 1.0f / 1000.0f;
  b.move_to(0, 0);
  b.cubic_to(300, 150, 600, 300, 900, 450);
  // These two stop the test before the indexing below could run past the end.
  ASSERT_EQ(b.contours.size(), 1u);
  ASSERT_EQ(b.contours[0].size(), 3u);
  EXPECT_EQ(cubic_pieces({0, 0}, {0.3f, 0.15f}, {0.6f, 0.3f}, {0.9f, 0.45f}), 1);
  // The control is (3 * (q0 + q1) - (start + end)) / 4, here (3 * (0.3 + 0.6) - 0.9) / 4 = 0.45
  // for x.
  EXPECT_NEAR(b.contours[0][1].x, 0.45f, 1e-6f);
  EXPECT_NEAR(b.contours[0][1].y, 0.225f, 1e-6f);
  // Exact equality holds because the last piece stores the scaled end point, computed by this same
  // multiplication.
  EXPECT_EQ(b.contours[0][2], (Vec2{900 * b.scale, 450 * b.scale}));
}

// Points are in em, as cubic_pieces takes them directly with no scale applied.
struct PiecesCase {
  Vec2 p0, c1, c2, p;
  int pieces;
};

TEST(OutlineBuilder, CubicPieceCount) {
  // |third difference| in em -> ceil(cbrt(|d3| * 0.048112523 * 4096)), 1..16.
  const std::vector<PiecesCase> cases = {
      {{0, 0}, {0, 0}, {0, 0}, {0, 0}, 1},                      // a point
      {{0, 0}, {0, 1}, {1, 1}, {1, 0}, 8},                      // |d3| = 2: cbrt(394.1) = 7.33
      {{0, 0}, {0, 0.1f}, {0.1f, 0.1f}, {0.1f, 0}, 4},          // |d3| = 0.2: cbrt(39.4) = 3.40
      {{0, 0}, {0, 0.001f}, {0.001f, 0.001f}, {0.001f, 0}, 1},  // |d3| = 0.002: cbrt(0.39)
      {{0, 0}, {0, 100}, {100, 100}, {100, 0}, 16},             // clamped
  };
  for (const PiecesCase& c : cases) {
    // The first control's y differs in each case, so printing it tells which one failed.
    EXPECT_EQ(cubic_pieces(c.p0, c.c1, c.c2, c.p), c.pieces) << c.c1.y;
  }
}

// The cubic's point at t, in double precision.
void cubic_at(const double (&x)[4], const double (&y)[4], double t, double& px, double& py) {
  const double u = 1.0 - t;
  // The four cubic Bernstein weights, which sum to 1. They are worked out here apart from the
  // builder's own single-precision code, so the two can be compared.
  const double w[4] = {u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t};
  px = py = 0.0;
  for (int i = 0; i < 4; ++i) {
    px += w[i] * x[i];
    py += w[i] * y[i];
  }
}

TEST(OutlineBuilder, CurvyCubicPiecesStayWithinTolerance) {
  struct Cubic {
    float v[8];  // p0, c1, c2, p in font units (1000 per em)
  };
  // These need 8, 10, 11 and 2 pieces. All stay below the clamp of 16, past which the piece count
  // would no longer guarantee the tolerance.
  const std::vector<Cubic> cubics = {
      {{0, 0, 0, 1000, 1000, 1000, 1000, 0}},       // an arch
      {{0, 0, 1000, 1000, 0, 1000, 1000, 0}},       // a loop-like S
      {{100, 200, 900, -300, -400, 800, 600, 50}},  // a cusp-ish knot
      {{0, 0, 20, 40, 60, 40, 80, 0}},              // small
  };
  for (const Cubic& cubic : cubics) {
    const float* v = cubic.v;
    SCOPED_TRACE(testing::Message() << v[2] << "," << v[3] << " " << v[4] << "," << v[5]);
    OutlineBuilder b;
    b.scale = 1.0f / 1000.0f;
    // close is never called, so the contour holds the cubic's pieces and no closing line.
    b.move_to(v[0], v[1]);
    b.cubic_to(v[2], v[3], v[4], v[5], v[6], v[7]);
    ASSERT_EQ(b.contours.size(), 1u);
    const Contour& c = b.contours[0];
    const int n = cubic_pieces(c[0], {v[2] / 1000, v[3] / 1000}, {v[4] / 1000, v[5] / 1000}, c.back());
    // One start point and two points per piece: the arch with 8 pieces gives 17. The loops below
    // index by n and depend on this.
    ASSERT_EQ(static_cast<int>(c.size()), 1 + 2 * n);
    EXPECT_EQ(c.back(), (Vec2{v[6] * b.scale, v[7] * b.scale}));  // exactly the end
    const double x[4] = {v[0] / 1000.0, v[2] / 1000.0, v[4] / 1000.0, v[6] / 1000.0};
    const double y[4] = {v[1] / 1000.0, v[3] / 1000.0, v[5] / 1000.0, v[7] / 1000.0};
    // Each piece follows the cubic over its parameter range: at its midpoint
    // and everywhere else, within 1/4096 em (plus single-precision rounding).
    for (int k = 0; k < n; ++k) {
      // Neighbouring pieces share a point: q2 of piece k is q0 of piece k + 1.
      const Vec2 q0 = c[2 * k], q1 = c[2 * k + 1], q2 = c[2 * k + 2];
      for (int i = 0; i <= 20; ++i) {
        // 21 samples, with both ends of the piece included.
        const double s = i / 20.0;
        const double u = 1.0 - s;
        const double qx = u * u * q0.x + 2 * u * s * q1.x + s * s * q2.x;
        const double qy = u * u * q0.y + 2 * u * s * q1.y + s * s * q2.y;
        double cx, cy;
        // Maps the piece's own s to the whole cubic's parameter: with n = 8, the middle of piece 3
        // is 3.5 / 8 = 0.4375.
        cubic_at(x, y, (k + s) / n, cx, cy);
        EXPECT_LE(std::hypot(qx - cx, qy - cy), 1.0 / 4096.0 + 2e-6) << "piece " << k << " s " << s;
      }
    }
  }
}

}  // namespace
}  // namespace kestro
