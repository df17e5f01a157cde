// When the window's event loop renders and how long it waits.
//
// The runner renders whenever a redraw arrives and requests the next one itself
// each time the loop is about to wait, so presentation paces the frames. Around
// that: no frames while the window is minimized or occluded, and a deadline
// after a failed acquire (50 ms), a skipped frame (one refresh period), a held
// one (50 ms) or a failed rebuild (1 s).
#pragma once

#include <chrono>
#include <optional>

namespace kestro {

using PacingClock = std::chrono::steady_clock;
using PacingInstant = PacingClock::time_point;

inline constexpr std::chrono::milliseconds kAcquireRetry{50};
inline constexpr std::chrono::seconds kRebuildRetry{1};
inline constexpr std::chrono::milliseconds kPreparingPoll{50};

struct PacingState {
  bool has_host = false;
  bool minimized = false;
  bool occluded = false;
  bool surface_error = false;  // the last acquire failed
  std::optional<PacingInstant> deadline;
};

// How the loop waits before the next round of events.
struct LoopWait {
  enum class Kind { Forever, Until } kind = Kind::Forever;
  PacingInstant until{};
  bool request_redraw = false;
};

// The decision when the loop is about to wait. Clears the surface-error flag
// (turning it into a 50 ms deadline) and an expired deadline.
LoopWait about_to_wait(PacingState& state, PacingInstant now);

// One refresh period of the display, clamped to 1 ms .. 1 s; 1/60 s when the
// rate is unknown (or not a positive number).
std::chrono::nanoseconds refresh_period(std::optional<double> refresh_hz);

// Frame outcomes that set a deadline.
void after_skipped_frame(PacingState& state, PacingInstant now, std::optional<double> refresh_hz);
void after_failed_acquire(PacingState& state);
void after_failed_rebuild(PacingState& state, PacingInstant now);
// A held frame (the app prepares under the veil): look again in 50 ms.
void after_held_frame(PacingState& state, PacingInstant now);

// Milliseconds to wait for `until` from `now`, rounded up so that the loop does
// not wake just before the deadline; 0 when it has passed.
int wait_milliseconds(PacingInstant now, PacingInstant until);

}  // namespace kestro
