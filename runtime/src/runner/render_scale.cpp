/*
 * Adapts the offscreen render scale to the measured GPU time in a feedback loop. Each tick checks
 * whether a second has passed, averages the load gathered in the shared RenderScale and asks
 * next_render_scale for a new scale. A change makes the loop skip the following period before it
 * measures again.
 */
#include "runtime/src/runner/render_scale.h"

#include <algorithm>
#include <cmath>

namespace kestro {
namespace {

// Steps of kRenderScaleStep in `scale`, rounded down (with a little room for
// the rounding of the figures themselves).
int steps_below(double scale) { return static_cast<int>(std::floor(scale / kRenderScaleStep + 1e-6)); }

float from_steps(int steps) { return static_cast<float>(steps) * kRenderScaleStep; }

}  // namespace

float next_render_scale(const RenderScaleInput& in) {
  const double scale = in.scale;
  const double total = in.offscreen_ms + in.output_ms;
  // The negated comparisons also reject NaN, which keeps the scale unchanged.
  if (!std::isfinite(total) || !(in.offscreen_ms > 0.0) || !(in.output_ms >= 0.0) || !(in.budget_ms > 0.0) ||
      !(scale > 0.0))
    return in.scale;
  const int floor_steps = steps_below(kRenderScaleFloor);
  const int full_steps = steps_below(1.0);
  const int current = std::clamp(static_cast<int>(std::lround(scale / kRenderScaleStep)), floor_steps, full_steps);
  // The scale at which the frame takes the aimed share of the budget.
  const double room = kAimBudget * in.budget_ms - in.output_ms;
  // Offscreen cost is taken to grow with the pixel count, the square of the scale: at scale 1, 32
  // ms with 8 ms of room gives sqrt(0.25) = 0.5.
  const double wanted = room > 0.0 ? scale * std::sqrt(room / in.offscreen_ms) : 0.0;
  if (total > kOverBudget * in.budget_ms) {
    // Drops at least one step, even when rounding would keep the current one, but stops at the
    // floor.
    return from_steps(std::max(std::min(steps_below(wanted), current - 1), floor_steps));
  }
  if (total < kUnderBudget * in.budget_ms) {
    const int next = std::min({steps_below(wanted), steps_below(scale * kMaxGrowth), full_steps});
    return next > current ? from_steps(next) : in.scale;
  }
  return in.scale;
}

double frame_budget_ms(std::optional<double> refresh_hz) {
  if (refresh_hz && *refresh_hz > 0.0 && std::isfinite(*refresh_hz)) return 1000.0 / *refresh_hz;
  // Without a usable rate the budget is that of 30 Hz, about 33.3 ms.
  return 1000.0 / 30.0;
}

RenderScale make_render_scale(std::optional<float> option, bool window) {
  RenderScale rs;
  if (option) {
    rs.scale = *option;
  } else {
    rs.adaptive = window;
  }
  return rs;
}

bool render_scale_tick(RenderScale& rs, double now) {
  if (!rs.adaptive) return false;
  if (!rs.period_start) {
    rs.period_start = now;
    rs.load = GpuLoad{};
    return false;
  }
  if (now - *rs.period_start < 1.0) return false;
  rs.period_start = now;
  const GpuLoad load = rs.load;
  rs.load = GpuLoad{};
  // The second after a change still reads back frames of the old size.
  if (rs.settling) {
    rs.settling = false;
    return false;
  }
  if (load.frames == 0) return false;
  const double frames = static_cast<double>(load.frames);
  RenderScaleInput in;
  in.output_ms = load.output_ms / frames;
  // Clamped at zero, which next_render_scale answers by keeping the scale.
  in.offscreen_ms = std::max(0.0, load.busy_ms - load.output_ms) / frames;
  in.budget_ms = rs.budget_ms;
  in.scale = rs.scale;
  const float next = next_render_scale(in);
  if (next == rs.scale) return false;
  rs.scale = next;
  rs.settling = true;
  return true;
}

}  // namespace kestro
