// Adaptive render resolution: the app's offscreen passes run at a share of each
// side of the output's size (the render share of the ViewSize, which the
// --render-scale option sets; not the pixel density of --scale), chosen once a second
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

// The smallest adaptive share, of each side: a sixteenth of the pixels.
inline constexpr float kRenderShareFloor = 0.25f;
// Adaptive shares are multiples of this step.
inline constexpr float kRenderShareStep = 0.05f;
// Shares of the budget: above `kOverBudget` the share shrinks, below
// `kUnderBudget` it grows, and either way it aims at `kAimBudget`. The band
// between the marks keeps the share from oscillating.
inline constexpr double kOverBudget = 1.0;
inline constexpr double kUnderBudget = 0.6;
inline constexpr double kAimBudget = 0.8;
// The most the share grows in one step, as a factor of each side.
inline constexpr double kMaxGrowth = 1.25;

struct RenderShareInput {
  double offscreen_ms = 0.0;  // GPU time per frame of the passes at the internal size
  double output_ms = 0.0;     // GPU time per frame of the passes at the output's size
  double budget_ms = 1000.0 / 30.0;
  float share = 1.0f;  // the share the figures were measured at
};

// The share for the next second. The offscreen passes' cost is taken as
// proportional to their pixel count (the square of the share). Over budget the
// share shrinks at least one step; well under budget it grows by at most
// kMaxGrowth; in between it stays. The result is a multiple of the step
// between kRenderShareFloor and 1; figures that are not finite or not positive
// keep the share.
float next_render_share(const RenderShareInput& in);

// The frame budget: the refresh period of the display, 1/30 s when unknown.
double frame_budget_ms(std::optional<double> refresh_hz);

struct RenderShare {
  bool adaptive = false;
  float share = 1.0f;
  double budget_ms = 1000.0 / 30.0;
  GpuLoad load;                        // filled by the GPU pass timer
  std::optional<double> period_start;  // frame clock, seconds
  bool settling = false;               // the share changed in the last period
};

// A run's setting: the fixed `option` when given (in (0, 1]), else adaptive in
// a window run and the full size in a headless one.
RenderShare make_render_share(std::optional<float> option, bool window);

// Called every frame with the frame clock: once a second, when the timer
// delivered figures, picks the next share. True when the share changed.
bool render_share_tick(RenderShare& rs, double now);

}  // namespace kestro
