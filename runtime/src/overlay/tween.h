// Scalar animations on the frame clock, eased by a CSS cubic-bezier timing
// function, and the retarget rule the link hover animation uses.
#pragma once

#include <cstdint>

namespace kestro {

// x1, y1, x2, y2 of a CSS cubic-bezier timing function.
struct CubicBezier {
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 1.0f;
  float y2 = 1.0f;
  bool operator==(const CubicBezier&) const = default;
};

inline constexpr CubicBezier kCssEase{0.25f, 0.1f, 0.25f, 1.0f};
// The link underline's curve.
inline constexpr CubicBezier kUnderlineCurve{0.19f, 1.0f, 0.22f, 1.0f};

// The timing function at progress p: 0 for p <= 0, 1 for p >= 1, p itself when
// x1 = y1 and x2 = y2.
float cubic_bezier(const CubicBezier& curve, float p);

enum class TweenState : uint8_t { NotStarted, Running };

struct Tween {
  CubicBezier curve;
  TweenState state = TweenState::NotStarted;
  double start = 0.0;     // frame-clock seconds
  float delay = 0.0f;     // seconds
  float duration = 0.0f;  // seconds
  float from = 0.0f;
  float reversal_start = 0.0f;  // the value a reversal returns to
  float k = 1.0f;               // shortening factor, 1 unless reversed
  float to = 0.0f;
  uint8_t grow = 1;  // the last retarget went towards a value above 0.5

  // Progress at `now`, with the elapsed time and effective duration it came from.
  struct Progress {
    float p = 0.0f;
    double elapsed = 0.0;
    float duration = 0.0f;
  };
  Progress progress(double now) const;
  // from + (to - from) x curve(p), whatever the state: callers that wait for a
  // start read `from` until then (see `current`).
  float value(double now) const;
  // `value` once running, `from` before.
  float current(double now) const { return state == TweenState::Running ? value(now) : from; }
};

// A link's hover tween before its first retarget: running since forever at 0.
Tween make_hover_tween(const CubicBezier& curve, float duration);

// Sends the tween towards `target` from its value at `now`, over `duration`
// (shortened when it turns back before reaching its end). Nothing changes when
// `target` is already its destination.
void tween_retarget(Tween& tween, float target, double now, float duration);

}  // namespace kestro
