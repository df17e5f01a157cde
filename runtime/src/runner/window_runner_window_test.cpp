// The window runner in real windows on the X display (make test starts Xvfb).
// The windows are small and the test app only clears its output, so the CPU
// rasteriser keeps up. Real input comes through the X server with xdotool.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/src/gpu/gpu_testing.h"
#include "runtime/src/runner/window_runner.h"

namespace kestro {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// What the test app saw, frame by frame.
struct Probe {
  int constructs = 0;
  int destroys = 0;
  bool had_proxy = false;
  bool proxy_woke = false;
  WGPUDevice device = nullptr;
  std::vector<std::array<uint32_t, 2>> resizes;
  uint64_t frames = 0;
  std::vector<double> times;
  std::vector<float> steps;
  std::vector<std::string> pressed;
  std::vector<std::string> released;
  std::string typed;
  std::vector<std::array<float, 2>> wheels;  // per frame with wheel events
  std::vector<PointerEvent> pointer_events;
  std::vector<bool> fullscreen;  // the fullscreen state each frame
  std::vector<std::array<uint32_t, 2>> views;
  bool clicked = false;
  // What each app instance was given and saw: the audio engine at its
  // construction, the input record and the audio engine at its updates, and
  // the host's state when it first rendered.
  std::vector<const Audio*> constructed_with;
  std::vector<const InputState*> inputs;
  std::vector<const Audio*> engines;
  std::vector<bool> hovering_file;  // per update
  struct FirstRender {
    int construct = 0;
    const FrameStats* stats = nullptr;
    bool stats_recorded_before = false;  // frames were recorded and reported
    bool plays_track = false;            // the engine holds the first app's track
  };
  std::vector<FirstRender> first_renders;
  std::shared_ptr<Track> track;
  // Called at every update with the frame; the test's script.
  std::function<void(FrameContext&, Probe&)> script;
  SteadyClock::time_point give_up = SteadyClock::now() + 60s;
};
Probe* probe = nullptr;

// What the driver thread may read while the app runs: counts of what the app
// has seen so far, so the driver waits for each step's effect instead of
// sleeping.
struct Progress {
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> keys_pressed{0};
  std::atomic<uint64_t> keys_released{0};
  std::atomic<uint64_t> typed{0};  // bytes of typed text
  std::atomic<uint64_t> button_presses{0};
  std::atomic<uint64_t> button_releases{0};
  std::atomic<uint64_t> wheel_frames{0};
  std::atomic<uint64_t> resizes{0};
  std::atomic<bool> pointer_at_end{false};  // a move to (60, 40) arrived

