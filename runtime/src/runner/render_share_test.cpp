#include "runtime/src/runner/render_share.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kestro {
namespace {

TEST(RenderShare, Controller) {
  const double budget30 = 1000.0 / 30.0;
  const double budget60 = 1000.0 / 60.0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double offscreen_ms, output_ms, budget_ms;
    float scale, expected;
  };
  const Case cases[] = {
      {"a GPU that meets the budget keeps the full size", 8.0, 6.0, budget60, 1.0f, 1.0f},
      {"just under the budget stays", 20.0, 12.0, budget30, 1.0f, 1.0f},
      // Software rendering at 1440x900: scene and temporal 215 ms, final 13.
      {"far over the budget goes to the floor", 215.0, 13.0, budget30, 1.0f, 0.25f},
      // room = 0.8 x 33.3 - 5 = 21.67 ms; 1 x sqrt(21.67 / 30) = 0.8498, down to a step
      {"a little over shrinks to the aimed share", 30.0, 5.0, budget30, 1.0f, 0.8f},
      // 0.5 x sqrt(26.67 / 34) = 0.443
      {"just over at half size", 34.0, 0.0, budget30, 0.5f, 0.4f},
      {"the output passes alone over the budget give the floor", 5.0, 40.0, budget30, 0.8f, 0.25f},
      {"at the floor and over budget stays at the floor", 100.0, 13.0, budget30, 0.25f, 0.25f},
      {"inside the band stays", 12.0, 13.0, budget30, 0.5f, 0.5f},
      // room = 26.67 - 4 = 22.67; 0.5 x sqrt(22.67 / 6) = 0.97, limited to 0.5 x 1.25 = 0.625
      {"well under grows by at most a quarter", 6.0, 4.0, budget30, 0.5f, 0.6f},
      // room = 26.67 - 13 = 13.67; 0.25 x sqrt(13.67 / 3.3) = 0.51, limited to 0.3125
      {"from the floor grows one step", 3.3, 13.0, budget30, 0.25f, 0.3f},
      // room = 26.67 - 6 = 20.67; 0.9 x sqrt(20.67 / 12) = 1.18, capped at 1
      {"growth stops at the full size", 12.0, 6.0, budget30, 0.9f, 1.0f},
      {"at the full size and under stays", 2.0, 1.0, budget30, 1.0f, 1.0f},
      // 0.25 x sqrt(37.5 / 27) = 0.295: under the band, but less than one step up
      {"under the band by less than a step stays", 27.0, 2.5, 50.0, 0.25f, 0.25f},
      {"no offscreen time keeps the scale", 0.0, 30.0, budget30, 0.6f, 0.6f},
      {"figures that are not numbers keep the scale", nan, 1.0, budget30, 0.6f, 0.6f},
      {"an infinite figure keeps the scale", std::numeric_limits<double>::infinity(), 1.0, budget30, 0.6f, 0.6f},
      {"no budget keeps the scale", 10.0, 1.0, 0.0, 0.6f, 0.6f},
  };
  for (const Case& c : cases) {
    const float next = next_render_share({c.offscreen_ms, c.output_ms, c.budget_ms, c.scale});
    EXPECT_NEAR(next, c.expected, 1e-6) << c.what;
    EXPECT_GE(next, kRenderShareFloor) << c.what;
    EXPECT_LE(next, 1.0f) << c.what;
  }
}

// Once at the scale it chose, a cost that scales with the pixel count settles
// there: the next decision keeps it.
TEST(RenderShare, SettlesWithoutOscillating) {
  const double budget = 1000.0 / 30.0;
  for (double full_cost : {20.0, 40.0, 60.0, 120.0, 400.0}) {
    for (double output : {0.0, 5.0, 13.0}) {
      float scale = 1.0f;
      float previous = -1.0f;
      int changes = 0;
      for (int second = 0; second < 20; ++second) {
        const double offscreen = full_cost * static_cast<double>(scale) * static_cast<double>(scale);
        const float next = next_render_share({offscreen, output, budget, scale});
        if (next != scale) ++changes;
        previous = scale;
        scale = next;
      }
      EXPECT_EQ(scale, previous) << "full cost " << full_cost << ", output " << output;
      EXPECT_LE(changes, 3) << "full cost " << full_cost << ", output " << output;
    }
  }
}

TEST(RenderShare, FrameBudget) {
  EXPECT_DOUBLE_EQ(frame_budget_ms(60.0), 1000.0 / 60.0);
  EXPECT_DOUBLE_EQ(frame_budget_ms(144.0), 1000.0 / 144.0);
  EXPECT_DOUBLE_EQ(frame_budget_ms(std::nullopt), 1000.0 / 30.0);
  EXPECT_DOUBLE_EQ(frame_budget_ms(0.0), 1000.0 / 30.0);
  EXPECT_DOUBLE_EQ(frame_budget_ms(std::numeric_limits<double>::quiet_NaN()), 1000.0 / 30.0);
}

