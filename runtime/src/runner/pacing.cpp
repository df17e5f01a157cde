/*
 * Stores frame outcomes as one deadline or an error flag, and turns them into a wait or a redraw
 * request when the loop is about to wait. A newer outcome overwrites an older deadline.
 */
#include "runtime/src/runner/pacing.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kestro {

LoopWait about_to_wait(PacingState& state, PacingInstant now) {
  LoopWait wait;
  if (!state.has_host) return wait;
  // Returns before the flag and the deadline are touched, so both are kept until the window can
  // show frames again.
  if (state.minimized || state.occluded) return wait;
  if (state.surface_error) {
    state.surface_error = false;
    state.deadline = now + kAcquireRetry;
  }
  if (state.deadline && *state.deadline > now) {
    wait.kind = LoopWait::Kind::Until;
    wait.until = *state.deadline;
    return wait;
  }
  state.deadline.reset();
  wait.request_redraw = true;
  return wait;
}

std::chrono::nanoseconds refresh_period(std::optional<double> refresh_hz) {
  double seconds = 1.0 / 60.0;
  if (refresh_hz && *refresh_hz > 0.0 && std::isfinite(*refresh_hz)) seconds = 1.0 / *refresh_hz;
  seconds = std::clamp(seconds, 0.001, 1.0);
  return std::chrono::nanoseconds(static_cast<int64_t>(std::llround(seconds * 1e9)));
}

void after_skipped_frame(PacingState& state, PacingInstant now, std::optional<double> refresh_hz) {
  state.deadline = now + refresh_period(refresh_hz);
}

// Sets no deadline, having no time to count from: about_to_wait starts the 50 ms at its own now.
void after_failed_acquire(PacingState& state) { state.surface_error = true; }

void after_held_frame(PacingState& state, PacingInstant now) { state.deadline = now + kPreparingPoll; }

void after_failed_rebuild(PacingState& state, PacingInstant now) { state.deadline = now + kRebuildRetry; }

int wait_milliseconds(PacingInstant now, PacingInstant until) {
  if (until <= now) return 0;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
  // Integer division rounded up: 16666667 ns + 999999 gives 17666666, so 17 ms.
  int64_t ms = (ns + 999999) / 1000000;
  return static_cast<int>(std::min<int64_t>(ms, INT_MAX));
}

}  // namespace kestro
