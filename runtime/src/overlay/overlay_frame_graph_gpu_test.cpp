// The frame-time graph drawn on the GPU: every pixel of frames with it
// against its coverage (the plot's worked out from the times, the texts' as
// the mask holds them), as the graph's buffer grows and its plot moves.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/src/gpu/gpu_testing.h"
#include "runtime/src/overlay/frame_graph_testing.h"
#include "runtime/src/overlay/overlay.h"
#include "runtime/src/overlay/overlay_testing.h"

namespace kestro {
namespace {

using FrameGraphGpuTest = testing::GpuSuite<>;

// A view of w x h logical units at `scale` pixels per unit.
ViewSize scaled_view(uint32_t w, uint32_t h, uint32_t scale) {
  ViewSize v;
  v.logical_width = static_cast<float>(w);
  v.logical_height = static_cast<float>(h);
  v.pixel_width = w * scale;
  v.pixel_height = h * scale;
  v.pixel_density = static_cast<float>(scale);
  return v;
}

// In white ink over black, a pixel's channels are the graph's coverage there.
// Frames at scale 1, then 2 (a larger graph: the buffer grows and all of it
// is written again), then 2 with five more frames' times (only the plot).
TEST_F(FrameGraphGpuTest, DrawnPixelsAreTheGraphsCoverage) {
  OverlayState overlay = make_overlay(*gpu_, WGPUTextureFormat_RGBA8Unorm);
  ChromeConfig style;
  style.ink = {1.0f, 1.0f, 1.0f, 1.0f};
  ASSERT_TRUE(overlay.set_frame_graph(style).ok());
  // 180 CPU frames (the 60 oldest columns stay empty), one of them not a
  // number; GPU frames wrapped around the ring.
  FrameHistory history;
  for (int i = 0; i < 180; ++i) ring_push(history.cpu, i == 7 ? std::nan("") : (i % 50) * 0.7);
  for (int i = 0; i < 300; ++i) ring_push(history.gpu, (i * 7) % 40 + 0.5);
  const uint32_t w = 300, h = 120;
  const float margin = chrome_margin(static_cast<float>(w));
  struct Step {
    uint32_t scale;
    int more_frames;
  } steps[] = {{1, 0}, {2, 0}, {2, 5}};
  double now = 1.0;
  for (const Step& step : steps) {
    const uint32_t s = step.scale;
    SCOPED_TRACE(::testing::Message() << "scale " << s << ", " << step.more_frames << " more frames");
    for (int i = 0; i < step.more_frames; ++i) {
      ring_push(history.cpu, 20.0 + i);
      ring_push(history.gpu, 3.0 * i);
    }
    overlay.begin_frame(now, 0.0f, scaled_view(w, h, s), false);
    now += 0.01;  // within the figures' refresh
    overlay.draw_frame_graph(history, std::array<uint32_t, 2>{720, 450});
    const testing::Target target = testing::make_target(*gpu_, "frame-graph-test", w * s, h * s);
    Result<std::vector<uint8_t>> pixels = testing::draw_and_read_back(*gpu_, overlay, target, {0, 0, 0, 1}, "graph");
    ASSERT_TRUE(pixels) << pixels.error();
    const FrameGraph& graph = *overlay.frame_graph;
    ASSERT_EQ(graph.width, 240 * s);
    ASSERT_EQ(graph.height, 76 * s);
    ASSERT_EQ(graph.plot_top, 2000.0f / 30.0f);
    const auto left = static_cast<uint32_t>(margin) * s;
    const auto top = (h - static_cast<uint32_t>(margin) - 76) * s;
    const uint32_t plot_top = 18 * s, plot_bottom = 58 * s;
    uint32_t inked = 0;
    for (uint32_t y = 0; y < h * s; ++y) {
      for (uint32_t x = 0; x < w * s; ++x) {
        uint8_t want = 0;
        if (x >= left && x < left + graph.width && y >= top && y < top + graph.height) {
          const uint32_t gx = x - left, gy = y - top;
          want = gy >= plot_top && gy < plot_bottom
                     ? testing::expected_plot_alpha(history, gx, gy - plot_top, 40 * s, s, graph.plot_top)
                     : graph.mask[static_cast<size_t>(gy) * graph.width + gx];
        }
        inked += want != 0;
        const uint8_t* p = &pixels.value()[(static_cast<size_t>(y) * w * s + x) * 4];
        ASSERT_TRUE(p[0] == want && p[1] == want && p[2] == want)
            << "at " << x << ", " << y << ": " << int{p[0]} << " for " << int{want};
      }
    }
    EXPECT_GT(inked, 1000u * s * s);
  }
}

}  // namespace
}  // namespace kestro
