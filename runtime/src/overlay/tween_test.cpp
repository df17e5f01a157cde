#include "runtime/src/overlay/tween.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestro {
namespace {

// Independent reference: X(s) = p solved by bisection in f64 to the bottom.
double reference_curve(const CubicBezier& c, double p) {
  auto poly = [](double s, double a, double b) {
    return 3.0 * (1.0 - s) * (1.0 - s) * s * a + 3.0 * (1.0 - s) * s * s * b + s * s * s;
  };
  double lo = 0.0, hi = 1.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2.0;
    (poly(mid, c.x1, c.x2) < p ? lo : hi) = mid;
  }
  return poly((lo + hi) / 2.0, c.y1, c.y2);
}

TEST(CubicBezier, EndsAndTheLinearShortcut) {
  struct Case {
    CubicBezier curve;
    float p, expected;
  };
  const Case cases[] = {
      {kCssEase, -0.5f, 0.0f},
      {kCssEase, 0.0f, 0.0f},
      {kCssEase, 1.0f, 1.0f},
      {kCssEase, 3.0f, 1.0f},
      {{0.3f, 0.3f, 0.7f, 0.7f}, 0.123f, 0.123f},
      {{0.9f, 0.9f, 0.1f, 0.1f}, 0.77f, 0.77f},
      {{0.0f, 0.0f, 1.0f, 1.0f}, 0.5f, 0.5f},
  };
  for (const Case& c : cases) EXPECT_EQ(cubic_bezier(c.curve, c.p), c.expected) << c.p;
}

TEST(CubicBezier, MatchesAnIndependentSolution) {
  struct Case {
    CubicBezier curve;
    float p;
  };
  const Case cases[] = {
      {kCssEase, 0.1f},
      {kCssEase, 0.25f},
      {kCssEase, 0.5f},
      {kCssEase, 0.75f},
      {kCssEase, 0.9f},
      {kUnderlineCurve, 0.05f},
      {kUnderlineCurve, 0.5f},
      {kUnderlineCurve, 0.95f},
      {{0.42f, 0.0f, 0.58f, 1.0f}, 0.3f},
      {{0.68f, -0.55f, 0.27f, 1.55f}, 0.2f},  // overshooting y
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(cubic_bezier(c.curve, c.p), reference_curve(c.curve, c.p), 2e-6) << c.p;
  }
  // The familiar value of ease at one half.
  EXPECT_NEAR(cubic_bezier(kCssEase, 0.5f), 0.8024033, 1e-5);
}

TEST(CubicBezier, FallsBackToBisectionWhereTheSlopeVanishes) {
  // x1 = 1, x2 = 0: X(s) = 1/2 + 4(s - 1/2)^3, flat at s = 1/2, where Newton
  // starting from s = p has no slope to follow.
  const CubicBezier flat{1.0f, 0.2f, 0.0f, 0.8f};
  for (float p : {0.5001f, 0.4999f, 0.51f, 0.3f, 0.7f}) {
    EXPECT_NEAR(cubic_bezier(flat, p), reference_curve(flat, p), 2e-4) << p;
  }
  EXPECT_NEAR(cubic_bezier(flat, 0.5f), 0.5f, 1e-6);
}

