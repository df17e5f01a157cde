// The host's frame through an output of the test's own: where the overlay is
// drawn (inside the app's pass or a chrome pass of the host's), and how a
// preparing app is held under the opening veil.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/src/gpu/draw.h"
#include "runtime/src/gpu/gpu_testing.h"
#include "runtime/src/runner/host.h"

namespace kestro {
namespace {

// Colours as the target stores them, 0..1 per channel.
struct Rgb {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
};

// The output provider a headless run would use: always the target's view.
OutputProvider provider_of(testing::Target& target) {
  OutputProvider p;
  p.self = &target;
  p.acquire = [](void* self) { return static_cast<testing::Target*>(self)->view.share(); };
  return p;
}

// Every pixel within one 8-bit step of `inside` in the square (2, 2)-(6, 6)
// and of `outside` elsewhere; names the first few that differ.
void expect_frame(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, Rgb outside, Rgb inside) {
  ASSERT_EQ(rgba.size(), static_cast<size_t>(width) * height * 4);
  int reported = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const Rgb c = x >= 2 && x < 6 && y >= 2 && y < 6 ? inside : outside;
      const float want[3] = {c.r, c.g, c.b};
      const size_t i = static_cast<size_t>(y) * width + x;
      for (int k = 0; k < 3; ++k) {
        const float got = static_cast<float>(rgba[i * 4 + k]);
        if (std::fabs(got - want[k] * 255.0f) > 1.0f && reported++ < 8) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << k << ": got " << got << ", want "
                        << want[k] * 255.0f;
        }
      }
    }
  }
}

class HostGpuTest : public testing::GpuSuite<> {
 protected:
};

// The host's frame: what an app draws and where the overlay goes.
struct HostScript {
  bool app_pass = false;           // the app clears the frame target in a pass of its own
  bool app_draws_overlay = false;  // ... and draws the overlay inside it
  bool rect = false;               // the app pushes a rectangle
  bool preparing = false;          // the app's picture is not ready
  int renders = 0;                 // the app's render calls
  int steps = 0;                   // the app's step calls
};
HostScript* script = nullptr;

AppContract script_app() {
  AppContract c;
  c.construct = [](const AppInit&) -> void* { return script; };
  c.destroy = [](void*) {};
  c.resize = [](void*, const GpuContext&, const ViewSize&) {};
  c.update = [](void*, FrameContext& f) {
    if (script->rect) f.overlay.rect({2.0f, 2.0f, 4.0f, 4.0f}, 0.0f, {1.0f, 1.0f, 1.0f, 1.0f});
    f.preparing = script->preparing;
  };
  c.step = [](void*) { ++script->steps; };
  c.render = [](void*, FrameRender& frame) {
    ++script->renders;
    if (!script->app_pass) return;
    WGPUTextureView view = frame.output();
    if (!view) return;
    WGPURenderPassEncoder pass = begin_cleared_pass(frame.encoder(), view, "final", {0.2, 0.4, 0.8, 1.0});
    if (script->app_draws_overlay) frame.draw_overlay(pass);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
  };
  return c;
}

struct HostCase {
  std::string name;
  HostScript script;
  Rgb outside;  // a pixel away from the rectangle
  Rgb inside;   // a pixel of the rectangle
};

TEST_F(HostGpuTest, HostDrawsTheOverlayInTheAppsPassOrAChromePass) {
  const Rgb clear{220.0f / 255.0f, 221.0f / 255.0f, 224.0f / 255.0f};
  const Rgb app{51.0f / 255.0f, 102.0f / 255.0f, 204.0f / 255.0f};
  const Rgb white{1.0f, 1.0f, 1.0f};
  const std::vector<HostCase> cases = {
      {"no app pass, empty overlay: the chrome pass clears", {false, false, false}, clear, clear},
      {"no app pass, a rectangle over the clear colour", {false, false, true}, clear, white},
      {"the app drew, empty overlay: no chrome pass", {true, false, false}, app, app},
      {"the app drew without the overlay: the chrome pass loads", {true, false, true}, app, white},
      {"the overlay inside the app's pass", {true, true, true}, app, white},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.name);
    HostScript s = c.script;
    script = &s;
    AppConfig config;
    config.title = "host-test";
    config.clear_color = {220.0 / 255.0, 221.0 / 255.0, 224.0 / 255.0, 1.0};
    config.app = script_app();
    RunOptions options;
    options.reduced_motion = true;  // no watcher thread
    const ViewSize view = compute_view_size(16.0f, 8.0f, 1.0f, std::nullopt, std::nullopt);
    std::unique_ptr<AppHost> host =
        std::move(build_host(config, RunSettings{.kind = RunKind::Capture}, options, *gpu_, view).value());
    ASSERT_TRUE(host->overlay.renderer.has_value());
    testing::Target output = testing::make_target(*gpu_, "host-test-output", 16, 8, gpu_->surface_format);
    OutputProvider provider = provider_of(output);
    ASSERT_EQ(host_update(*host, 0.0, 0.0f), UpdateOutcome::Render);
    EXPECT_TRUE(host_render(*host, provider));
    EXPECT_EQ(FrameCycle::overlay_drawn(host->frame),
              c.script.rect || !c.script.app_pass || c.script.app_draws_overlay);
    auto rgba = testing::read_back(*gpu_, output);
    ASSERT_TRUE(rgba) << rgba.error();
    expect_frame(rgba.value(), 16, 8, c.outside, c.inside);
    script = nullptr;
  }
}

