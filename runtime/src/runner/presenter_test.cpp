/*
 * Pins down the decisions behind the window's output using plain values, so no GPU device or
 * window is created. Present mode, alpha mode, capped target and acquire retry are each checked as
 * a table of inputs with the expected answer, and the display-scale test feeds the view size
 * computed for the runner into the capped-target decision. The last two tests cover the runner's
 * setup line and its view comparison. The checks are EXPECT macros, so a failing row does not stop
 * the rows after it, and the tests share no state.
 */
#include "runtime/src/runner/presenter.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/src/runner/window_runner.h"

namespace kestro {
namespace {

TEST(Presenter, PresentModeFromThePreference) {
  const std::vector<WGPUPresentMode> all = {WGPUPresentMode_Immediate, WGPUPresentMode_Mailbox, WGPUPresentMode_Fifo,
                                            WGPUPresentMode_FifoRelaxed};
  const std::vector<WGPUPresentMode> fifo_only = {WGPUPresentMode_Fifo};
  const std::vector<WGPUPresentMode> none = {};
  struct Case {
    PresentPreference preference;
    // Rows point at the vectors declared above, which therefore have to stay alive until the loop
    // has finished.
    const std::vector<WGPUPresentMode>* offered;
    WGPUPresentMode mode;
    bool fell_back;
  };
  // A fallback is reported only when the mode differs from the one asked for. With the empty list
  // both rows end in Fifo, yet only the Mailbox row expects fell_back, because the Fifo preference
  // got what it wanted.
  const Case cases[] = {
      {PresentPreference::Fifo, &all, WGPUPresentMode_Fifo, false},
      {PresentPreference::Immediate, &all, WGPUPresentMode_Immediate, false},
      {PresentPreference::Mailbox, &all, WGPUPresentMode_Mailbox, false},
      {PresentPreference::Mailbox, &fifo_only, WGPUPresentMode_Fifo, true},
      {PresentPreference::Immediate, &fifo_only, WGPUPresentMode_Fifo, true},
      {PresentPreference::Fifo, &none, WGPUPresentMode_Fifo, false},  // Fifo is always there
      {PresentPreference::Mailbox, &none, WGPUPresentMode_Fifo, true},
  };
  for (const Case& c : cases) {
    PresentChoice choice = choose_present_mode(c.preference, *c.offered);
    EXPECT_EQ(choice.mode, c.mode) << int(c.preference);
    EXPECT_EQ(choice.fell_back, c.fell_back) << int(c.preference);
  }
  EXPECT_EQ(present_fallback_line(PresentPreference::Mailbox),
            "[kestro] Mailbox isn't available here: presenting with Fifo\n");
  EXPECT_EQ(present_fallback_line(PresentPreference::Immediate),
            "[kestro] Immediate isn't available here: presenting with Fifo\n");
}

TEST(Presenter, AlphaMode) {
  using A = WGPUCompositeAlphaMode;
  struct Case {
    std::vector<A> offered;
    A mode;
  };
  // The second row lists Opaque after Inherit, so simply taking the first entry would fail it. The
  // third row has no Opaque and expects Premultiplied because it comes first, not because of a
  // ranking among the other modes. The empty list must not be indexed and gives Auto.
  const Case cases[] = {
      {{WGPUCompositeAlphaMode_Opaque, WGPUCompositeAlphaMode_Inherit}, WGPUCompositeAlphaMode_Opaque},
      {{WGPUCompositeAlphaMode_Inherit, WGPUCompositeAlphaMode_Opaque}, WGPUCompositeAlphaMode_Opaque},
      {{WGPUCompositeAlphaMode_Premultiplied, WGPUCompositeAlphaMode_Inherit}, WGPUCompositeAlphaMode_Premultiplied},
      {{}, WGPUCompositeAlphaMode_Auto},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_alpha_mode(c.offered), c.mode);
}

TEST(Presenter, CappedTargetDecisions) {
  using S = std::array<uint32_t, 2>;
  struct Case {
    const char* what;
    S surface;
    std::optional<S> current;
    S render;
    CappedAction action;
  };
  // The surface comparison comes before the one with the current target: a render size of 1440x900
  // on an equal surface drops even an existing 720x450 target. In the last row the render size 0x0
  // becomes 1x1, which differs from the 64x48 surface but matches the current 1x1 target, so it is
  // kept.
  const Case cases[] = {
      {"render size equals the surface", {1440, 900}, std::nullopt, {1440, 900}, CappedAction::Drop},
      {"equal again drops an existing target", {1440, 900}, S{720, 450}, {1440, 900}, CappedAction::Drop},
      {"smaller render size", {4320, 2700}, std::nullopt, {2880, 1800}, CappedAction::Create},
      {"same capped size is kept", {4320, 2700}, S{2880, 1800}, {2880, 1800}, CappedAction::Keep},
      {"new capped size", {4320, 2700}, S{2880, 1800}, {2000, 1250}, CappedAction::Create},
      {"zero sizes count as one", {0, 0}, std::nullopt, {1, 1}, CappedAction::Drop},
      {"zero render size against a real surface", {64, 48}, S{1, 1}, {0, 0}, CappedAction::Keep},
  };
  for (const Case& c : cases) EXPECT_EQ(capped_target_action(c.surface, c.current, c.render), c.action) << c.what;
}

TEST(Presenter, DisplayScaleAboveTheCapRendersCappedAndStretches) {
  AppConfig config;
  // Rows up to scale 2 render at the full surface size; above it the density stays at 2 and the
  // surface alone keeps growing.
  config.max_scale = 2.0f;
  struct Case {
    float scale;
    uint32_t surface_w, surface_h;  // the client area in physical pixels (1440 x 900 logical)
    uint32_t render_w, render_h;
    float pixel_density;
    CappedAction action;
  };
  const Case cases[] = {
      {1.0f, 1440, 900, 1440, 900, 1.0f, CappedAction::Drop},
      {1.5f, 2160, 1350, 2160, 1350, 1.5f, CappedAction::Drop},
      {2.0f, 2880, 1800, 2880, 1800, 2.0f, CappedAction::Drop},
      {3.0f, 4320, 2700, 2880, 1800, 2.0f, CappedAction::Create},
      {4.0f, 5760, 3600, 2880, 1800, 2.0f, CappedAction::Create},
  };
  for (const Case& c : cases) {
    // At scale 3 the 4320 pixel width is 1440 logical units, and the cap of 2 gives 1440 x 2 =
    // 2880 pixels to render. That is smaller than the surface, so a capped target is needed. The
    // logical size must come out exactly, as it is compared without a tolerance.
    ViewSize view = window_view(c.surface_w, c.surface_h, c.scale, config);
    EXPECT_EQ(view.logical_width, 1440.0f) << c.scale;
    EXPECT_EQ(view.logical_height, 900.0f) << c.scale;
    EXPECT_EQ(view.pixel_width, c.render_w) << c.scale;
    EXPECT_EQ(view.pixel_height, c.render_h) << c.scale;
    EXPECT_EQ(view.pixel_density, c.pixel_density) << c.scale;
    // No current target is passed, so Keep cannot occur here and each row expects either Drop or
    // Create.
    EXPECT_EQ(capped_target_action({c.surface_w, c.surface_h}, std::nullopt, {view.pixel_width, view.pixel_height}),
              c.action)
        << c.scale;
  }
}

TEST(Presenter, AcquireRetryRules) {
  using St = WGPUSurfaceGetCurrentTextureStatus;
  struct Case {
    St status;
    AcquireStep first, second;
  };
  // A suboptimal texture is the one status whose answer goes from Retry to Use: configuring again
  // may improve it, but the second time it is accepted rather than losing the frame. Outdated and
  // Lost get one retry and then give up, which bounds the acquire to two requests.
  const Case cases[] = {
      {WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal, AcquireStep::Use, AcquireStep::Use},
      {WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal, AcquireStep::Retry, AcquireStep::Use},
      {WGPUSurfaceGetCurrentTextureStatus_Outdated, AcquireStep::Retry, AcquireStep::GiveUp},
      {WGPUSurfaceGetCurrentTextureStatus_Lost, AcquireStep::Retry, AcquireStep::GiveUp},
      {WGPUSurfaceGetCurrentTextureStatus_Timeout, AcquireStep::GiveUp, AcquireStep::GiveUp},
      {WGPUSurfaceGetCurrentTextureStatus_Error, AcquireStep::GiveUp, AcquireStep::GiveUp},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(acquire_step(c.status, false), c.first) << int(c.status);
    EXPECT_EQ(acquire_step(c.status, true), c.second) << int(c.status);
  }
}

TEST(Presenter, SetupLine) {
  // The three views share a logical size and a cap of 2, so the printed pixels differ by scale
  // alone: 1440x900, then 2160x1350 at 1.5, then 2880x1800 because scale 3 is held to 2.
  ViewSize v1 = compute_view_size(1440, 900, 1.0f, 2.0f, std::nullopt);
  ViewSize v15 = compute_view_size(1440, 900, 1.5f, 2.0f, std::nullopt);
  ViewSize v3 = compute_view_size(1440, 900, 3.0f, 2.0f, std::nullopt);
  struct Case {
    WGPUBackendType backend;
    WGPUTextureFormat format;
    WGPUPresentMode mode;
    uint32_t latency;
    ViewSize view;
    std::optional<double> hz;
    std::string line;
    // Rows that leave out audio and listen get no such parts at all, and their line ends after the
    // refresh rate. When both are given, audio comes before listen.
    std::optional<std::string> audio = std::nullopt;
    std::optional<std::string> listen = std::nullopt;
  };
  // The expected text is exact, including the closing newline. The rate is rounded to one decimal
  // (59.94 prints as 59.9), a missing rate is spelled out, and the srgb-tagged flag follows the
  // texture format.
  const Case cases[] = {
      {WGPUBackendType_Vulkan, WGPUTextureFormat_BGRA8Unorm, WGPUPresentMode_Fifo, 2, v1, 60.0,
       "[stats] llvmpipe (LLVM 15.0.6, 256 bits) (Vulkan) | Bgra8Unorm Fifo latency 2 | 1440x900 at 1x | "
       "srgb-tagged false | 60.0 Hz\n"},
      {WGPUBackendType_Vulkan, WGPUTextureFormat_BGRA8UnormSrgb, WGPUPresentMode_Mailbox, 1, v15, 59.94,
       "[stats] llvmpipe (LLVM 15.0.6, 256 bits) (Vulkan) | Bgra8UnormSrgb Mailbox latency 1 | 2160x1350 at 1.5x | "
       "srgb-tagged true | 59.9 Hz\n"},
      {WGPUBackendType_D3D12, WGPUTextureFormat_RGBA8Unorm, WGPUPresentMode_Immediate, 3, v3, std::nullopt,
       "[stats] llvmpipe (LLVM 15.0.6, 256 bits) (Dx12) | Rgba8Unorm Immediate latency 3 | 2880x1800 at 2x | "
       "srgb-tagged false | refresh rate unknown\n"},
      {WGPUBackendType_Vulkan, WGPUTextureFormat_BGRA8Unorm, WGPUPresentMode_Fifo, 2, v1, 60.0,
       "[stats] llvmpipe (LLVM 15.0.6, 256 bits) (Vulkan) | Bgra8Unorm Fifo latency 2 | 1440x900 at 1x | "
       "srgb-tagged false | 60.0 Hz | listen: system (monitor of test_out)\n",
       std::nullopt, "system (monitor of test_out)"},
      {WGPUBackendType_Vulkan, WGPUTextureFormat_BGRA8Unorm, WGPUPresentMode_Fifo, 2, v1, 60.0,
       "[stats] llvmpipe (LLVM 15.0.6, 256 bits) (Vulkan) | Bgra8Unorm Fifo latency 2 | 1440x900 at 1x | "
       "srgb-tagged false | 60.0 Hz | audio disk | listen: mic (usb)\n",
       "disk", "mic (usb)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(setup_line("llvmpipe (LLVM 15.0.6, 256 bits)", c.backend, c.format, c.mode, c.latency, c.view, c.hz,
                         c.audio, c.listen),
              c.line);
}

TEST(Presenter, SameView) {
  ViewSize a = compute_view_size(800, 600, 1.0f, 2.0f, std::nullopt);
  EXPECT_TRUE(same_view(a, a));
  ViewSize b = a;
  // Sizes and scale stay equal here, so this fails if the comparison looks at the pixel dimensions
  // only.
  b.text_unit = 12.0f;
  EXPECT_FALSE(same_view(a, b));
  EXPECT_FALSE(same_view(a, compute_view_size(800, 600, 1.25f, 2.0f, std::nullopt)));
  EXPECT_FALSE(same_view(a, compute_view_size(801, 600, 1.0f, 2.0f, std::nullopt)));
}

}  // namespace
}  // namespace kestro
