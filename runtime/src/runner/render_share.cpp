#include "runtime/src/runner/render_share.h"

#include <algorithm>
#include <cmath>

namespace kestro {
namespace {

// Steps of kRenderShareStep in `share`, rounded down (with a little room for
// the rounding of the figures themselves).
int steps_below(double share) { return static_cast<int>(std::floor(share / kRenderShareStep + 1e-6)); }

float from_steps(int steps) { return static_cast<float>(steps) * kRenderShareStep; }

}  // namespace

float next_render_share(const RenderShareInput& in) {
  const double share = in.share;
  const double total = in.offscreen_ms + in.output_ms;
  if (!std::isfinite(total) || !(in.offscreen_ms > 0.0) || !(in.output_ms >= 0.0) || !(in.budget_ms > 0.0) ||
      !(share > 0.0))
    return in.share;
  const int floor_steps = steps_below(kRenderShareFloor);
  const int full_steps = steps_below(1.0);
  const int current = std::clamp(static_cast<int>(std::lround(share / kRenderShareStep)), floor_steps, full_steps);
  // The share at which the frame takes the aimed share of the budget.
  const double room = kAimBudget * in.budget_ms - in.output_ms;
  const double wanted = room > 0.0 ? share * std::sqrt(room / in.offscreen_ms) : 0.0;
  if (total > kOverBudget * in.budget_ms) {
    return from_steps(std::max(std::min(steps_below(wanted), current - 1), floor_steps));
  }
  if (total < kUnderBudget * in.budget_ms) {
    const int next = std::min({steps_below(wanted), steps_below(share * kMaxGrowth), full_steps});
    return next > current ? from_steps(next) : in.share;
  }
  return in.share;
}

double frame_budget_ms(std::optional<double> refresh_hz) {
  if (refresh_hz && *refresh_hz > 0.0 && std::isfinite(*refresh_hz)) return 1000.0 / *refresh_hz;
  return 1000.0 / 30.0;
}

RenderShare make_render_share(std::optional<float> option, bool window) {
  RenderShare rs;
  if (option) {
    rs.share = *option;
  } else {
    rs.adaptive = window;
  }
  return rs;
}

bool render_share_tick(RenderShare& rs, double now) {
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
  RenderShareInput in;
  in.output_ms = load.output_ms / frames;
  in.offscreen_ms = std::max(0.0, load.busy_ms - load.output_ms) / frames;
  in.budget_ms = rs.budget_ms;
  in.share = rs.share;
  const float next = next_render_share(in);
  if (next == rs.share) return false;
  rs.share = next;
  rs.settling = true;
  return true;
}

}  // namespace kestro