  void reset() {
    for (auto* c :
         {&frames, &keys_pressed, &keys_released, &typed, &button_presses, &button_releases, &wheel_frames, &resizes})
      c->store(0);
    pointer_at_end = false;
  }
};
Progress progress;

AppContract test_app() {
  AppContract c;
  c.construct = [](const AppInit& init) -> void* {
    ++probe->constructs;
    probe->device = init.gpu.device.get();
    probe->constructed_with.push_back(init.audio);
    probe->had_proxy = init.proxy != nullptr;
    if (init.proxy) probe->proxy_woke = wake(*init.proxy);
    return probe;
  };
  c.destroy = [](void*) { ++probe->destroys; };
  c.resize = [](void*, const GpuContext&, const ViewSize& view) {
    probe->resizes.push_back({view.pixel_width, view.pixel_height});
    progress.resizes = probe->resizes.size();
  };
  c.update = [](void*, FrameContext& f) {
    Probe& p = *probe;
    ++p.frames;
    p.times.push_back(f.time);
    p.steps.push_back(f.dt);
    for (const Key& k : f.input.pressed_keys) p.pressed.emplace_back(k.name());
    for (const Key& k : f.input.released_keys) p.released.emplace_back(k.name());
    p.typed += f.input.typed_text;
    if (f.input.wheel_count > 0) p.wheels.push_back(f.input.wheel_delta);
    p.pointer_events.insert(p.pointer_events.end(), f.input.pointer_events.begin(), f.input.pointer_events.end());
    p.clicked = p.clicked || f.input.clicked;
    p.fullscreen.push_back(f.requests.fullscreen);
    p.views.push_back({f.view.pixel_width, f.view.pixel_height});
    for (const PointerEvent& e : f.input.pointer_events) {
      if (e.kind == PointerKind::Press) ++progress.button_presses;
      if (e.kind == PointerKind::Release) ++progress.button_releases;
      if (e.kind == PointerKind::Move && e.x == 60.0f && e.y == 40.0f) progress.pointer_at_end = true;
    }
    progress.keys_pressed = p.pressed.size();
    progress.keys_released = p.released.size();
    progress.typed = p.typed.size();
    progress.wheel_frames = p.wheels.size();
    p.inputs.push_back(&f.input);
    p.engines.push_back(f.audio);
    p.hovering_file.push_back(f.input.hovering_file);
    if (p.script) p.script(f, p);
    progress.frames = p.frames;
    if (SteadyClock::now() > p.give_up) f.requests.quit = true;
  };
  c.render = [](void*, FrameRender& frame) {
    Probe& p = *probe;
    if (p.first_renders.empty() || p.first_renders.back().construct != p.constructs) {
      AppHost& host = FrameCycle::host(frame);
      Probe::FirstRender first;
      first.construct = p.constructs;
      first.stats = host.stats ? &*host.stats : nullptr;
      first.stats_recorded_before = host.stats && host.stats->last_record && host.stats->window_start;
      first.plays_track = host.audio && std::find(host.audio->tracks.begin(), host.audio->tracks.end(), p.track) !=
                                            host.audio->tracks.end();
      p.first_renders.push_back(first);
      if (p.constructs == 1) host.input.file_hovered();
    }
    WGPUTextureView view = frame.output();
    if (!view) return;
    WGPURenderPassColorAttachment color{};
    color.view = view;
    color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    color.loadOp = WGPULoadOp_Clear;
    color.storeOp = WGPUStoreOp_Store;
    color.clearValue = {0.2, 0.4, 0.8, 1.0};
    WGPURenderPassDescriptor d{};
    d.label = label("final");
    d.colorAttachmentCount = 1;
    d.colorAttachments = &color;
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(frame.encoder(), &d);
    frame.draw_overlay(pass);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
  };
  return c;
}

AppConfig test_config(const std::string& title, float w = 160, float h = 100) {
  AppConfig c;
  c.title = title;
  c.default_width = w;
  c.default_height = h;
  c.max_scale = 2.0f;
  c.gpu.untagged_output = true;
  c.app = test_app();
  return c;
}

// xdotool against the window named `title` (the window stack's %1). Every
// call is bounded in time, so a window that never shows cannot hang the test.
void xdo(const std::string& title, const std::string& commands) {
  std::string line = "timeout 30 xdotool search --sync --name '^" + title + "$' " + commands + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(line.c_str()), 0) << line;
}
void xdo_plain(const std::string& commands) {
  std::string line = "timeout 30 xdotool " + commands + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(line.c_str()), 0) << line;
}
// Puts the window in the display's top-left corner (other programs' windows
// open in the middle), above other windows, and gives it the keyboard. A
// fullscreen window stays where it is.
void take_input(const std::string& title, bool move = true) {
  xdo(title, std::string(move ? "windowmove --sync %1 0 0 " : "") + "windowraise %1 windowfocus --sync %1");
}

