// The frame-time graph on an overlay without a GPU side: the plot's top, the
// plot's columns against an independent drawing, and a frame's quads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "runtime/src/alloc/alloc.h"
#include "runtime/src/overlay/frame_graph_testing.h"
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

// What the shader draws at (x, y) of a plot from its column words: the mark's
// rows at the mark's alpha, else the bar's rows from the bottom at the bar's.
uint8_t drawn_alpha(const std::vector<uint32_t>& columns, uint32_t x, uint32_t y, uint32_t height, uint32_t mark) {
  const uint32_t bar = columns[x] & 0xFFFF, first = columns[x] >> 16;
  if (first != 0xFFFF && y >= first && y < first + mark) return 255;
  return y + bar >= height ? 89 : 0;
}

// A history of 180 CPU frames (the 60 oldest columns stay empty), one of them
// not a number and one above the top, and 240 GPU frames wrapped around the
// ring.
FrameHistory uneven_history() {
  FrameHistory history;
  for (int i = 0; i < 180; ++i) ring_push(history.cpu, i == 7 ? std::nan("") : (i == 9 ? 500.0 : (i % 50) * 0.7));
  for (int i = 0; i < 300; ++i) ring_push(history.gpu, (i * 7) % 40 + 0.5);
  return history;
}

TEST(FrameGraph, PlotColumnsMatchTheTimes) {
  const FrameHistory history = uneven_history();
  const float top = 1000.0f / 30.0f;
  for (uint32_t scale : {1u, 2u}) {
    SCOPED_TRACE(scale);
    const uint32_t width = 240 * scale, height = 40 * scale;
    std::vector<uint32_t> columns(width, 0xDEADBEEF);
    const uint32_t first = plot_columns(columns, height, static_cast<float>(scale), history, top);
    EXPECT_EQ(graph_mark_rows(static_cast<float>(scale)), 2 * scale);
    uint32_t expected_first = height;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t want = testing::expected_plot_alpha(history, x, y, height, scale, top);
        if (want != 0) expected_first = std::min(expected_first, y);
        ASSERT_EQ(drawn_alpha(columns, x, y, height, 2 * scale), want) << "at " << x << ", " << y;
      }
    }
    EXPECT_EQ(first, expected_first);
  }
}

