/*
 * Eases a scalar between two values over time and lets it change direction midway without a jump.
 * Clock time becomes linear progress after the delay, solve_x finds the curve parameter whose x is
 * that progress, and the y there sets how far the value has gone from `from` to `to`.
 * tween_retarget reads the present value the same way before it rewrites the record.
 */
#include "runtime/src/overlay/tween.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestro {
namespace {

constexpr float kTolerance = 1e-6f;
constexpr int kNewtonEvaluations = 8;
constexpr int kHalvings = 32;

// 3(1-s)²s·a + 3(1-s)s²·b + s³
float bezier(float s, float a, float b) {
  const float t = 1.0f - s;
  return 3.0f * t * t * s * a + 3.0f * t * s * s * b + s * s * s;
}

// d/ds of `bezier`.
float bezier_slope(float s, float a, float b) {
  const float t = 1.0f - s;
  return 3.0f * t * t * a + 6.0f * t * s * (b - a) + 3.0f * s * s * (1.0f - b);
}

// The s in [0, 1] with X(s) = p.
float solve_x(const CubicBezier& c, float p) {
  float s = p;
  for (int i = 0; i < kNewtonEvaluations; ++i) {
    const float error = bezier(s, c.x1, c.x2) - p;
    if (std::abs(error) < kTolerance) return s;
    const float slope = bezier_slope(s, c.x1, c.x2);
    if (std::abs(slope) < kTolerance) break;
    s -= error / slope;
  }
  float lo = 0.0f, hi = 1.0f;
  s = p;
  // Reached when Newton meets a flat slope or runs out of steps. Halving needs X to rise from 0 to
  // 1, as it does with x1 and x2 in [0, 1].
  for (int i = 0; i < kHalvings; ++i) {
    const float error = bezier(s, c.x1, c.x2) - p;
    if (std::abs(error) < kTolerance) return s;
    if (error > 0.0f) {
      hi = s;
    } else {
      lo = s;
    }
    s = (lo + hi) / 2.0f;
  }
  return s;
}

}  // namespace

float cubic_bezier(const CubicBezier& c, float p) {
  if (p <= 0.0f) return 0.0f;
  if (p >= 1.0f) return 1.0f;
  if (c.x1 == c.y1 && c.x2 == c.y2) return p;
  return bezier(solve_x(c, p), c.y1, c.y2);
}

Tween::Progress Tween::progress(double now) const {
  Progress out;
  out.duration = duration * k;
  out.elapsed = (now - start) - static_cast<double>(std::min(k, 1.0f) * delay);
  if (out.duration > 0.0f) {
    out.p = static_cast<float>(std::clamp(out.elapsed / out.duration, 0.0, 1.0));
  } else {
    out.p = out.elapsed >= 0.0 ? 1.0f : 0.0f;
  }
  return out;
}

float Tween::value(double now) const { return from + (to - from) * cubic_bezier(curve, progress(now).p); }

Tween make_hover_tween(const CubicBezier& curve, float duration) {
  Tween t;
  t.curve = curve;
  t.state = TweenState::Running;
  // Elapsed time is then infinite and p clamps to 1, so the first retarget is no reversal.
  t.start = -std::numeric_limits<double>::infinity();
  t.delay = 0.0f;
  t.duration = duration;
  t.from = 0.0f;
  t.reversal_start = 0.0f;
  t.k = 1.0f;
  t.to = 0.0f;
  t.grow = 1;
  return t;
}

void tween_retarget(Tween& t, float target, double now, float duration) {
  if (target == t.to) return;
  t.grow = target > 0.5f ? 1 : 0;
  t.duration = duration;
  // Uses the new duration but the old k, start and ends, so it must precede the writes below.
  const Tween::Progress at = t.progress(now);
  const float current = t.from + (t.to - t.from) * cubic_bezier(t.curve, at.p);
  const bool unfinished = (t.from != t.to && at.p < 1.0f) || (at.duration <= 0.0f && at.elapsed < 0.0);
  if (unfinished && target == t.reversal_start) {
    // Turning back at eased progress 0.5 with k = 1 gives k = 0.5; turning again at 0.5 gives 0.5
    // * 0.5 + 1 - 0.5 = 0.75.
    t.k = std::min(1.0f, std::abs(cubic_bezier(t.curve, at.p) * t.k + 1.0f - t.k));
    t.reversal_start = t.to;
  } else {
    t.k = 1.0f;
    t.reversal_start = current;
  }
  t.from = current;
  t.to = target;
  t.start = now;
}

}  // namespace kestro