// Waits until `condition` holds, looking every 10 ms, for at most two minutes
// (a loaded machine starts a window slowly, but one that never answers must
// not hang the suite). Whether it came true.
bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds bound = 120s) {
  const auto deadline = SteadyClock::now() + bound;
  while (!condition()) {
    if (SteadyClock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Waits until the app has updated once: the window, the GPU and the host exist
// and the first frame's state is recorded.
void wait_until_set(const std::atomic<bool>& flag) {
  EXPECT_TRUE(wait_for([&] { return flag.load(); })) << "the window never rendered";
}

// Waits until the app has seen `count` of something, or says what it saw.
void wait_for_count(const std::atomic<uint64_t>& seen, uint64_t count, const char* what) {
  EXPECT_TRUE(wait_for([&] { return seen.load() >= count; })) << what << ": " << seen.load() << " of " << count;
}

// Waits until the app has updated `count` more times: whatever the X server
// had delivered before has been handled.
void wait_for_frames(uint64_t count) {
  const uint64_t from = progress.frames;
  wait_for_count(progress.frames, from + count, "frames");
}

class WindowRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need an X display";
    probe_ = Probe{};
    probe = &probe_;
    progress.reset();
  }
  void TearDown() override { probe = nullptr; }
  Probe probe_;
};

TEST_F(WindowRunnerTest, RendersFramesOnTheWindowClockAndQuits) {
  probe_.script = [](FrameContext& f, Probe& p) {
    if (p.frames >= 6) f.requests.quit = true;
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_window(test_config("kestro-clock-test"), RunSettings{}, RunOptions{}), 0);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // Dropping the device at the end is not a loss.
  EXPECT_EQ(printed.find("GPU was lost"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("rebuilding"), std::string::npos) << printed;

  EXPECT_EQ(probe_.constructs, 1);
  EXPECT_EQ(probe_.destroys, 1);
  EXPECT_TRUE(probe_.had_proxy);
  EXPECT_TRUE(probe_.proxy_woke);
  ASSERT_EQ(probe_.frames, 6u);
  // The first frame: no step, and a time that already includes the start-up.
  EXPECT_EQ(probe_.steps[0], 0.0f);
  EXPECT_GT(probe_.times[0], 0.0);
  for (size_t i = 1; i < probe_.times.size(); ++i) {
    EXPECT_GT(probe_.times[i], probe_.times[i - 1]);
    EXPECT_NEAR(probe_.steps[i], probe_.times[i] - probe_.times[i - 1], 1e-4);
  }
  // One resize, at construction, to the window's size (scale 1 on X11).
  EXPECT_EQ(probe_.resizes, (std::vector<std::array<uint32_t, 2>>{{160, 100}}));
}

// Every operation of the app is optional: one of only an update opens its
// window, is updated frame after frame and quits.
TEST_F(WindowRunnerTest, AnAppOfOnlyAnUpdateRuns) {
  AppConfig config = test_config("kestro-update-only-test");
  config.app = AppContract{};
  config.app.update = [](void*, FrameContext& f) {
    f.overlay.rect({2.0f, 2.0f, 20.0f, 20.0f}, 0.0f, {1.0f, 1.0f, 1.0f, 1.0f});
    if (++probe->frames >= 3) f.requests.quit = true;
  };
  EXPECT_EQ(run_window(config, RunSettings{}, RunOptions{}), 0);
  EXPECT_EQ(probe_.frames, 3u);
}

TEST_F(WindowRunnerTest, RealInputReachesTheRecord) {
  const std::string title = "kestro-input-test";
  std::atomic<bool> done{false};
  std::atomic<bool> running{false};
  probe_.script = [&](FrameContext& f, Probe&) {
    running = true;
    if (done) f.requests.quit = true;
  };
  std::thread driver([&] {
    wait_until_set(running);
    take_input(title);
    xdo(title, "mousemove --sync --window %1 20 20");
    // Each step waits for the app to have seen the one before.
    xdo_plain("key a");
    wait_for_count(progress.keys_released, 1, "released keys");
    xdo_plain("key shift+b");
    wait_for_count(progress.keys_released, 3, "released keys");
    xdo_plain("key Escape");  // not fullscreen: changes nothing about the window
    wait_for_count(progress.keys_released, 4, "released keys");
    wait_for_count(progress.typed, 2, "typed bytes");
    // A drag, then a right click.
    xdo_plain("mousedown 1");
    wait_for_count(progress.button_presses, 1, "button presses");
    xdo(title, "mousemove --sync --window %1 60 40");
    EXPECT_TRUE(wait_for([] { return progress.pointer_at_end.load(); })) << "the drag's move never arrived";
    xdo_plain("mouseup 1");
    wait_for_count(progress.button_releases, 1, "button releases");
    xdo_plain("click 3");
    wait_for_count(progress.button_releases, 2, "button releases");
    // The wheel: toward the user, away, left, right (X buttons 5, 4, 6, 7),
    // each in a frame of its own.
    uint64_t wheels = 0;
    for (const char* b : {"5", "4", "6", "7"}) {
      xdo_plain(std::string("click ") + b);
      wait_for_count(progress.wheel_frames, ++wheels, "frames with wheel events");
    }
    wait_for_frames(3);
    done = true;
  });
  EXPECT_EQ(run_window(test_config(title), RunSettings{}, RunOptions{}), 0);
  driver.join();

  EXPECT_EQ(probe_.pressed, (std::vector<std::string>{"a", "Shift", "B", "Escape"}));
  EXPECT_EQ(probe_.typed, "aB");
  // Shift came up before or after b; either way "b" released matches "B" held.
  EXPECT_EQ(probe_.released.size(), 4u);
  // Escape in a window that is not fullscreen changes nothing: no frame saw
  // fullscreen, the size stayed, and the app ran on until the script ended.
  EXPECT_TRUE(done);
  EXPECT_EQ(std::count(probe_.fullscreen.begin(), probe_.fullscreen.end(), true), 0);
  for (const auto& view : probe_.views) EXPECT_EQ(view, (std::array<uint32_t, 2>{160, 100}));
  EXPECT_EQ(probe_.resizes.size(), 1u);

  // Presses and releases in order: the primary drag (code 2), then the right
  // button (code 4). The drag ends 44 pixels away: no click.
  std::vector<std::pair<PointerKind, uint8_t>> buttons;
  for (const auto& e : probe_.pointer_events)
    if (e.kind == PointerKind::Press || e.kind == PointerKind::Release) buttons.push_back({e.kind, e.button});
  EXPECT_EQ(
      buttons,
      (std::vector<std::pair<PointerKind, uint8_t>>{
          {PointerKind::Press, 2}, {PointerKind::Release, 2}, {PointerKind::Press, 4}, {PointerKind::Release, 4}}));
  EXPECT_FALSE(probe_.clicked);
  bool moved_to_end = false;
  for (const auto& e : probe_.pointer_events)
    if (e.kind == PointerKind::Move && e.x == 60.0f && e.y == 40.0f) moved_to_end = true;
  EXPECT_TRUE(moved_to_end);

  // Wheel, web sign, 100 per line.
  EXPECT_EQ(probe_.wheels, (std::vector<std::array<float, 2>>{{0, 100}, {0, -100}, {-100, 0}, {100, 0}}));
}

TEST_F(WindowRunnerTest, ResizeRecreatesTargetsOncePerNewSize) {
  const std::string title = "kestro-resize-test";
  std::atomic<bool> done{false};
  std::atomic<bool> running{false};
  probe_.script = [&](FrameContext& f, Probe&) {
    running = true;
    if (done) f.requests.quit = true;
  };
  std::thread driver([&] {
    wait_until_set(running);
    xdo(title, "windowsize --sync %1 200 120");
    wait_for_count(progress.resizes, 2, "resizes");
    xdo(title, "windowsize --sync %1 200 120");  // the same size again
    wait_for_frames(5);
    xdo(title, "windowsize --sync %1 240 150");
    wait_for_count(progress.resizes, 3, "resizes");
    wait_for_frames(3);
    done = true;
  });
  EXPECT_EQ(run_window(test_config(title), RunSettings{}, RunOptions{}), 0);
  driver.join();
  EXPECT_EQ(probe_.resizes, (std::vector<std::array<uint32_t, 2>>{{160, 100}, {200, 120}, {240, 150}}));
  EXPECT_EQ(probe_.views.back(), (std::array<uint32_t, 2>{240, 150}));
}

TEST_F(WindowRunnerTest, FullscreenRequestsAndEscape) {
  const std::string title = "kestro-fullscreen-test";
  std::atomic<bool> done{false};
  std::atomic<bool> escape_sent{false};
  RunOptions options;
  options.fullscreen = true;
  std::atomic<bool> running{false};
  probe_.script = [&](FrameContext& f, Probe& p) {
    running = true;
    // Escape leaves fullscreen; then the app asks for it again and leaves it
    // itself.
    if (escape_sent && p.fullscreen.back() == false && !done) {
      f.requests.fullscreen_request = FullscreenRequest::On;
      done = true;
    } else if (done && f.requests.fullscreen) {
      f.requests.fullscreen_request = FullscreenRequest::Off;
      f.requests.quit = true;
    }
  };
  std::thread driver([&] {
    wait_until_set(running);
    take_input(title, false);
    // Escape again if the first never reached the window (a press the window
    // did not get changes nothing; one it got leaves fullscreen, after which a
    // second one changes nothing either).
    for (int attempt = 0; attempt < 3; ++attempt) {
      xdo_plain("key Escape");
      escape_sent = true;
      if (wait_for([] { return progress.keys_released.load() >= 1; }, 20s)) break;
      take_input(title, false);
    }
  });
  EXPECT_EQ(run_window(test_config(title), run_settings(options), options), 0);
  driver.join();
  ASSERT_FALSE(probe_.fullscreen.empty());
  EXPECT_TRUE(probe_.fullscreen.front());  // opened fullscreen
  // true .. false (Escape) .. true (the app's request) .. false.
  std::vector<bool> changes;
  for (bool state : probe_.fullscreen)
    if (changes.empty() || changes.back() != state) changes.push_back(state);
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(done);
}

TEST_F(WindowRunnerTest, LostDeviceIsRebuiltAndTheAppStartsOver) {
  uint64_t rebuilt_at = 0;
  RunOptions options;
  options.stats = true;
  probe_.script = [&rebuilt_at](FrameContext& f, Probe& p) {
    if (p.constructs == 1 && p.frames == 1) {
      // State the runtime keeps: a track the engine plays (and, at the first
      // render, a file hovering over the window in the input record).
      p.track = std::make_shared<Track>(64);
      audio_set_track(audio_engine(*f.audio), p.track);
    }
    if (p.constructs == 1 && p.frames == 3)
      wgpuDeviceForceLoss(p.device, WGPUDeviceLostReason_Unknown, label("lost on purpose"));
    // The rebuilt app runs a few frames, then quits.
    if (p.constructs == 2 && rebuilt_at == 0) rebuilt_at = p.frames;
    if (rebuilt_at != 0 && p.frames >= rebuilt_at + 3) f.requests.quit = true;
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_window(test_config("kestro-rebuild-test"), run_settings(options), options), 0);
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(probe_.constructs, 2);
  EXPECT_EQ(probe_.destroys, 2);
  // The message, with the GPU layer's own context joined onto the same line.
  EXPECT_NE(printed.find("[kestro] the GPU was lost: lost on purpose"), std::string::npos) << printed;
  EXPECT_NE(printed.find("[kestro] rebuilding the GPU device, the surface and the app\n"), std::string::npos);
  EXPECT_EQ(printed.find("rebuilding", printed.find("rebuilding") + 1), std::string::npos);  // once
  // The new app is sized like the old one; the clock runs on.
  EXPECT_EQ(probe_.resizes, (std::vector<std::array<uint32_t, 2>>{{160, 100}, {160, 100}}));
  for (size_t i = 1; i < probe_.times.size(); ++i) EXPECT_GT(probe_.times[i], probe_.times[i - 1]);
  // The audio engine, the input record and the statistics are the ones from
  // before the loss, with what they held.
  ASSERT_EQ(probe_.constructed_with.size(), 2u);
  EXPECT_NE(probe_.constructed_with[0], nullptr);
  EXPECT_EQ(probe_.constructed_with[1], probe_.constructed_with[0]);
  for (size_t i = 0; i < probe_.frames; ++i) {
    EXPECT_EQ(probe_.engines[i], probe_.constructed_with[0]) << i;
    EXPECT_EQ(probe_.inputs[i], probe_.inputs[0]) << i;
    if (i >= 1) {
      EXPECT_TRUE(probe_.hovering_file[i]) << i;
    }
  }
  ASSERT_EQ(probe_.first_renders.size(), 2u);
  const Probe::FirstRender& before = probe_.first_renders[0];
  const Probe::FirstRender& after = probe_.first_renders[1];
  EXPECT_EQ(after.construct, 2);
  ASSERT_NE(after.stats, nullptr);
  EXPECT_EQ(after.stats, before.stats);
  EXPECT_FALSE(before.stats_recorded_before);
  EXPECT_TRUE(after.stats_recorded_before);
  EXPECT_TRUE(after.plays_track);
}

// A rebuild that finds no GPU is tried again a second later, not at every
// turn of the loop and not never.
TEST_F(WindowRunnerTest, FailedRebuildIsRetriedOnceASecond) {
  const char* icd = std::getenv("VK_ICD_FILENAMES");
  const std::string saved_icd = icd ? icd : "";
  std::atomic<bool> lost{false};
  probe_.script = [&lost](FrameContext&, Probe& p) {
    if (p.constructs == 1 && p.frames == 3) {
      // From now on the Vulkan loader finds no driver: every rebuild fails.
      setenv("VK_ICD_FILENAMES", "/nonexistent/kestro-no-driver.json", 1);
      wgpuDeviceForceLoss(p.device, WGPUDeviceLostReason_Unknown, label("lost on purpose"));
      lost = true;
    }
  };
  std::thread driver([&lost] {
    wait_until_set(lost);
    std::this_thread::sleep_for(2500ms);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);  // closing the window ends the run
  });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_window(test_config("kestro-failed-rebuild-test"), RunSettings{}, RunOptions{}), 0);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  driver.join();
  if (icd) {
    setenv("VK_ICD_FILENAMES", saved_icd.c_str(), 1);
  } else {
    unsetenv("VK_ICD_FILENAMES");
  }
  size_t attempts = 0;
  for (size_t at = printed.find("[kestro] rebuilding"); at != std::string::npos;
       at = printed.find("[kestro] rebuilding", at + 1))
    ++attempts;
  // At about 0, 1 and 2 s of the 2.5 s without a GPU.
  EXPECT_GE(attempts, 2u) << printed;
  EXPECT_LE(attempts, 4u) << printed;
  EXPECT_EQ(probe_.constructs, 1) << "no rebuild succeeded";
}

