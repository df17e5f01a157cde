#include "runtime/src/runner/render_share.h"

#include <algorithm>
#include <cmath>

namespace kestro {
namespace {

// How near a frame's interval comes to a whole number of refresh periods, as
// a share of one, when the frame waited for the display; and the share of a
// second's frames that do when the frames wait for it.
constexpr double kPacedTolerance = 0.05;
constexpr double kPacedShare = 0.8;

// Steps of kRenderShareStep in `share`, rounded down (with a little room for
// the rounding of the figures themselves).
int steps_below(double share) { return static_cast<int>(std::floor(share / kRenderShareStep + 1e-6)); }

int steps_of(double share) { return static_cast<int>(std::lround(share / kRenderShareStep)); }

float from_steps(int steps) { return static_cast<float>(steps) * kRenderShareStep; }

bool finite_positive(double v) { return std::isfinite(v) && v > 0.0; }

// Whether the GPU figures can size a move: a finite, positive offscreen time
// and a finite output time that is not negative.
bool usable(const RenderShareInput& in) {
  return finite_positive(in.offscreen_ms) && std::isfinite(in.output_ms) && in.output_ms >= 0.0 &&
         finite_positive(static_cast<double>(in.share));
}

// The frame period the decision reads: the measured one, else the GPU time.
double period_of(const RenderShareInput& in) {
  return finite_positive(in.frame_ms) ? in.frame_ms : in.offscreen_ms + in.output_ms;
}

// Whether a frame interval of `interval_ms` is a whole number (1 to 4) of
// refresh periods of `refresh_ms`.
bool paced_interval(double interval_ms, double refresh_ms) {
  const double n = std::round(interval_ms / refresh_ms);
  return n >= 1.0 && n <= 4.0 && std::abs(interval_ms - n * refresh_ms) <= kPacedTolerance * refresh_ms;
}

// The frame's work as far as the margin goes: the period, or when the frames
// wait for the display, the GPU time (the period then holds the wait).
double work_of(const RenderShareInput& in) {
  const double period = period_of(in);
  return in.paced ? std::min(period, in.offscreen_ms + in.output_ms) : period;
}

// The share at which a frame of `period` ms measured at `share`, `offscreen`
// ms of it going with the square of the share, takes `target` ms; 0 when the
// rest of the frame alone takes longer.
double share_for(double target, double period, double offscreen, double share) {
  const double room = target - (period - offscreen);
  return room > 0.0 ? share * std::sqrt(room / offscreen) : 0.0;
}

// The frame period at `to` for one of `period` ms at `from`, its offscreen
// part going with the square of the share.
double period_at(double to, double period, double offscreen, double from) {
  const double ratio = to / from;
  return period - offscreen + offscreen * ratio * ratio;
}

// Updates whether the refresh rate is out of reach from this second's
// figures: it is when even the floor misses it (as measured there, or as the
// figures' lower bound for the floor tells); it is aimed at again when the
// current share meets it with margin, or when the wait ran out and the lower
// bound for the floor meets it. True when the aim changed.
bool update_reach(RenderShare& rs, const RenderShareInput& in, double now) {
  if (!rs.refresh_known || !(rs.budget_ms < kFallbackPeriodMs)) return false;
  const double period = period_of(in);
  const double floor_period = period_at(kRenderShareFloor, work_of(in), in.offscreen_ms, in.share);
  if (!rs.refresh_out_of_reach) {
    if (period <= kOverBudget * rs.budget_ms) {
      rs.reach_wait = kReachRetry;
      return false;
    }
    if (steps_of(in.share) > steps_of(kRenderShareFloor) && floor_period <= kOverBudget * rs.budget_ms) return false;
    rs.refresh_out_of_reach = true;
    rs.reach_retry_at = now + rs.reach_wait;
    rs.reach_wait = std::min(2.0 * rs.reach_wait, kMaxReachRetry);
    return true;
  }
  const bool retry = now >= rs.reach_retry_at && floor_period <= kUnderBudget * rs.budget_ms;
  if (period > kUnderBudget * rs.budget_ms && !retry) return false;
  rs.refresh_out_of_reach = false;
  return true;
}

}  // namespace

float next_render_share(const RenderShareInput& in) {
  if (!usable(in) || !finite_positive(in.budget_ms)) return in.share;
  const double share = in.share;
  const int floor_steps = steps_of(kRenderShareFloor);
  const int full_steps = steps_of(1.0);
  const int current = std::clamp(steps_of(share), floor_steps, full_steps);
  // Frames that wait for the display come a whole number of refreshes apart
  // whatever their work: the GPU time sizes the move then.
  const double work = work_of(in);
  if (period_of(in) > kOverBudget * in.budget_ms) {
    const int wanted = steps_below(share_for(in.budget_ms, work, in.offscreen_ms, share));
    return from_steps(std::max(std::min(wanted, current - 1), floor_steps));
  }
  if (work <= kUnderBudget * in.budget_ms && current < full_steps && current + 1 < steps_of(in.ceiling))
    return from_steps(current + 1);
  return in.share;
}

double frame_budget_ms(std::optional<double> refresh_hz) {
  if (refresh_hz && *refresh_hz > 0.0 && std::isfinite(*refresh_hz)) return 1000.0 / *refresh_hz;
  return kFallbackPeriodMs;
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

void set_display_refresh(RenderShare& rs, std::optional<double> refresh_hz) {
  const double budget = frame_budget_ms(refresh_hz);
  const bool known = refresh_hz && *refresh_hz > 0.0 && std::isfinite(*refresh_hz);
  if (budget == rs.budget_ms && known == rs.refresh_known) return;
  rs.budget_ms = budget;
  rs.refresh_known = known;
  rs.refresh_out_of_reach = false;
  rs.reach_wait = kReachRetry;
  rs.failed.reset();
  rs.tried_from.reset();
}

double aimed_period_ms(const RenderShare& rs) {
  return rs.refresh_out_of_reach ? std::max(rs.budget_ms, kFallbackPeriodMs) : rs.budget_ms;
}

bool render_share_tick(RenderShare& rs, double now) {
  if (!rs.adaptive) return false;
  if (!rs.period_start) {
    rs.period_start = now;
    rs.load = GpuLoad{};
    rs.period_frames = 0;
    rs.paced_frames = 0;
    rs.last_frame = now;
    return false;
  }
  ++rs.period_frames;
  if (rs.refresh_known && rs.last_frame && paced_interval(1000.0 * (now - *rs.last_frame), rs.budget_ms))
    ++rs.paced_frames;
  rs.last_frame = now;
  const double elapsed = now - *rs.period_start;
  if (elapsed < 1.0) return false;
  rs.period_start = now;
  const GpuLoad load = rs.load;
  rs.load = GpuLoad{};
  const uint32_t frames = rs.period_frames;
  const uint32_t paced_frames = rs.paced_frames;
  rs.period_frames = 0;
  rs.paced_frames = 0;
  // The second after a change still reads back frames of the old size.
  if (rs.settling) {
    rs.settling = false;
    return false;
  }
  if (load.frames == 0) return false;
  const double gpu_frames = static_cast<double>(load.frames);
  RenderShareInput in;
  in.output_ms = load.output_ms / gpu_frames;
  in.offscreen_ms = std::max(0.0, load.busy_ms - load.output_ms) / gpu_frames;
  in.share = rs.share;
  if (elapsed <= kLongestPeriod) in.frame_ms = 1000.0 * elapsed / static_cast<double>(frames);
  in.paced = static_cast<double>(paced_frames) >= kPacedShare * static_cast<double>(frames);
  if (!usable(in)) return false;
  // A share that missed under one aim says nothing under another.
  if (update_reach(rs, in, now)) {
    rs.failed.reset();
    rs.tried_from.reset();
  }
  if (rs.failed && now < rs.failed_until) in.ceiling = *rs.failed;
  in.budget_ms = aimed_period_ms(rs);
  float next = next_render_share(in);
  // A try that misses steps back to where it came from.
  if (rs.tried_from && next < rs.share) next = std::max(next, *rs.tried_from);
  rs.tried_from.reset();
  if (next < rs.share) {
    // The same share missing again, after its wait, is left alone longer.
    const bool again = rs.failed && steps_of(*rs.failed) == steps_of(rs.share);
    rs.failed_wait = again ? std::min(2.0 * rs.failed_wait, kMaxFailMemory) : kFailMemory;
    rs.failed = rs.share;
    rs.failed_until = now + rs.failed_wait;
  } else if (rs.failed && steps_of(rs.share) >= steps_of(*rs.failed)) {
    rs.failed.reset();  // it meets the aim now
  }
  if (next == rs.share) return false;
  if (next > rs.share) rs.tried_from = rs.share;
  rs.share = next;
  rs.settling = true;
  return true;
}

}  // namespace kestro
