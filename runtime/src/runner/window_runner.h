// The window run: one SDL window on X11 or Wayland, its event loop, and the frame cycle
// that drives the host in it.
//
// On the first resumption (right before the loop runs) the runner creates the
// window, the GPU context with its surface, the presenter, prints the "[stats]"
// set-up line when statistics are on, and builds the host. Then it turns window
// events into input, resizes, paces frames (see pacing.h), renders, presents and
// applies the app's window requests until the window is closed.
#pragma once

#include <SDL.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/src/gpu/context.h"
#include "runtime/src/runner/app.h"
#include "runtime/src/runner/event_loop.h"
#include "runtime/src/runner/host.h"
#include "runtime/src/runner/pacing.h"
#include "runtime/src/runner/presenter.h"
#include "runtime/src/runner/window_input.h"
#include "runtime/src/runner/window_requests.h"

namespace kestro {

// The view of a client area of pixel_width x pixel_height physical pixels at a
// scale factor: logical size = pixels / scale, density = scale (capped by the
// config's max_scale).
ViewSize window_view(uint32_t pixel_width, uint32_t pixel_height, float scale_factor, const AppConfig& config);
bool same_view(const ViewSize& a, const ViewSize& b);

// The one-line description of the display set-up, with its line break:
// "[stats] llvmpipe (LLVM 15.0.6, 256 bits) (Vulkan) | Bgra8Unorm Fifo latency 2 |
//  1440x900 at 1x | srgb-tagged false | 60.0 Hz" (on one line), followed by
// " | audio " and the audio output's description when sound plays, and
// " | listen: " and the live input's ("system (monitor of SINK)") when one is
// heard.
std::string setup_line(const std::string& adapter_name, WGPUBackendType backend, WGPUTextureFormat format,
                       WGPUPresentMode present_mode, uint32_t frames_in_flight, const ViewSize& view,
                       std::optional<double> refresh_hz, const std::optional<std::string>& audio = std::nullopt,
                       const std::optional<std::string>& listen = std::nullopt);

// The native window of an SDL window, for its surface: the X11 display and
// window, or the Wayland display and surface; nothing on other systems.
std::optional<SurfaceSource> window_surface_source(SDL_Window* window);

// The window's icon from an SVG document: size x size pixels, RGBA8 with
// straight alpha, rows top to bottom.
Result<std::vector<uint8_t>> window_icon_pixels(std::span<const uint8_t> svg, uint32_t size);

struct SdlWindowDeleter {
  void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};
struct SdlCursorDeleter {
  void operator()(SDL_Cursor* cursor) const { SDL_FreeCursor(cursor); }
};

struct WindowRunner {
  // Taken when the window is created.
  std::optional<AppConfig> pending_config;
  std::optional<RunOptions> pending_options;
  RunSettings settings;  // the run's frames in flight and present preference
  EventLoopProxy proxy;

  PacingInstant start{};                        // origin of the frame clock
  std::optional<PacingInstant> previous_frame;  // absent before the first frame and after occlusion
  PacingState pacing;                           // minimized, occluded, surface error, deadline
  bool redraw_requested = false;
  bool exit_requested = false;
  // A quit or close request was made (set by SDL's event watch, on any thread,
  // as the request is queued).
  std::atomic<bool> quit_requested{false};

  // Declared in the order they are built; destroyed in reverse.
  std::unique_ptr<SDL_Window, SdlWindowDeleter> window;
  std::unique_ptr<GpuContext> gpu;
  std::unique_ptr<Presenter> presenter;  // absent after a device loss until rebuilt
  std::unique_ptr<AppHost> host;

  float scale_factor = 1.0f;
  std::optional<double> refresh_hz;
  WindowInput input;
  AppliedCursor applied_cursor;
  std::array<std::unique_ptr<SDL_Cursor, SdlCursorDeleter>, 8> cursors;  // by CursorIcon, made when first used
};

// The entry point's window run: creates the event loop and runs it until the
// window closes. Returns the process's exit status: 0, or 1 after the message
// of a failure to start (no event loop, window, GPU or app). A failure in the
// middle of the run that nothing can be returned from (the app not rebuilt
// after the device was lost) ends the process with its message.
int run_window(const AppConfig& config, const RunSettings& settings, const RunOptions& options);

}  // namespace kestro
