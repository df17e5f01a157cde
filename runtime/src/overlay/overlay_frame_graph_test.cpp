// The frame-time graph on an overlay without a GPU side: the plot's top, the
// plot's mask against an independent drawing, and a frame's quads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "runtime/src/alloc/alloc.h"
#include "runtime/src/overlay/overlay.h"

namespace kestro {
namespace {

TEST(FrameGraph, PlotTopDoublesUntilTheLargestTimeFits) {
  const float base = 1000.0f / 30.0f;
  struct Case {
    float largest;
    float top;
  } cases[] = {{0.0f, base},
               {base, base},
               {base + 0.01f, 2 * base},
               {100.0f, 4 * base},
               {500.0f, 16 * base},
               {1.0e6f, 32 * base},
               {std::numeric_limits<float>::quiet_NaN(), base}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(graph_plot_top(c.largest), c.top) << c.largest;
}

// The mask's alpha at (x, y) of a plot `height` rows high at `scale` pixels per
// unit, worked out pixel by pixel from the times.
uint8_t expected_alpha(const FrameHistory& h, uint32_t x, uint32_t y, uint32_t height, uint32_t scale, float top) {
  const uint32_t age = 239 - x / scale;  // one unit per frame, the newest on the right
  auto rows = [&](float ms) {
    const float clipped = ms > top ? top : (ms > 0.0f ? ms : 0.0f);
    return static_cast<int32_t>(std::lround(clipped / top * static_cast<float>(height)));
  };
  const auto row = static_cast<int32_t>(y);
  const auto bottom = static_cast<int32_t>(height);
  if (age < h.gpu.count) {
    const int32_t thickness = 2 * static_cast<int32_t>(scale);
    // Centred on the time's row, moved inside the plot at its top and bottom.
    const int32_t first =
        std::min(std::max(bottom - rows(ring_sample(h.gpu, age)) - thickness / 2, 0), bottom - thickness);
    if (row >= first && row < first + thickness) return 255;
  }
  if (age < h.cpu.count && row >= bottom - rows(ring_sample(h.cpu, age))) return 89;
  return 0;
}

TEST(FrameGraph, PlotMaskMatchesTheTimes) {
  FrameHistory history;
  // 180 CPU frames (the 60 oldest columns stay empty), one of them not a
  // number and one above the top; 240 GPU frames wrapped around the ring.
  for (int i = 0; i < 180; ++i) ring_push(history.cpu, i == 7 ? std::nan("") : (i == 9 ? 500.0 : (i % 50) * 0.7));
  for (int i = 0; i < 300; ++i) ring_push(history.gpu, (i * 7) % 40 + 0.5);
  const float top = 1000.0f / 30.0f;
  for (uint32_t scale : {1u, 2u}) {
    SCOPED_TRACE(scale);
    const uint32_t width = 240 * scale, height = 40 * scale, offset = 3;  // rows above the plot
    std::vector<uint8_t> mask(static_cast<size_t>(width) * (height + offset) * 4, 0);
    const uint32_t first = draw_plot(mask, width, offset, height, static_cast<float>(scale), history, top);
    uint32_t expected_first = height;
    for (uint32_t y = 0; y < height + offset; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t want = y < offset ? 0 : expected_alpha(history, x, y - offset, height, scale, top);
        if (want != 0 && y >= offset) expected_first = std::min(expected_first, y - offset);
        const uint8_t* p = &mask[(static_cast<size_t>(y) * width + x) * 4];
        ASSERT_EQ(p[3], want) << "at " << x << ", " << y;
        ASSERT_TRUE(p[0] == want && p[1] == want && p[2] == want) << "premultiplied white at " << x << ", " << y;
      }
    }
    EXPECT_EQ(first, expected_first);
  }
}

struct GraphRig {
  Overlay overlay;
  FrameHistory history;
  ViewSize view = compute_view_size(1440.0f, 900.0f, 1.0f, std::nullopt, std::nullopt);
  double t = 0.0;
  int n = 0;