struct GraphRig {
  OverlayState overlay;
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

// Each frame draws the texts' inked parts and the plot as quads in the ink,
// in the bottom-left corner (margin 24 at 1440 wide), each reading its own
// part of the graph; steady frames allocate nothing.
TEST(FrameGraph, FrameDrawsTheInkedPartsInTheCorner) {
  GraphRig rig;
  ChromeConfig style;
  ASSERT_TRUE(rig.overlay.set_frame_graph(style).ok());
  for (int i = 0; i < 300; ++i) rig.frame();
  const FrameGraph& graph = *rig.overlay.frame_graph;
  ASSERT_EQ(graph.width, 240u);
  ASSERT_EQ(graph.height, 76u);
  ASSERT_EQ(graph.plot_row, 18u);
  ASSERT_EQ(graph.plot_height, 40u);
  ASSERT_EQ(graph.plot.size(), 240u);
  ASSERT_EQ(graph.mask.size(), 240u * 76u);
  const std::vector<Instance>& quads = rig.overlay.draw_list.instances;
  ASSERT_EQ(quads.size(), 4u);  // two texts in the first row, the legend, the plot
  ASSERT_EQ(rig.overlay.draw_list.batches.size(), 1u);
  EXPECT_FALSE(rig.overlay.draw_list.batches[0].picture.has_value());
  EXPECT_FALSE(rig.overlay.draw_list.batches[0].blend.has_value());
  EXPECT_EQ(rig.overlay.draw_list.blend, Blend::Exclusion);
  const float left = 24.0f, top = 900.0f - 24.0f - 76.0f;
  // The graph's coverage at (x, y) from its top-left: the plot's rows from
  // its columns, the rest from the mask.
  auto alpha = [&](uint32_t x, uint32_t y) -> uint8_t {
    if (y >= 18 && y < 58) return drawn_alpha(graph.plot, x, y - 18, 40, 2);
    return graph.mask[static_cast<size_t>(y) * 240 + x];
  };
  for (size_t k = 0; k < quads.size(); ++k) {
    SCOPED_TRACE(k);
    const Instance& q = quads[k];
    const bool plot = k == 3;
    EXPECT_EQ(q.data[0], plot ? KIND_GRAPH_PLOT : KIND_GRAPH_MASK);
    EXPECT_EQ((Color{q.color[0], q.color[1], q.color[2], q.color[3]}), style.ink);
    EXPECT_GE(q.rect[0], left);
    EXPECT_GE(q.rect[1], plot ? top + 18.0f : top);
    EXPECT_LE(q.rect[0] + q.rect[2], left + 240.0f);
    EXPECT_LE(q.rect[1] + q.rect[3], plot ? top + 58.0f : top + 76.0f);
    // Where the shader reads: the mask after the plot's 240 words, rows of
    // 240; the plot from word 0, 40 rows, marks of 2 rows, at its alphas.
    EXPECT_EQ(q.bands[0], left);
    if (plot) {
      EXPECT_EQ(q.bands[1], top + 18.0f);
      EXPECT_EQ(q.bands[2], 89.0f / 255.0f);
      EXPECT_EQ(q.bands[3], 1.0f);
      EXPECT_EQ(q.data[1], 0u);
      EXPECT_EQ(q.data[2], 40u);
      EXPECT_EQ(q.data[3], 2u);
    } else {
      EXPECT_EQ(q.bands[1], top);
      EXPECT_EQ(q.data[1], 240u);
      EXPECT_EQ(q.data[2], 240u);
      // The mask's part lies in a text row.
      EXPECT_TRUE(q.rect[1] + q.rect[3] <= top + 18.0f || q.rect[1] >= top + 58.0f);
    }
    // Every part holds ink.
    uint32_t inked = 0;
    for (uint32_t y = 0; y < static_cast<uint32_t>(q.rect[3]); ++y)
      for (uint32_t x = 0; x < static_cast<uint32_t>(q.rect[2]); ++x)
        inked += alpha(static_cast<uint32_t>(q.rect[0] - left) + x, static_cast<uint32_t>(q.rect[1] - top) + y) != 0;
    EXPECT_GT(inked, 20u);
  }
  // Nothing outside the parts holds ink.
  for (uint32_t y = 0; y < 76; ++y) {
    for (uint32_t x = 0; x < 240; ++x) {
      if (alpha(x, y) == 0) continue;
      const bool covered = std::any_of(quads.begin(), quads.end(), [&](const Instance& q) {
        return left + x >= q.rect[0] && left + x < q.rect[0] + q.rect[2] && top + y >= q.rect[1] &&
               top + y < q.rect[1] + q.rect[3];
      });
      ASSERT_TRUE(covered) << "ink outside the drawn parts at " << x << ", " << y;
    }
  }
  // The mask leaves the plot's rows to the columns.
  for (size_t i = 18 * 240; i < 58 * 240; ++i) ASSERT_EQ(graph.mask[i], 0) << i;
  // The plot's part: the whole width, down to the plot's bottom.
  EXPECT_EQ(quads[3].rect[2], 240.0f);
  EXPECT_EQ(quads[3].rect[1] + quads[3].rect[3], top + 58.0f);

  if (alloc::counting()) {
    const alloc::Mark before = alloc::mark();
    for (int i = 0; i < 60; ++i) rig.frame();
    EXPECT_EQ(alloc::since(before).thread, 0u);
  }
}

// The mask is drawn again only when a text it shows changes (the figures,
// refreshed every half second, or the render size); the plot's columns every
// frame the times change.
TEST(FrameGraph, TextsAreDrawnAgainOnlyWhenTheyChange) {
  GraphRig rig;
  ASSERT_TRUE(rig.overlay.set_frame_graph(ChromeConfig{}).ok());
  rig.frame();
  FrameGraph& graph = *rig.overlay.frame_graph;
  EXPECT_TRUE(graph.mask_changed);
  EXPECT_TRUE(graph.plot_changed);
  int mask_draws = 0;
  for (int i = 0; i < 60; ++i) {
    graph.mask_changed = graph.plot_changed = false;
    rig.frame();
    mask_draws += graph.mask_changed;
    EXPECT_TRUE(graph.plot_changed) << i;
  }
  EXPECT_GE(mask_draws, 1);  // the figures of a second at 60 frames a second
  EXPECT_LE(mask_draws, 2);
  graph.mask_changed = graph.plot_changed = false;
  rig.overlay.begin_frame(rig.t, 0.0f, rig.view, false);
  rig.overlay.draw_frame_graph(rig.history, std::array<uint32_t, 2>{720, 450});
  EXPECT_FALSE(graph.mask_changed);
  EXPECT_FALSE(graph.plot_changed);
  rig.overlay.draw_frame_graph(rig.history, std::array<uint32_t, 2>{640, 400});
  EXPECT_TRUE(graph.mask_changed);
  EXPECT_FALSE(graph.plot_changed);
}

TEST(FrameGraph, NothingWithoutAGraph) {
  GraphRig rig;
  rig.frame();
  EXPECT_TRUE(rig.overlay.draw_list.instances.empty());
}

}  // namespace
}  // namespace kestro