TEST(Tween, ValueOverTime) {
  Tween t;
  t.curve = {0.0f, 0.0f, 1.0f, 1.0f};  // linear
  t.start = 10.0;
  t.delay = 1.0f;
  t.duration = 2.0f;
  t.from = 0.25f;
  t.to = 1.25f;
  struct Case {
    double now;
    float expected;
  };
  const Case cases[] = {{0.0, 0.25f}, {10.5, 0.25f}, {11.0, 0.25f}, {12.0, 0.75f},
                        {12.5, 1.0f}, {13.0, 1.25f}, {99.0, 1.25f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(t.value(c.now), c.expected) << c.now;

  // Shortened: the duration and the delay both scale with k.
  t.k = 0.5f;
  EXPECT_FLOAT_EQ(t.value(10.5), 0.25f);
  EXPECT_FLOAT_EQ(t.value(11.0), 0.75f);
  EXPECT_FLOAT_EQ(t.value(11.5), 1.25f);

  // No duration: a step once the delay has passed.
  t.k = 1.0f;
  t.duration = 0.0f;
  EXPECT_FLOAT_EQ(t.value(10.999), 0.25f);
  EXPECT_FLOAT_EQ(t.value(11.0), 1.25f);

  // Not started: the start value, whatever the clock says.
  t.duration = 2.0f;
  EXPECT_EQ(t.state, TweenState::NotStarted);
  EXPECT_FLOAT_EQ(t.current(50.0), 0.25f);
  t.state = TweenState::Running;
  EXPECT_FLOAT_EQ(t.current(50.0), 1.25f);
}

TEST(Tween, HoverTweenRestsAtZero) {
  Tween t = make_hover_tween(kUnderlineCurve, 0.6f);
  EXPECT_FLOAT_EQ(t.value(0.0), 0.0f);
  EXPECT_FLOAT_EQ(t.progress(0.0).p, 1.0f);
  EXPECT_EQ(t.grow, 1);
  tween_retarget(t, 0.0f, 5.0, 0.3f);  // already going there: nothing changes
  EXPECT_EQ(t.duration, 0.6f);
  EXPECT_TRUE(std::isinf(t.start));
}

TEST(Tween, LeavingHalfWayReversesInShortenedTime) {
  const double half = reference_curve(kUnderlineCurve, 0.5);
  Tween t = make_hover_tween(kUnderlineCurve, 0.6f);

  tween_retarget(t, 1.0f, 2.0, 0.6f);  // hover
  EXPECT_EQ(t.grow, 1);
  EXPECT_FLOAT_EQ(t.from, 0.0f);
  EXPECT_FLOAT_EQ(t.to, 1.0f);
  EXPECT_FLOAT_EQ(t.k, 1.0f);
  EXPECT_FLOAT_EQ(t.reversal_start, 0.0f);
  EXPECT_NEAR(t.value(2.3), half, 1e-5);

  tween_retarget(t, 0.0f, 2.3, 0.6f);  // leave at p = 0.5
  EXPECT_EQ(t.grow, 0);
  EXPECT_NEAR(half, 0.98, 0.01);
  EXPECT_NEAR(t.k, half, 1e-5);
  EXPECT_NEAR(t.from, half, 1e-5);
  EXPECT_FLOAT_EQ(t.to, 0.0f);
  EXPECT_FLOAT_EQ(t.reversal_start, 1.0f);
  EXPECT_EQ(t.start, 2.3);
  const double back = 0.6 * t.k;  // about 0.59 s
  EXPECT_NEAR(back, 0.59, 0.005);
  EXPECT_NEAR(t.value(2.3 + back / 2), half * (1.0 - half), 1e-5);
  EXPECT_GT(t.value(2.3 + back - 0.01), 0.0f);
  EXPECT_FLOAT_EQ(t.value(2.3 + back + 1e-6), 0.0f);

  // Hovering again half-way back: a second reversal, k from the first one.
  const double now = 2.3 + back / 2;
  const float value = t.value(now);
  tween_retarget(t, 1.0f, now, 0.6f);
  EXPECT_NEAR(t.k, std::min(1.0, std::abs(half * half + 1.0 - half)), 1e-5);
  EXPECT_FLOAT_EQ(t.from, value);
  EXPECT_FLOAT_EQ(t.reversal_start, 0.0f);
}

TEST(Tween, ARetargetAfterTheEndIsNoReversal) {
  Tween t = make_hover_tween(kUnderlineCurve, 0.6f);
  tween_retarget(t, 1.0f, 0.0, 0.6f);
  tween_retarget(t, 0.0f, 1.0, 0.6f);  // finished at 0.6
  EXPECT_FLOAT_EQ(t.k, 1.0f);
  EXPECT_FLOAT_EQ(t.from, 1.0f);
  EXPECT_FLOAT_EQ(t.reversal_start, 1.0f);  // the value it left from

  // The new duration applies before p is read: under reduced motion (0.01 s),
  // 0.3 s after leaving it is over, so hovering again is no reversal.
  Tween fast = t;
  tween_retarget(fast, 1.0f, 1.3, 0.01f);
  EXPECT_FLOAT_EQ(fast.k, 1.0f);
  EXPECT_FLOAT_EQ(fast.from, 0.0f);
  EXPECT_FLOAT_EQ(fast.duration, 0.01f);

  // Towards a value other than where it came from: no reversal either.
  Tween other = t;
  tween_retarget(other, 0.5f, 1.3, 0.6f);
  EXPECT_FLOAT_EQ(other.k, 1.0f);
  EXPECT_EQ(other.grow, 0);
}

TEST(Tween, ReversalBeforeADelayedStart) {
  // No duration and not yet started: still unfinished, so a return to the
  // reversal start value reverses (with k from curve(0) = 0, clamped by |.|).
  Tween t;
  t.curve = kCssEase;
  t.state = TweenState::Running;
  t.start = 10.0;
  t.delay = 1.0f;
  t.duration = 0.0f;
  t.from = 0.0f;
  t.to = 1.0f;
  t.reversal_start = 0.0f;
  tween_retarget(t, 0.0f, 10.5, 0.0f);
  EXPECT_FLOAT_EQ(t.k, 0.0f);
  EXPECT_FLOAT_EQ(t.reversal_start, 1.0f);
  EXPECT_FLOAT_EQ(t.from, 0.0f);
}

}  // namespace
}  // namespace kestro
