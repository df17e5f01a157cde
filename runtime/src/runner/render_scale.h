// Adaptive render resolution: the app's offscreen passes run at a fraction of
// the output's size (the offscreen scale of the ViewSize), chosen once a second
// from the GPU pass timer's figures so that a frame fits the display's refresh
// period. The output-sized passes (the app's final pass, the overlay) are not
// scaled, so text and the chrome stay sharp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "runtime/src/stats/stats.h"
#include "runtime/src/view/view_size.h"

namespace kestro {

// The smallest adaptive scale, of each side: a sixteenth of the pixels.
inline constexpr float kRenderScaleFloor = 0.25f;
// Adaptive scales are multiples of this step.
inline constexpr float kRenderScaleStep = 0.05f;
// Shares of the budget: above `kOverBudget` the scale shrinks, below
// `kUnderBudget` it grows, and either way it aims at `kAimBudget`. The band
// between the marks keeps the scale from oscillating.
inline constexpr double kOverBudget = 1.0;
inline constexpr double kUnderBudget = 0.6;
inline constexpr double kAimBudget = 0.8;
// The most the scale grows in one step, as a factor of each side.
inline constexpr double kMaxGrowth = 1.25;

struct RenderScaleInput {
  double offscreen_ms = 0.0;  // GPU time per frame of the passes at the internal size
  double output_ms = 0.0;     // GPU time per frame of the passes at the output's size
  double budget_ms = 1000.0 / 30.0;
  float scale = 1.0f;  // the scale the figures were measured at
};

// The scale for the next second. The offscreen passes' cost is taken as
// proportional to their pixel count (the square of the scale). Over budget the
// scale shrinks at least one step; well under budget it grows by at most
// kMaxGrowth; in between it stays. The result is a multiple of the step
// between kRenderScaleFloor and 1; figures that are not finite or not positive
// keep the scale.
float next_render_scale(const RenderScaleInput& in);

// The frame budget: the refresh period of the display, 1/30 s when unknown.
double frame_budget_ms(std::optional<double> refresh_hz);

struct RenderScale {
  bool adaptive = false;
  float scale = 1.0f;
  double budget_ms = 1000.0 / 30.0;
  GpuLoad load;                        // filled by the GPU pass timer
  std::optional<double> period_start;  // frame clock, seconds
  bool settling = false;               // the scale changed in the last period
};

// A run's setting: the fixed `option` when given (in (0, 1]), else adaptive in
// a window run and the full size in a headless one.
RenderScale make_render_scale(std::optional<float> option, bool window);

// Called every frame with the frame clock: once a second, when the timer
// delivered figures, picks the next scale. True when the scale changed.
bool render_scale_tick(RenderScale& rs, double now);

}  // namespace kestro
