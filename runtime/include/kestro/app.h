// The contract between the runtime and the one app it runs: what the app
// declares up front, what it sees each frame, and the operations the runtime
// calls on it (construct, resize, update, render, step, destroy), each
// optional.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kestro/audio.h>
#include <kestro/chrome.h>
#include <kestro/frame.h>
#include <kestro/gpu.h>
#include <kestro/input.h>
#include <kestro/options.h>
#include <kestro/overlay.h>
#include <kestro/run.h>
#include <kestro/view.h>

namespace kestro {

struct SystemInfo {
  uint32_t logical_processors = 4;
  double memory_gib = 0.0;
};

// The handle other threads use to wake the window's event loop.
struct EventLoopProxy {
  uint32_t event_type = 0;  // the window library's user event registered for this loop
};

// Queues a user event: the loop wakes and requests a redraw. Safe on any thread.
// False when the event could not be queued (the loop is gone or its queue full).
bool wake(const EventLoopProxy& proxy);

enum class FullscreenRequest : uint8_t { None, On, Off };
// The cursor the app asks for; Hidden hides it.
enum class CursorKind : uint8_t { Default, Pointer, Grab, Grabbing, Text, Crosshair, Move, NotAllowed, Hidden };

struct WindowRequests {
  std::optional<std::string> title;
  FullscreenRequest fullscreen_request = FullscreenRequest::None;
  bool fullscreen = false;
  CursorKind cursor = CursorKind::Default;
  bool quit = false;
};

struct FrameContext;
struct AppInit;

// The app's operations. `state` is what `construct` returned. Each one is
// optional and a null one is skipped: without `construct` the state is null,
// and without `render` the frame still clears to the clear colour and shows
// the overlay (the chrome, the app's shapes and text). An app of nothing but
// an `update` runs, in a window and headless.
struct AppContract {
  void* (*construct)(const AppInit& init) = nullptr;
  void (*destroy)(void* state) = nullptr;
  void (*resize)(void* state, const GpuContext& gpu, const ViewSize& view) = nullptr;
  void (*update)(void* state, FrameContext& frame) = nullptr;
  void (*render)(void* state, FrameRender& frame) = nullptr;
  // In place of `render` for a frame stepped over without a picture (the
  // frames before a recording's part or its --from time): advances what the
  // render would have advanced besides the picture (a frame counter), without
  // the GPU. Without it a stepped frame is one the app only updated.
  void (*step)(void* state) = nullptr;
};

// What the app declares; what the run makes of the command line (its kind,
// latency and present mode) is the runtime's RunSettings, which the app's
// construction sees beside it.
struct AppConfig {
  std::string title;
  // The logical size of the window at its start, and of a headless run's
  // frame unless --size gives one.
  float default_width = 1440.0f;
  float default_height = 900.0f;
  std::optional<float> max_scale;
  std::optional<TextUnitRule> text_unit_rule;
  AudioSettings audio;
  GpuRequirements gpu;
  // The frame's clear colour (what the "chrome" pass clears to when nothing
  // else drew into the frame).
  WGPUColor clear_color{0.0, 0.0, 0.0, 1.0};
  // The window's icon, an SVG document; empty: the window system's default.
  std::span<const uint8_t> icon_svg;
  // The opening veil (in the clear colour) and the runtime's chrome, when the
  // app declares one.
  VeilConfig veil;
  std::optional<ChromeConfig> chrome;
  AppContract app;
  // The app's part of the command line. Its own options (its rows of the
  // command line's table) are known to the check that names every argument
  // the run leaves out, and --help (-h) lists them, under `options_heading`,
  // beside the runtime's. `program` names the app in the usage line and in
  // --version ("program version"); empty: the file name the process was
  // started by. `about` is the lines after the usage line, each ending in '\n'.
  std::vector<OptionText> options;
  std::string program;
  std::string about;
  std::string options_heading;
  std::string version;
};

// What the app's construction receives.
struct AppInit {
  const GpuContext& gpu;
  const RunOptions& options;
  const RunSettings& run;  // the run's kind, latency and present mode
  const SystemInfo& system;
  const AppConfig& config;
  const ViewSize& view;
  Args args;                              // the process's argument list, program path at index 0
  const EventLoopProxy* proxy = nullptr;  // wakes the window's event loop; absent in headless runs
  Overlay* overlay = nullptr;             // the host's overlay, for fonts and pictures the app registers
  Audio* audio = nullptr;                 // the runtime's audio engine
};

// What the app sees during one update.
struct FrameContext {
  double time = 0.0;
  float dt = 0.0f;
  uint64_t frame = 0;
  const ViewSize& view;
  const InputState& input;
  bool reduced_motion = false;
  Overlay& overlay;  // rectangles, text and pictures over the app's picture
  WindowRequests& requests;
  bool skip = false;       // the app may ask the runtime not to render this frame
  Audio* audio = nullptr;  // the runtime's audio engine
  // The overlay link activated this frame whose id the app gave (bit 31 clear);
  // URL links open without reaching the app.
  std::optional<uint32_t> clicked_id = std::nullopt;
  // The app's picture is not ready yet (its pipelines are still being built):
  // until it is, the opening veil stays and the window is not redrawn.
  bool preparing = false;
};

}  // namespace kestro
