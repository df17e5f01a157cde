// Scalar animations on the frame clock (the records are public, in
// <kestro/chrome.h>, as the chrome's fade is one): the timing function and the
// retarget rule the link hover animation uses.
#pragma once

#include <cstdint>

#include <kestro/chrome.h>

namespace kestro {

// The link underline's curve.
inline constexpr CubicBezier kUnderlineCurve{0.19f, 1.0f, 0.22f, 1.0f};

// The timing function at progress p: 0 for p <= 0, 1 for p >= 1, p itself when
// x1 = y1 and x2 = y2.
float cubic_bezier(const CubicBezier& curve, float p);

// A link's hover tween before its first retarget: running since forever at 0.
Tween make_hover_tween(const CubicBezier& curve, float duration);

// Sends the tween towards `target` from its value at `now`, over `duration`
// (shortened when it turns back before reaching its end). Nothing changes when
// `target` is already its destination.
void tween_retarget(Tween& tween, float target, double now, float duration);

}  // namespace kestro
