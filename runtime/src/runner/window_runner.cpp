#include "runtime/src/runner/window_runner.h"

#include <SDL_syswm.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "runtime/src/format/format.h"
#include "runtime/src/images/svg.h"
#include "runtime/src/platform/platform.h"
#include "runtime/src/runner/fail.h"
#include "runtime/src/runner/window_system.h"
#include "runtime/src/stats/stats.h"

namespace kestro {

ViewSize window_view(uint32_t pixel_width, uint32_t pixel_height, float scale_factor, const AppConfig& config) {
  return compute_view_size(static_cast<float>(pixel_width) / scale_factor,
                           static_cast<float>(pixel_height) / scale_factor, scale_factor, config.max_scale,
                           config.text_unit_rule);
}

bool same_view(const ViewSize& a, const ViewSize& b) {
  return a.logical_width == b.logical_width && a.logical_height == b.logical_height && a.pixel_width == b.pixel_width &&
         a.pixel_height == b.pixel_height && a.pixel_density == b.pixel_density && a.text_unit == b.text_unit;
}

std::string setup_line(const std::string& adapter_name, WGPUBackendType backend, WGPUTextureFormat format,
                       WGPUPresentMode present_mode, uint32_t frames_in_flight, const ViewSize& view,
                       std::optional<double> refresh_hz, const std::optional<std::string>& audio,
                       const std::optional<std::string>& listen) {
  std::string line = "[stats] " + adapter_name + " (" + backend_name(backend) + ") | " + format_name(format) + " " +
                     present_mode_name(present_mode) + " latency " + std::to_string(frames_in_flight) + " | " +
                     std::to_string(view.pixel_width) + "x" + std::to_string(view.pixel_height) + " at ";
  append_plain(line, view.pixel_density);
  line += "x | srgb-tagged ";
  line += is_srgb_format(format) ? "true" : "false";
  line += " | ";
  if (refresh_hz) {
    append_fixed(line, *refresh_hz, 1);
    line += " Hz";
  } else {
    line += "refresh rate unknown";
  }
  if (audio) line += " | audio " + *audio;
  if (listen) line += " | listen: " + *listen;
  line += '\n';
  return line;
}

std::optional<SurfaceSource> window_surface_source(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return std::nullopt;
  SurfaceSource source;
  switch (info.subsystem) {
    case SDL_SYSWM_X11:
      source.system = SurfaceSource::System::X11;
      source.display = info.info.x11.display;
      source.xlib_window = static_cast<uint64_t>(info.info.x11.window);
      return source;
    case SDL_SYSWM_WAYLAND:
      source.system = SurfaceSource::System::Wayland;
      source.display = info.info.wl.display;
      source.wayland_surface = info.info.wl.surface;
      return source;
    default: return std::nullopt;
  }
}

Result<std::vector<uint8_t>> window_icon_pixels(std::span<const uint8_t> svg, uint32_t size) {
  auto pixels = svg_rasterise(svg, size, size);
  if (!pixels) return pixels;
  // Premultiplied to straight alpha, which is what the window library takes.
  std::vector<uint8_t>& p = pixels.value();
  for (size_t i = 0; i + 3 < p.size(); i += 4) {
    const uint32_t a = p[i + 3];
    if (a == 0 || a == 255) continue;
    for (size_t c = 0; c < 3; ++c)
      p[i + c] = static_cast<uint8_t>(std::min<uint32_t>(255, (p[i + c] * 255 + a / 2) / a));
  }
  return pixels;
}

namespace {

double seconds_between(PacingInstant from, PacingInstant to) {
  return std::chrono::duration<double>(to - from).count();
}

std::array<uint32_t, 2> client_pixels(SDL_Window* window) {
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(window, &w, &h);
  return {static_cast<uint32_t>(std::max(w, 0)), static_cast<uint32_t>(std::max(h, 0))};
}

// Physical pixels per window unit. SDL's X11 windows are sized in pixels, so
// this is 1 there; where SDL scales windows it is the ratio it uses.
float window_scale_factor(SDL_Window* window) {
  int w = 0, h = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(window, &w, &h);
  SDL_GetWindowSizeInPixels(window, &pw, &ph);
  if (w <= 0 || pw <= 0) return 1.0f;
  return static_cast<float>(pw) / static_cast<float>(w);
}

double now_seconds(const WindowRunner& r) { return seconds_between(r.start, PacingClock::now()); }

void request_redraw(WindowRunner& r) { r.redraw_requested = true; }

// The app's icon on the window. A picture built into the program that does not
// rasterise stops the run, like the other built-in pictures. (X11's headers
// take the name Status for a macro here.)
Result<std::monostate> set_window_icon(SDL_Window* window, std::span<const uint8_t> svg) {
  if (svg.empty()) return ok_status();
  constexpr uint32_t kSize = 128;
  auto pixels = window_icon_pixels(svg, kSize);
  if (!pixels) return Failure{pixels.error()};
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceWithFormatFrom(pixels.value().data(), kSize, kSize, 32, kSize * 4, SDL_PIXELFORMAT_RGBA32);
  if (!surface) return ok_status();
  SDL_SetWindowIcon(window, surface);
  SDL_FreeSurface(surface);
  return ok_status();
}

void store_window_position(WindowRunner& r) {
  std::array<int32_t, 2> p = platform::window_outer_position(r.window.get());
  r.host->input.window_moved(static_cast<float>(p[0]) / r.scale_factor, static_cast<float>(p[1]) / r.scale_factor);
}

SDL_SystemCursor system_cursor(CursorIcon icon) {
  switch (icon) {
    case CursorIcon::Crosshair: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    // SDL has no open and closed hand: both grab icons are the hand.
    case CursorIcon::Grab:
    case CursorIcon::Grabbing:
    case CursorIcon::Pointer: return SDL_SYSTEM_CURSOR_HAND;
    case CursorIcon::Move: return SDL_SYSTEM_CURSOR_SIZEALL;
    case CursorIcon::NotAllowed: return SDL_SYSTEM_CURSOR_NO;
    case CursorIcon::Text: return SDL_SYSTEM_CURSOR_IBEAM;
    case CursorIcon::Default: return SDL_SYSTEM_CURSOR_ARROW;
  }
  return SDL_SYSTEM_CURSOR_ARROW;
}

void apply_window_requests(WindowRunner& r) {
  // The Pointer icon while the overlay has a link under the pointer.
  const bool over_link = r.host->overlay.links.hovered_id.has_value();
  WindowCommands c = plan_window_requests(r.host->requests, r.applied_cursor, over_link);
  SDL_Window* window = r.window.get();
  if (c.fullscreen) SDL_SetWindowFullscreen(window, *c.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  if (c.title) SDL_SetWindowTitle(window, c.title->c_str());
  if (c.icon) {
    auto& cursor = r.cursors[static_cast<size_t>(*c.icon)];
    if (!cursor) cursor.reset(SDL_CreateSystemCursor(system_cursor(*c.icon)));
    if (cursor) SDL_SetCursor(cursor.get());
  }
  if (c.cursor_hidden) SDL_ShowCursor(*c.cursor_hidden ? SDL_DISABLE : SDL_ENABLE);
}

// The audio output pauses while the window is minimized or occluded, when the
// app asks for that.
void sync_audio_pause(WindowRunner& r) {
  if (r.host && r.host->audio && r.host->config.audio.pause_when_hidden)
    audio_set_paused(*r.host->audio, r.pacing.minimized || r.pacing.occluded);
}

// The window is visible again: the next frame gets dt = 0, and what it showed
// before it was hidden is gone.
void shown_again(WindowRunner& r) {
  r.previous_frame.reset();
  if (r.host) host_picture_lost(*r.host);
  request_redraw(r);
}

// Window events that change the minimized flag: restoring forgets the previous
// frame (the next one gets dt = 0) unless the window is still occluded.
void set_minimized(WindowRunner& r, bool minimized) {
  if (minimized == r.pacing.minimized) return;
  r.pacing.minimized = minimized;
  sync_audio_pause(r);
  if (!minimized && !r.pacing.occluded) shown_again(r);
}

void set_occluded(WindowRunner& r, bool occluded) {
  if (occluded == r.pacing.occluded) return;
  r.pacing.occluded = occluded;
  sync_audio_pause(r);
  if (!occluded && !r.pacing.minimized) shown_again(r);
}

void resize(WindowRunner& r) {
  SDL_Window* window = r.window.get();
  const std::array<uint32_t, 2> pixels = client_pixels(window);
  const bool minimized = pixels[0] == 0 || pixels[1] == 0 || (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0;
  set_minimized(r, minimized);
  if (minimized || !r.host) return;
  r.scale_factor = window_scale_factor(window);
  const ViewSize view = window_view(pixels[0], pixels[1], r.scale_factor, r.host->config);
  if (r.presenter) {
    if (pixels[0] != r.presenter->width || pixels[1] != r.presenter->height) {
      presenter_reconfigure(*r.presenter, pixels[0], pixels[1]);
      host_picture_lost(*r.host);
    }
    presenter_resize_capped(*r.presenter, view.pixel_width, view.pixel_height);
  }
  if (!same_view(view, r.host->view)) host_resize(*r.host, view);
  r.refresh_hz = platform::display_refresh_rate(window);
  set_display_refresh(r.host->render_share, r.refresh_hz);
  request_redraw(r);
}

// Whether the GPU layer makes a surface for the window. The one this runtime
// ships with is built without Wayland surfaces (it refuses their source), so
// a Wayland window is drawn through the presenter's copy path instead.
bool presents_directly(const SurfaceSource& source) { return source.system == SurfaceSource::System::X11; }

// The context for the window: with its surface when the GPU layer presents to
// it, else without one.
Result<std::unique_ptr<GpuContext>> build_window_gpu(const GpuRequirements& requirements, const SurfaceSource& source) {
  return build_gpu_context(requirements, presents_directly(source) ? std::optional(source) : std::nullopt);
}

// A new device, surface configuration and app after the device was lost; false
// when no device can be had yet. `now` is the frame's time.
bool rebuild(WindowRunner& r, double now) {
  say(Message::Rebuilding);
  r.presenter.reset();
  // The window takes one surface at a time: the old one goes before a new one
  // is made.
  r.gpu->surface.reset();
  const AppConfig& config = r.host->config;
  auto source = window_surface_source(r.window.get());
  if (!source) return false;
  auto built = build_window_gpu(config.gpu, *source);
  if (!built || (presents_directly(*source) && !built.value()->surface)) return false;
  std::unique_ptr<GpuContext> gpu = std::move(built.value());
  gpu->window = r.window.get();
  const std::array<uint32_t, 2> pixels = client_pixels(r.window.get());
  r.presenter = make_presenter(*gpu, pixels[0], pixels[1], r.settings.frames_in_flight, r.settings.present);
  presenter_resize_capped(*r.presenter, r.host->view.pixel_width, r.host->view.pixel_height);
  if (auto rebuilt = host_rebuild(*r.host, *gpu, now); !rebuilt) fail_and_exit(Message::AppDidntStart, rebuilt.error());
  r.gpu = std::move(gpu);  // the old context goes after the app that used it
  return true;
}

// One frame: the window frame cycle.
void redraw(WindowRunner& r) {
  if (!r.host) return;
  const PacingInstant frame_start = PacingClock::now();
  const double t = seconds_between(r.start, frame_start);
  if (r.pacing.minimized || r.pacing.occluded) return;
  const float dt = r.previous_frame ? static_cast<float>(seconds_between(*r.previous_frame, frame_start)) : 0.0f;
  r.previous_frame = frame_start;

  if (r.gpu->is_lost() && !rebuild(r, t)) {
    after_failed_rebuild(r.pacing, PacingClock::now());
    return;
  }

  AppHost& host = *r.host;
  const UpdateOutcome outcome = host_update(host, t, dt);
  apply_window_requests(r);
  switch (outcome) {
    case UpdateOutcome::Quit: r.exit_requested = true; return;
    case UpdateOutcome::Skip: after_skipped_frame(r.pacing, PacingClock::now(), r.refresh_hz); return;
    case UpdateOutcome::Hold: after_held_frame(r.pacing, PacingClock::now()); return;
    case UpdateOutcome::Render: break;
  }
  if (!r.presenter) return;
  const double acquire_before = host.acquire_ms_total;
  OutputProvider provider = r.presenter->provider();
  const bool drawn = host_render(host, provider);
  if (r.presenter->surface_error) {
    r.presenter->surface_error = false;
    after_failed_acquire(r.pacing);
  }
  if (!drawn || !presenter_present(*r.presenter)) return;
  if (host.stats) {
    const PacingInstant end = PacingClock::now();
    const double acquire_ms = host.acquire_ms_total - acquire_before;
    host_record_frame(host, milliseconds_between(frame_start, end) - acquire_ms, acquire_ms, end);
    if (host.audio->output_state == OutputState::Running) host.stats->audio_underruns = audio_underruns(*host.audio);
    // The live input's level while it is heard (not after its server went).
    if (audio_listening(*host.audio)) {
      const AudioAnalysis& heard = host.audio->analysis.record;
      record_listen(*host.stats, heard.level, heard.onset);
    } else {
      host.stats->listen.reset();
    }
    report_if_due(*host.stats, PacingClock::now());
  }
}

// The first resumption: the window and everything that needs it. False after
// the message of a failure the run cannot go on after.
bool resumed(WindowRunner& r) {
  // 1.
  if (!r.pending_config || !r.pending_options) return true;
  const AppConfig config = std::move(*r.pending_config);
  const RunOptions options = std::move(*r.pending_options);
  r.pending_config.reset();
  r.pending_options.reset();

  // 2. The window, at the default size in logical pixels (SDL's X11 windows
  // count one unit per pixel).
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  const int width = static_cast<int>(std::lround(config.default_width));
  const int height = static_cast<int>(std::lround(config.default_height));
  r.window.reset(SDL_CreateWindow(config.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                  std::max(width, 1), std::max(height, 1), flags));
  if (!r.window) {
    say(Message::NoWindow, {SDL_GetError()});
    return false;
  }
  if (auto icon = set_window_icon(r.window.get(), config.icon_svg); !icon) {
    say(Message::WindowIcon, {icon.error()});
    return false;
  }
  SDL_StartTextInput();

  // 3. The GPU context with the window's surface.
  auto source = window_surface_source(r.window.get());
  if (!source) {
    say_text(Message::UnsupportedWindowSystem,
             unsupported_window_system_text(SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "none"));
    return false;
  }
  auto built = build_window_gpu(config.gpu, *source);
  if (!built) {
    say(Message::NoWebGpu, {built.error()});
    return false;
  }
  r.gpu = std::move(built.value());
  if (presents_directly(*source) && !r.gpu->surface) {
    say(Message::NoSurface);
    return false;
  }
  r.gpu->window = r.window.get();

  // 4. The view.
  const std::array<uint32_t, 2> pixels = client_pixels(r.window.get());
  r.scale_factor = window_scale_factor(r.window.get());
  const ViewSize view = window_view(pixels[0], pixels[1], r.scale_factor, config);

  // 5. The presenter and its capped target.
  r.presenter = make_presenter(*r.gpu, pixels[0], pixels[1], r.settings.frames_in_flight, r.settings.present);
  presenter_resize_capped(*r.presenter, view.pixel_width, view.pixel_height);

  // 6. The display's refresh rate.
  r.refresh_hz = platform::display_refresh_rate(r.window.get());

  // 7. The host (an app that asked for sound at the start has its output
  // open now).
  auto host = build_host(config, r.settings, options, *r.gpu, view, r.proxy);
  if (!host) {
    say_text(Message::AppDidntStart, host.error());
    return false;
  }
  r.host = std::move(host.value());

  // 8. The set-up line, naming the audio output when it runs and the live
  // input heard.
  if (options.stats) {
    std::fputs(setup_line(r.gpu->adapter_name, r.gpu->details.backend, r.presenter->format, r.presenter->present_mode,
                          r.settings.frames_in_flight, view, r.refresh_hz, audio_output_text(*r.host->audio),
                          audio_input_text(*r.host->audio))
                   .c_str(),
               stderr);
  }

  r.host->requests.fullscreen = options.fullscreen;
  set_display_refresh(r.host->render_share, r.refresh_hz);
  r.pacing.minimized = pixels[0] == 0 || pixels[1] == 0;
  sync_audio_pause(r);

  // 9. The window's position.
  store_window_position(r);

  // 10.
  r.pacing.has_host = true;
  request_redraw(r);
  return true;
}

void window_event(WindowRunner& r, const SDL_WindowEvent& e) {
  switch (e.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_DISPLAY_CHANGED: resize(r); break;
    case SDL_WINDOWEVENT_MOVED:
      if (r.host) store_window_position(r);
      resize(r);
      break;
    // SDL reports a window that is unmapped (hidden, on another desktop, or
    // minimized by some window managers); it has no finer occlusion event.
    case SDL_WINDOWEVENT_HIDDEN: set_occluded(r, true); break;
    case SDL_WINDOWEVENT_SHOWN: set_occluded(r, false); break;
    case SDL_WINDOWEVENT_CLOSE: r.exit_requested = true; break;
    default: break;
  }
}

void handle_event(WindowRunner& r, const SDL_Event& e) {
  if (e.type == SDL_QUIT) {
    r.exit_requested = true;
    return;
  }
  if (r.proxy.event_type != 0 && e.type == r.proxy.event_type) {
    request_redraw(r);
    return;
  }
  if (r.host) {
    bool release_from_focus_loss = false;
    if (e.type == SDL_KEYUP) {
      SDL_Event ahead[16];
      int n = SDL_PeepEvents(ahead, 16, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
      release_from_focus_loss = n > 0 && focus_loss_follows(std::span<const SDL_Event>(ahead, static_cast<size_t>(n)),
                                                            SDL_GetWindowID(r.window.get()));
    }
    const InputView view{r.scale_factor, r.host->view.logical_width, r.host->view.logical_height};
    InputEffects effects = feed_input(r.input, r.host->input, e, now_seconds(r), view, release_from_focus_loss);
    if (effects.escape_pressed && r.host->requests.fullscreen) {
      r.host->requests.fullscreen_request = FullscreenRequest::Off;
      apply_window_requests(r);
    }
  }
  if (e.type == SDL_WINDOWEVENT) window_event(r, e.window);
  if (e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT) SDL_free(e.drop.file);
}

void flush_pending_input(WindowRunner& r) {
  if (!r.host) return;
  InputEffects effects = flush_input(r.input, r.host->input);
  if (effects.escape_pressed && r.host->requests.fullscreen) {
    r.host->requests.fullscreen_request = FullscreenRequest::Off;
    apply_window_requests(r);
  }
}

// Events handled in one turn of the loop, before the frame: a backlog of
// input is worked off over several frames instead of holding the frame back
// (and the per-frame input lists growing) until the queue is empty. A run of
// queued mouse motion counts as one event.
constexpr size_t kEventsPerTurn = 1024;

// Notes the quit and close requests as SDL makes them, on whatever thread, and
// whatever the queue holds: SDL queues a request made of a signal behind every
// event already queued, and drops it when the queue is full.
int SDLCALL note_quit_request(void* runner, SDL_Event* event) {
  if (is_quit_request(*event)) static_cast<WindowRunner*>(runner)->quit_requested.store(true);
  return 1;
}

// The loop: gather events (without waiting when a redraw is due), at most a
// turn's worth, render a requested redraw, then decide how to wait. A quit or
// close request ends it at the next event, whatever is queued before it.
void run_loop(WindowRunner& r) {
  LoopWait wait;
  while (!r.exit_requested) {
    SDL_Event e;
    int got = 0;
    if (r.redraw_requested) {
      got = SDL_PollEvent(&e);
    } else if (wait.kind == LoopWait::Kind::Until) {
      got = SDL_WaitEventTimeout(&e, wait_milliseconds(PacingClock::now(), wait.until));
    } else {
      got = SDL_WaitEvent(&e);
      if (!got) {
        say(Message::EventLoopStopped, {SDL_GetError()});
        return;
      }
    }
    size_t handled = 0;
    while (got && !r.exit_requested && !r.quit_requested.load()) {
      if (is_mouse_motion(e)) fold_queued_motion(e);
      handle_event(r, e);
      if (++handled == kEventsPerTurn) {
        // More is queued. The window library looks for signals when it reads
        // the window system, which its polling skips until the events of the
        // previous read are taken: read now, so a signal is seen this turn.
        SDL_PumpEvents();
        break;
      }
      got = SDL_PollEvent(&e);
    }
    if (r.quit_requested.load()) r.exit_requested = true;
    if (r.exit_requested) break;
    flush_pending_input(r);
    if (r.redraw_requested) {
      r.redraw_requested = false;
      redraw(r);
    }
    if (r.exit_requested) break;
    wait = about_to_wait(r.pacing, PacingClock::now());
    if (wait.request_redraw) {
      request_redraw(r);
    } else if (r.presenter) {
      presenter_flush(*r.presenter);  // the frames held back, before the loop sleeps
    }
  }
}

// Starts the window library's video on the first window system that the
// environment names and that answers.
bool start_video(const WindowSystemEnv& env) {
  for (const std::string& driver : video_drivers_to_try(env)) {
    // SDL_VIDEODRIVER, when set, is read by the library itself.
    if (!env.video_driver) SDL_SetHint(SDL_HINT_VIDEODRIVER, driver.c_str());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
  }
  return false;
}

}  // namespace

int run_window(const AppConfig& config, const RunSettings& settings, const RunOptions& options) {
  // SDL's defaults that differ from a plain desktop window's: keep the screen
  // saver and a fullscreen window that stays when focus goes; touches are not
  // turned into mouse events. SDL turns SIGINT and SIGTERM into a quit request,
  // so a session that ends, or Ctrl+C, closes the window like its close button.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  int status = 0;
  if (SDL_Init(SDL_INIT_EVENTS) != 0) {
    say(Message::NoEventLoop, {SDL_GetError()});
    SDL_Quit();
    return 1;
  }
  const WindowSystemEnv env = read_window_system_env();
  if (!start_video(env)) {
    say_text(Message::NoWindowSystem, no_window_system_text(env, SDL_GetError()));
    SDL_Quit();
    return 1;
  }
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);

  {
    WindowRunner r;
    r.pending_config = config;
    r.pending_options = options;
    r.settings = settings;
    uint32_t user_event = SDL_RegisterEvents(1);
    if (user_event != static_cast<uint32_t>(-1)) r.proxy.event_type = user_event;
    r.start = PacingClock::now();
    SDL_AddEventWatch(note_quit_request, &r);
    if (resumed(r)) {
      run_loop(r);
    } else {
      status = 1;
    }
    SDL_DelEventWatch(note_quit_request, &r);
    // The host (and the app with it) goes first, then the presenter, the
    // context and the window.
    r.host.reset();
    r.presenter.reset();
    r.gpu.reset();
    for (auto& cursor : r.cursors) cursor.reset();
    r.window.reset();
  }
  SDL_Quit();
  std::fflush(stdout);
  return status;
}

}  // namespace kestro