// The app's operations are each optional: an app of nothing at all, or of
// only an update, is built, updated, rendered (the frame cleared to the clear
// colour, the app's shapes over it), resized and rebuilt, in a window run and
// a headless one.
TEST_F(HostGpuTest, HostRunsAnAppWithoutOperations) {
  const Rgb clear{220.0f / 255.0f, 221.0f / 255.0f, 224.0f / 255.0f};
  const Rgb white{1.0f, 1.0f, 1.0f};
  AppContract update_only;
  update_only.update = [](void*, FrameContext& f) {
    f.overlay.rect({2.0f, 2.0f, 4.0f, 4.0f}, 0.0f, {1.0f, 1.0f, 1.0f, 1.0f});
  };
  struct Case {
    std::string name;
    AppContract app;
    Rgb inside;
  };
  const Case cases[] = {{"no operations", AppContract{}, clear}, {"only an update", update_only, white}};
  for (const Case& c : cases) {
    for (bool headless : {true, false}) {
      SCOPED_TRACE(c.name + (headless ? ", headless" : ", window"));
      AppConfig config;
      config.clear_color = {220.0 / 255.0, 221.0 / 255.0, 224.0 / 255.0, 1.0};
      config.app = c.app;
      RunOptions options;
      options.reduced_motion = true;  // no watcher thread
      const ViewSize view = compute_view_size(16.0f, 8.0f, 1.0f, std::nullopt, std::nullopt);
      std::unique_ptr<AppHost> host = std::move(
          build_host(config, RunSettings{.kind = headless ? RunKind::Capture : RunKind::Window}, options, *gpu_, view)
              .value());
      EXPECT_EQ(host->app, nullptr);
      testing::Target output = testing::make_target(*gpu_, "host-test-output", 16, 8, gpu_->surface_format);
      OutputProvider provider = provider_of(output);
      ASSERT_EQ(host_update(*host, 0.0, 0.0f), UpdateOutcome::Render);
      EXPECT_TRUE(host_render(*host, provider));
      auto rgba = testing::read_back(*gpu_, output);
      ASSERT_TRUE(rgba) << rgba.error();
      expect_frame(rgba.value(), 16, 8, clear, c.inside);
      host_resize(*host, compute_view_size(12.0f, 8.0f, 1.0f, std::nullopt, std::nullopt));
      ASSERT_TRUE(host_rebuild(*host, *gpu_, 1.0).ok());
      EXPECT_EQ(host_update(*host, 1.0, 0.1f), UpdateOutcome::Render);
      EXPECT_TRUE(host_render(*host, provider));
    }
  }
}