TEST(RenderShare, OffscreenPixels) {
  struct Case {
    uint32_t width, height;
    float scale;
    uint32_t expected_width, expected_height;
  };
  const Case cases[] = {
      {1440, 900, 1.0f, 1440, 900}, {1440, 900, 0.5f, 720, 450}, {1440, 900, 0.25f, 360, 225},
      {2880, 1800, 0.3f, 864, 540}, {5, 3, 0.5f, 3, 2},          {1, 1, 0.05f, 1, 1},
      {1441, 901, 1.0f, 1441, 901},
  };
  for (const Case& c : cases) {
    ViewSize view;
    view.pixel_width = c.width;
    view.pixel_height = c.height;
    view.render_share = c.scale;
    const std::array<uint32_t, 2> size = offscreen_pixels(view);
    EXPECT_EQ(size[0], c.expected_width) << c.width << "x" << c.height << " at " << c.scale;
    EXPECT_EQ(size[1], c.expected_height) << c.width << "x" << c.height << " at " << c.scale;
  }
}

TEST(RenderShare, RunSettings) {
  EXPECT_TRUE(make_render_share(std::nullopt, true).adaptive);
  EXPECT_EQ(make_render_share(std::nullopt, true).share, 1.0f);
  EXPECT_FALSE(make_render_share(std::nullopt, false).adaptive);
  EXPECT_EQ(make_render_share(std::nullopt, false).share, 1.0f);
  for (bool window : {true, false}) {
    RenderShare fixed = make_render_share(0.5f, window);
    EXPECT_FALSE(fixed.adaptive);
    EXPECT_EQ(fixed.share, 0.5f);
  }
}

GpuLoad load_of(double offscreen_ms, double output_ms, uint32_t frames) {
  return GpuLoad{(offscreen_ms + output_ms) * frames, output_ms * frames, frames};
}

TEST(RenderShare, DecidesOnceASecondAndLetsAChangeSettle) {
  RenderShare rs = make_render_share(std::nullopt, true);
  EXPECT_FALSE(render_share_tick(rs, 0.0));  // starts the period
  rs.load = load_of(215.0, 13.0, 4);
  EXPECT_FALSE(render_share_tick(rs, 0.5));
  EXPECT_EQ(rs.share, 1.0f);
  EXPECT_TRUE(render_share_tick(rs, 1.0));
  EXPECT_EQ(rs.share, 0.25f);
  EXPECT_EQ(rs.load.frames, 0u);
  // The next second still reads back frames of the old size: no decision.
  rs.load = load_of(215.0, 13.0, 4);
  EXPECT_FALSE(render_share_tick(rs, 2.0));
  EXPECT_EQ(rs.share, 0.25f);
  // Then a second without figures keeps the scale.
  EXPECT_FALSE(render_share_tick(rs, 3.0));
  rs.load = load_of(3.3, 13.0, 30);
  EXPECT_TRUE(render_share_tick(rs, 4.0));
  EXPECT_NEAR(rs.share, 0.3f, 1e-6);

  RenderShare fixed = make_render_share(0.5f, true);
  fixed.load = load_of(215.0, 13.0, 4);
  EXPECT_FALSE(render_share_tick(fixed, 0.0));
  EXPECT_FALSE(render_share_tick(fixed, 5.0));
  EXPECT_EQ(fixed.share, 0.5f);
}

// The output's share of the GPU time is the passes marked as drawing into the
// output, whatever their names.
TEST(RenderShare, GpuLoadSplitsOutputPasses) {
  constexpr PassTarget kOutput = PassTarget::Output;
  struct Case {
    const char* what;
    std::vector<PassTime> passes;
    double output_ms;  // per frame
  };
  const Case cases[] = {
      {"the app's output pass and the chrome pass",
       {{"scene", 10.0}, {"temporal", 2.0}, {"final", 3.0, kOutput}, {"chrome", 0.5, kOutput}},
       3.5},
      {"an output pass of another name", {{"scene", 10.0}, {"present", 3.0, kOutput}, {"final", 2.5}}, 3.0},
      {"no pass into the output", {{"scene", 10.0}, {"final", 5.5}}, 0.0},
  };
  for (const Case& c : cases) {
    GpuLoad load;
    GpuFrameTiming frame;
    frame.passes = c.passes;
    frame.busy = 15.5;
    add_gpu_load(load, frame);
    add_gpu_load(load, frame);
    EXPECT_EQ(load.frames, 2u) << c.what;
    EXPECT_DOUBLE_EQ(load.busy_ms, 31.0) << c.what;
    EXPECT_DOUBLE_EQ(load.output_ms, 2.0 * c.output_ms) << c.what;
  }
}

}  // namespace
}  // namespace kestro