  void frame() {
    ++n;
    ring_push(history.cpu, 4.0 + n % 9);
    ring_push(history.gpu, 7.0 + n % 5);
    ring_push(history.interval, 16.0 + n % 3);
    t += 1.0 / 60.0;
    overlay.begin_frame(t, 1.0f / 60.0f, view, false);
    overlay.set_blend(Blend::Exclusion);  // the app's, kept for it
    overlay.draw_frame_graph(history, std::array<uint32_t, 2>{720, 450});
  }
};

// Each frame draws the mask's inked parts as tinted quads of the graph's
// picture, in the bottom-left corner (margin 24 at 1440 wide), each quad
// showing its own part of the mask; steady frames allocate nothing.
TEST(FrameGraph, FrameDrawsTheMasksPartsInTheCorner) {
  GraphRig rig;
  ASSERT_TRUE(rig.overlay.set_frame_graph(ChromeConfig{}).ok());
  for (int i = 0; i < 300; ++i) rig.frame();
  const FrameGraph& graph = *rig.overlay.frame_graph;
  ASSERT_EQ(graph.width, 240u);
  ASSERT_EQ(graph.height, 76u);
  const std::vector<Instance>& quads = rig.overlay.instances;
  ASSERT_EQ(quads.size(), 4u);  // two texts in the first row, the plot, the legend
  ASSERT_EQ(rig.overlay.batches.size(), 1u);
  EXPECT_EQ(rig.overlay.batches[0].picture, graph.picture);
  EXPECT_FALSE(rig.overlay.batches[0].blend.has_value());
  EXPECT_EQ(rig.overlay.blend, Blend::Exclusion);
  const float left = 24.0f, top = 900.0f - 24.0f - 76.0f;
  for (const Instance& q : quads) {
    EXPECT_EQ(q.data[0], KIND_TINTED_IMAGE);
    EXPECT_GE(q.rect[0], left);
    EXPECT_GE(q.rect[1], top);
    EXPECT_LE(q.rect[0] + q.rect[2], left + 240.0f);
    EXPECT_LE(q.rect[1] + q.rect[3], top + 76.0f);
    EXPECT_FLOAT_EQ(q.uv[0], (q.rect[0] - left) / 240.0f);
    EXPECT_FLOAT_EQ(q.uv[1], (q.rect[1] - top) / 76.0f);
    EXPECT_FLOAT_EQ(q.uv[2], (q.rect[0] + q.rect[2] - left) / 240.0f);
    EXPECT_FLOAT_EQ(q.uv[3], (q.rect[1] + q.rect[3] - top) / 76.0f);
    // Every part holds ink, and nothing outside the parts does.
    uint32_t inked = 0;
    for (uint32_t y = 0; y < static_cast<uint32_t>(q.rect[3]); ++y)
      for (uint32_t x = 0; x < static_cast<uint32_t>(q.rect[2]); ++x)
        inked += graph.mask[((static_cast<size_t>(q.rect[1] - top) + y) * 240 + (q.rect[0] - left) + x) * 4 + 3] != 0;
    EXPECT_GT(inked, 20u);
  }
  for (uint32_t y = 0; y < 76; ++y) {
    for (uint32_t x = 0; x < 240; ++x) {
      if (graph.mask[(static_cast<size_t>(y) * 240 + x) * 4 + 3] == 0) continue;
      const bool covered = std::any_of(quads.begin(), quads.end(), [&](const Instance& q) {
        return left + x >= q.rect[0] && left + x < q.rect[0] + q.rect[2] && top + y >= q.rect[1] &&
               top + y < q.rect[1] + q.rect[3];
      });
      ASSERT_TRUE(covered) << "ink outside the drawn parts at " << x << ", " << y;
    }
  }
  // The plot's part: the whole width, down to the plot's bottom (row 58).
  EXPECT_EQ(quads[2].rect[2], 240.0f);
  EXPECT_EQ(quads[2].rect[1] + quads[2].rect[3], top + 58.0f);

  if (alloc::counting()) {
    const alloc::Mark before = alloc::mark();
    for (int i = 0; i < 60; ++i) rig.frame();
    EXPECT_EQ(alloc::since(before).thread, 0u);
  }
}

TEST(FrameGraph, NothingWithoutAGraph) {
  GraphRig rig;
  rig.frame();
  EXPECT_TRUE(rig.overlay.instances.empty());
}

}  // namespace
}  // namespace kestro
