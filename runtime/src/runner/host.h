// The host: one per run. It owns the app and the runtime services around it and
// drives the frame cycle (update, then render) for both the window and the
// headless runners.
#pragma once

#include <atomic>
#include <memory>

#include "runtime/src/alloc/alloc.h"
#include "runtime/src/runner/app.h"
#include "runtime/src/runner/frame_render.h"
#include "runtime/src/runner/host_phase.h"
#include "runtime/src/runner/render_share.h"
#include "runtime/src/stats/stats.h"
#include "runtime/src/timer/gpu_timer.h"

namespace kestro {

// Hold: nothing on screen can change (the app is preparing, and the window
// shows the opening veil or, after a device loss, its last picture); check
// again shortly without rendering.
enum class UpdateOutcome : uint8_t { Quit, Skip, Render, Hold };

struct AppHost {
  AppConfig config;
  RunOptions options;
  RunSettings run;            // what the run made of the options: its kind, latency, present mode
  GpuContext* gpu = nullptr;  // owned by the runner; replaced on a rebuild
  SystemInfo system;
  ViewSize view;
  InputState input;
  WindowRequests requests;
  // The overlay renderer and its draw list; re-created with the GPU context.
  OverlayState overlay;
  // The app's handle on it (AppInit::overlay, FrameContext::overlay).
  Overlay overlay_handle{&overlay};
  void* app = nullptr;
  std::optional<EventLoopProxy> proxy;  // absent in headless runs
  // The audio engine: survives a device loss; its per-frame step runs before
  // the app's update.
  std::unique_ptr<AudioEngine> audio;
  // Frame statistics and the GPU pass timer, when statistics are on or the run
  // is a bench (the timer also needs timestamp queries).
  std::optional<FrameStats> stats;
  std::unique_ptr<GpuTimer> timer;
  // The size of the app's offscreen passes: fixed, or adaptive in a window run
  // (which sets its budget from the display); the view carries the scale.
  RenderShare render_share;
  // Allocations of the main thread during the last update and render, and a
  // mark at the start of the frame for the count of every thread.
  alloc::Mark frame_mark;
  uint64_t update_allocations = 0;
  uint64_t render_allocations = 0;

  // Reduced motion: the forced flag and the cell holding the system's setting.
  bool reduced_motion_forced = false;
  std::shared_ptr<std::atomic<bool>> reduced_motion_cell = std::make_shared<std::atomic<bool>>(false);

  double time = 0.0;
  float dt = 0.0f;
  uint64_t frame_counter = 0;
  // The opening veil, the app's preparing and a device loss: whether frames
  // were submitted, the veil started, a preparing frame is on screen at the
  // current size, or the last picture is kept while a rebuilt app prepares.
  HostPhase phase = HostPhase::Opening;
  // This frame's update found the app preparing under the waiting veil: a
  // render that acquires the output shows that at the current size.
  bool update_preparing_under_veil = false;
  // Milliseconds spent in the output provider's acquire, kept apart from the CPU
  // frame time.
  double acquire_ms_total = 0.0;

  FrameRenderState frame_state{this};
  FrameRender frame{&frame_state};

  AppHost() = default;
  AppHost(const AppHost&) = delete;
  AppHost& operator=(const AppHost&) = delete;
  ~AppHost();
};

// The host's frame cycle around the app's render operation: the only code that
// starts, inspects and ends a FrameRender.
struct FrameCycle {
  // A new frame drawn through `provider`: nothing acquired or drawn yet.
  static void begin(FrameRender& frame, OutputProvider& provider);
  // The host the frame belongs to.
  static AppHost& host(FrameRender& frame);
  // Whether the overlay recorded its draws this frame.
  static bool overlay_drawn(const FrameRender& frame);
  // Whether the output view was acquired (and so drawn into).
  static bool acquired(const FrameRender& frame);
  // The frame's encoder, when something was recorded; the frame has none after.
  static Owned<WGPUCommandEncoder> take_encoder(FrameRender& frame);
  // Releases the output view once the frame is submitted.
  static void end(FrameRender& frame);
};

// The host with its overlay, audio, timer, chrome and the app constructed and
// sized for a run of `run`'s kind (a window, or a headless capture or bench);
// fails with the chrome's text when its font or badge does not parse.
Result<std::unique_ptr<AppHost>> build_host(const AppConfig& config, const RunSettings& run, const RunOptions& options,
                                            GpuContext& gpu, const ViewSize& view,
                                            std::optional<EventLoopProxy> proxy = std::nullopt);
// After a device loss: the host takes the new context, a new overlay gets the
// chrome again (shown since `now` - 10 s once frames were submitted, so it is
// at full opacity at once; the veil likewise once it had started) and a new
// app is constructed and resized with the same inputs as at the start. The
// old app is destroyed first; the caller drops the old context afterwards.
// Frames were shown before: while the new app prepares, updates hold and the
// window keeps its last picture.
Status host_rebuild(AppHost& host, GpuContext& gpu, double now);
// The window's picture is gone (its size changed, or it was hidden and shown
// again): the next update that finds the app preparing renders once before
// holding again, and a last picture kept after a device loss gives way to the
// opening veil, which clears once the app is ready.
void host_picture_lost(AppHost& host);
// The veil, the config's chrome and, in a window run with statistics, the
// frame-time graph in the host's overlay; fails with the chrome's text when
// its font or badge does not parse.
Status install_chrome(AppHost& host);
void host_resize(AppHost& host, const ViewSize& view);
// Feeds the statistics with a finished frame: its CPU and acquire milliseconds,
// the instant it ended, and the frame's allocation counts.
void host_record_frame(AppHost& host, double cpu_ms, double acquire_ms, Instant now);
UpdateOutcome host_update(AppHost& host, double t, float dt);
// Renders one frame through `provider`; true when an output was acquired. The
// overlay is drawn inside the app's pass when the app asks for it, else in a
// "chrome" pass of its own when it has instances or nothing drew into the
// frame (that pass clears to the config's clear colour).
bool host_render(AppHost& host, OutputProvider& provider);
// In place of host_render for a frame stepped over without a picture: the
// app's step operation, and the run's phase as after a submitted frame, so
// that the frames after it see what they would after rendered ones.
void host_step_frame(AppHost& host);

}  // namespace kestro