// An app that prepares its picture: the first frame shows the veil, later
// updates hold without rendering until the app is ready or the size changes,
// and the veil starts fading only once the app's picture can appear under it.
TEST_F(HostGpuTest, HostHoldsThePreparingAppUnderTheVeil) {
  HostScript s;
  s.preparing = true;
  script = &s;
  AppConfig config;
  config.title = "host-test";
  config.app = script_app();
  config.veil = VeilConfig{.enabled = true, .duration = 1.0f, .reduced_duration = 0.1f};
  RunOptions options;
  options.reduced_motion = true;  // no watcher thread
  const ViewSize view = compute_view_size(16.0f, 8.0f, 1.0f, std::nullopt, std::nullopt);
  std::unique_ptr<AppHost> host = std::move(build_host(config, RunSettings{}, options, *gpu_, view).value());
  testing::Target output = testing::make_target(*gpu_, "host-test-output", 16, 8, gpu_->surface_format);
  OutputProvider provider = provider_of(output);

  ASSERT_EQ(host_update(*host, 0.0, 0.0f), UpdateOutcome::Render);
  EXPECT_TRUE(host_render(*host, provider));
  EXPECT_EQ(host_update(*host, 0.1, 0.1f), UpdateOutcome::Hold);
  EXPECT_EQ(host_update(*host, 0.2, 0.1f), UpdateOutcome::Hold);
  EXPECT_EQ(host->overlay.chrome.veil.state, TweenState::NotStarted);
  // A new size is drawn once, then held again.
  host_resize(*host, compute_view_size(12.0f, 8.0f, 1.0f, std::nullopt, std::nullopt));
  ASSERT_EQ(host_update(*host, 0.3, 0.1f), UpdateOutcome::Render);
  EXPECT_TRUE(host_render(*host, provider));
  EXPECT_EQ(host_update(*host, 0.4, 0.1f), UpdateOutcome::Hold);
  EXPECT_EQ(s.renders, 2);
  // Ready: rendered, and the veil fades from this update on.
  s.preparing = false;
  ASSERT_EQ(host_update(*host, 0.5, 0.1f), UpdateOutcome::Render);
  EXPECT_EQ(host->overlay.chrome.veil.state, TweenState::Running);
  EXPECT_EQ(host->overlay.chrome.veil.start, 0.5);
  EXPECT_TRUE(host_render(*host, provider));
  // Preparing again after the fade has started (a rebuilt app) never holds.
  s.preparing = true;
  EXPECT_EQ(host_update(*host, 0.6, 0.1f), UpdateOutcome::Render);
  EXPECT_TRUE(host_render(*host, provider));
  EXPECT_EQ(host_update(*host, 0.7, 0.1f), UpdateOutcome::Render);
  script = nullptr;
}

// A frame stepped over without a picture counts as a submitted one: the app
// steps instead of rendering, and the veil starts in the update after it, as
// it would after a rendered frame.
TEST_F(HostGpuTest, ASteppedFrameCountsAsSubmitted) {
  HostScript s;
  script = &s;
  AppConfig config;
  config.app = script_app();
  config.veil = VeilConfig{.enabled = true, .duration = 1.0f, .reduced_duration = 0.1f};
  RunOptions options;
  options.reduced_motion = true;  // no watcher thread
  const ViewSize view = compute_view_size(16.0f, 8.0f, 1.0f, std::nullopt, std::nullopt);
  std::unique_ptr<AppHost> host =
      std::move(build_host(config, RunSettings{.kind = RunKind::Capture}, options, *gpu_, view).value());
  ASSERT_EQ(host_update(*host, 0.0, 0.0f), UpdateOutcome::Render);
  host_step_frame(*host);
  EXPECT_EQ(host->overlay.chrome.veil.state, TweenState::NotStarted);
  ASSERT_EQ(host_update(*host, 0.1, 0.1f), UpdateOutcome::Render);
  EXPECT_EQ(host->overlay.chrome.veil.state, TweenState::Running);
  EXPECT_EQ(host->overlay.chrome.veil.start, 0.1);
  EXPECT_EQ(s.steps, 1);
  EXPECT_EQ(s.renders, 0);
  script = nullptr;
}

