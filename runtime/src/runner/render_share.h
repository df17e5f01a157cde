// Adaptive render resolution: the app's offscreen passes run at a share of each
// side of the output's size (the render share of the ViewSize, which the
// --render-scale option sets; not the pixel density of --scale), chosen once a second
// so that frames come at the display's refresh rate, or at 30 a second when the
// rate is unknown or even the smallest share can't reach it. The output-sized
// passes (the app's final pass, the overlay) are not scaled, so text and the
// chrome stay sharp.
//
// What decides is the frame period measured on the frame clock: on a CPU
// rasteriser the GPU work competes with the CPU, so the GPU time alone does
// not tell the frame rate. The GPU pass timer's figures size the moves down:
// the offscreen passes' time is taken as proportional to their pixel count
// (the square of the share). Moves up are tries of one step when the frames
// come with margin; a try that misses steps back, and a share that missed is
// not tried again for a while (longer each time the same share misses again).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "runtime/src/stats/stats.h"
#include "runtime/src/view/view_size.h"

namespace kestro {

// The smallest adaptive share, of each side: a sixteenth of the pixels.
inline constexpr float kRenderShareFloor = 0.25f;
// Adaptive shares are multiples of this step.
inline constexpr float kRenderShareStep = 0.05f;
// Shares of the aimed frame period: a measured period above `kOverBudget`
// misses the aim (the share shrinks); one of at most `kUnderBudget` meets it
// with margin (the share may try a step up). The band between the marks keeps
// the share from oscillating.
inline constexpr double kOverBudget = 1.05;
inline constexpr double kUnderBudget = 0.9;
// The frame period aimed at when the refresh rate is unknown or out of reach.
inline constexpr double kFallbackPeriodMs = 1000.0 / 30.0;
// Seconds a share that missed the aim is not tried again; the wait doubles
// each time the same share misses again, up to kMaxFailMemory.
inline constexpr double kFailMemory = 30.0;
inline constexpr double kMaxFailMemory = 240.0;
// Seconds until the refresh rate, found out of reach, is tried again; the wait
// doubles after each try that misses, up to kMaxReachRetry.
inline constexpr double kReachRetry = 30.0;
inline constexpr double kMaxReachRetry = 480.0;
// A period of the frame clock longer than this (seconds) held a pause (a
// minimised window, a stall): its frame period is left out.
inline constexpr double kLongestPeriod = 3.0;

struct RenderShareInput {
  double offscreen_ms = 0.0;             // GPU time per frame of the passes at the internal size
  double output_ms = 0.0;                // GPU time per frame of the passes at the output's size
  double budget_ms = kFallbackPeriodMs;  // the frame period aimed at
  float share = 1.0f;                    // the share the figures were measured at
  // The measured frame period; when not finite the GPU time stands for it.
  double frame_ms = std::numeric_limits<double>::quiet_NaN();
  // Whether the frames waited for the display's refresh: their period then
  // holds the wait and says nothing of the margin, which the GPU time tells.
  bool paced = false;
  // A share that missed the aim lately: the share does not grow to it.
  float ceiling = 2.0f;
};

// The share for the next second. A frame period over the budget shrinks the
// share at least one step, to where the figures put the period at the budget
// (the most they can save: a pass with a fixed cost saves less); a period with
// margin grows it one step when the step stays under the ceiling; otherwise it
// stays. The result is a multiple of the step between
// kRenderShareFloor and 1; GPU figures that are not finite or not positive
// keep the share.
float next_render_share(const RenderShareInput& in);

// The frame budget: the refresh period of the display, 1/30 s when unknown.
double frame_budget_ms(std::optional<double> refresh_hz);

struct RenderShare {
  bool adaptive = false;
  float share = 1.0f;
  double budget_ms = kFallbackPeriodMs;  // the display's refresh period (see frame_budget_ms)
  bool refresh_known = false;
  GpuLoad load;                        // filled by the GPU pass timer
  std::optional<double> period_start;  // frame clock, seconds
  uint32_t period_frames = 0;          // frames since period_start
  // The last frame's time, and the frames since period_start whose interval
  // was a whole number of refresh periods.
  std::optional<double> last_frame;
  uint32_t paced_frames = 0;
  bool settling = false;  // the share changed in the last period
  // The share a try one step up left, while the try is measured.
  std::optional<float> tried_from;
  // The share that last missed the aim, until when it is not tried again, and
  // how long it was left alone.
  std::optional<float> failed;
  double failed_until = 0.0;
  double failed_wait = kFailMemory;
  // Whether even the floor misses the refresh rate (then 30 a second is
  // aimed at), when the refresh rate is tried again, and the next wait.
  bool refresh_out_of_reach = false;
  double reach_retry_at = 0.0;
  double reach_wait = kReachRetry;
};

// A run's setting: the fixed `option` when given (in (0, 1]), else adaptive in
// a window run and the full size in a headless one.
RenderShare make_render_share(std::optional<float> option, bool window);

// The display's refresh rate (none when unknown) sets the budget; a new rate
// is aimed at afresh.
void set_display_refresh(RenderShare& rs, std::optional<double> refresh_hz);

// The frame period aimed at now: the budget, or 1/30 s when the refresh rate
// is out of reach (the budget when that is longer).
double aimed_period_ms(const RenderShare& rs);

// Called every frame with the frame clock: once a second, when the timer
// delivered figures, picks the next share from them and from the frames the
// second held. True when the share changed.
bool render_share_tick(RenderShare& rs, double now);

}  // namespace kestro