// --- the presenter on a real surface --------------------------------------------

struct SdlWindow {
  SDL_Window* window = nullptr;
  std::unique_ptr<GpuContext> gpu;
  ~SdlWindow() {
    gpu.reset();
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

void open_window(SdlWindow& w, int width, int height) {
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  w.window = SDL_CreateWindow("kestro-presenter-test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                              SDL_WINDOW_RESIZABLE);
  ASSERT_NE(w.window, nullptr) << SDL_GetError();
  auto source = window_surface_source(w.window);
  ASSERT_TRUE(source);
  auto built = build_gpu_context(GpuRequirements{}, source);
  ASSERT_TRUE(built) << built.error();
  w.gpu = std::move(built.value());
}

TEST(PresenterWindow, PresentModesTheSurfaceOffers) {
  SdlWindow w;
  open_window(w, 64, 48);
  ASSERT_TRUE(w.gpu);
  for (auto [preference, mode] : {std::pair{PresentPreference::Fifo, WGPUPresentMode_Fifo},
                                  std::pair{PresentPreference::Immediate, WGPUPresentMode_Immediate},
                                  std::pair{PresentPreference::Mailbox, WGPUPresentMode_Mailbox}}) {
    ::testing::internal::CaptureStderr();
    auto presenter = make_presenter(*w.gpu, 64, 48, 2, preference);
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(presenter->present_mode, mode);
    EXPECT_EQ(printed, "");  // offered: no fallback line
    EXPECT_EQ(presenter->alpha_mode, WGPUCompositeAlphaMode_Opaque);
    Owned<WGPUTextureView> view = presenter_acquire(*presenter);
    ASSERT_TRUE(view);
    EXPECT_TRUE(presenter_present(*presenter));
  }
}

TEST(PresenterWindow, CappedTargetAndUpscaleOnTheSurface) {
  SdlWindow w;
  open_window(w, 64, 48);
  ASSERT_TRUE(w.gpu);
  const GpuContext& gpu = *w.gpu;
  auto presenter = make_presenter(gpu, 64, 48, 2, PresentPreference::Fifo);
  EXPECT_FALSE(presenter->capped);

  // A render size below the surface size: the app draws into "kestro-capped".
  presenter_resize_capped(*presenter, 32, 24);
  ASSERT_TRUE(presenter->capped);
  WGPUTexture capped = presenter->capped->texture.get();
  EXPECT_EQ(wgpuTextureGetWidth(capped), 32u);
  EXPECT_EQ(wgpuTextureGetHeight(capped), 24u);
  presenter_resize_capped(*presenter, 32, 24);
  EXPECT_EQ(presenter->capped->texture.get(), capped);  // kept

  const std::string errors = testing::validation_errors(gpu, [&] {
    for (int frame = 0; frame < 3; ++frame) {
      Owned<WGPUTextureView> view = presenter_acquire(*presenter);
      ASSERT_TRUE(view);
      EXPECT_EQ(view.get(), presenter->capped->view.get());
      Owned<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(gpu.device.get(), nullptr));
      presenter_finish(*presenter, encoder.get());
      Owned<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
      WGPUCommandBuffer raw = commands.get();
      wgpuQueueSubmit(gpu.queue.get(), 1, &raw);
      EXPECT_TRUE(presenter_present(*presenter));
    }
  });
  if (HasFatalFailure()) return;
  EXPECT_EQ(errors, "");

  // The surface grows to the render size: the capped target goes.
  SDL_SetWindowSize(w.window, 32, 24);
  presenter_reconfigure(*presenter, 32, 24);
  presenter_resize_capped(*presenter, 32, 24);
  EXPECT_FALSE(presenter->capped);
  Owned<WGPUTextureView> view = presenter_acquire(*presenter);
  ASSERT_TRUE(view);
  EXPECT_TRUE(presenter_present(*presenter));
  // And back: a new one.
  presenter_resize_capped(*presenter, 16, 12);
  ASSERT_TRUE(presenter->capped);
  EXPECT_EQ(wgpuTextureGetWidth(presenter->capped->texture.get()), 16u);
}

}  // namespace
}  // namespace kestro