// After a device loss the new app prepares while the window keeps the
// picture it showed: no update renders until the app is ready, and the veil,
// which had cleared, stays clear. When the window's picture goes meanwhile (a
// new size, or shown again after being hidden) one frame is drawn, under the
// veil, which clears once the app is ready.
TEST_F(HostGpuTest, HostKeepsTheLastPictureWhileARebuiltAppPrepares) {
  for (bool picture_lost : {false, true}) {
    SCOPED_TRACE(picture_lost ? "the picture goes while the app prepares" : "the picture stays");
    HostScript s;
    s.app_pass = true;
    script = &s;
    AppConfig config;
    config.title = "overlay-test";
    config.app = script_app();
    config.veil = VeilConfig{.enabled = true, .duration = 1.0f, .reduced_duration = 0.1f};
    RunOptions options;
    options.reduced_motion = true;  // no watcher thread
    const ViewSize view = compute_view_size(16.0f, 8.0f, 1.0f, std::nullopt, std::nullopt);
    std::unique_ptr<AppHost> host = std::move(build_host(config, RunSettings{}, options, *gpu_, view).value());
    testing::Target output = testing::make_target(*gpu_, "host-test-output", 16, 8, gpu_->surface_format);
    OutputProvider provider = provider_of(output);
    // Frames shown; the veil has cleared off the app's picture.
    ASSERT_EQ(host_update(*host, 0.0, 0.0f), UpdateOutcome::Render);
    EXPECT_TRUE(host_render(*host, provider));
    ASSERT_EQ(host_update(*host, 2.0, 0.1f), UpdateOutcome::Render);
    EXPECT_TRUE(host_render(*host, provider));
    ASSERT_EQ(host_update(*host, 4.0, 0.1f), UpdateOutcome::Render);
    EXPECT_TRUE(host->overlay.draw_list.instances.empty());  // no veil

    // The device is lost; the new app prepares.
    s.preparing = true;
    ASSERT_TRUE(host_rebuild(*host, *gpu_, 5.0).ok());
    const int renders = s.renders;
    EXPECT_EQ(host_update(*host, 5.0, 0.0f), UpdateOutcome::Hold);
    EXPECT_TRUE(host->overlay.draw_list.instances.empty());
    if (picture_lost) {
      host_picture_lost(*host);
      ASSERT_EQ(host_update(*host, 5.1, 0.1f), UpdateOutcome::Render);
      // The veil in full, over the whole view.
      ASSERT_EQ(host->overlay.draw_list.instances.size(), 1u);
      EXPECT_EQ(host->overlay.draw_list.instances[0].rect[2], 16.0f);
      EXPECT_EQ(host->overlay.draw_list.instances[0].color[3], 1.0f);
      EXPECT_TRUE(host_render(*host, provider));
      EXPECT_EQ(s.renders, renders + 1);
    }
    EXPECT_EQ(host_update(*host, 5.2, 0.1f), UpdateOutcome::Hold);
    EXPECT_EQ(host_update(*host, 5.3, 0.1f), UpdateOutcome::Hold);
    EXPECT_EQ(s.renders, renders + (picture_lost ? 1 : 0));
    // Ready: rendered at once; the veil clears from now if it came back.
    s.preparing = false;
    ASSERT_EQ(host_update(*host, 5.4, 0.1f), UpdateOutcome::Render);
    EXPECT_TRUE(host_render(*host, provider));
    EXPECT_EQ(host->overlay.chrome.veil.state, TweenState::Running);
    if (picture_lost) {
      EXPECT_EQ(host->overlay.chrome.veil.start, 5.4);
      ASSERT_FALSE(host->overlay.draw_list.instances.empty());
      EXPECT_EQ(host->overlay.draw_list.instances[0].color[3], 1.0f);
    } else {
      EXPECT_TRUE(host->overlay.draw_list.instances.empty());
    }
    // Preparing again later never holds.
    s.preparing = true;
    EXPECT_EQ(host_update(*host, 7.0, 0.1f), UpdateOutcome::Render);
    script = nullptr;
  }
}

// What the app's construction and render see: the run's kind as the host was
// built for it, and in each render the time its update saw, the view it is
// drawn at (after a resize too) and the host's GPU context.
struct SeenByApp {
  std::optional<RunKind> kind;
  std::vector<double> times;
  std::vector<uint32_t> widths;
  std::vector<const GpuContext*> gpus;
};
SeenByApp* seen = nullptr;

TEST_F(HostGpuTest, TheAppSeesTheRunsKindAndEachRenderTheFramesTimeViewAndGpu) {
  AppContract app;
  app.construct = [](const AppInit& init) -> void* {
    seen->kind = init.run.kind;
    return seen;
  };
  app.render = [](void*, FrameRender& frame) {
    seen->times.push_back(frame.time());
    seen->widths.push_back(frame.view().pixel_width);
    seen->gpus.push_back(&frame.gpu());
  };
  for (RunKind kind : {RunKind::Window, RunKind::Capture, RunKind::Bench}) {
    SCOPED_TRACE(static_cast<int>(kind));
    SeenByApp s;
    seen = &s;
    AppConfig config;
    config.app = app;
    RunOptions options;
    options.reduced_motion = true;  // no watcher thread
    const ViewSize view = compute_view_size(16.0f, 8.0f, 1.0f, std::nullopt, std::nullopt);
    std::unique_ptr<AppHost> host =
        std::move(build_host(config, RunSettings{.kind = kind}, options, *gpu_, view).value());
    EXPECT_EQ(s.kind, kind);
    testing::Target output = testing::make_target(*gpu_, "host-test-output", 16, 8, gpu_->surface_format);
    OutputProvider provider = provider_of(output);
    ASSERT_EQ(host_update(*host, 0.5, 0.0f), UpdateOutcome::Render);
    host_render(*host, provider);
    host_resize(*host, compute_view_size(12.0f, 8.0f, 1.0f, std::nullopt, std::nullopt));
    ASSERT_EQ(host_update(*host, 1.25, 0.75f), UpdateOutcome::Render);
    host_render(*host, provider);
    EXPECT_EQ(s.times, (std::vector<double>{0.5, 1.25}));
    EXPECT_EQ(s.widths, (std::vector<uint32_t>{16, 12}));
    EXPECT_EQ(s.gpus, (std::vector<const GpuContext*>{gpu_, gpu_}));
    host.reset();
    seen = nullptr;
  }
}

}  // namespace
}  // namespace kestro
