// The frame-time graph a window run with statistics shows in the bottom-left
// corner: the last 240 frames' CPU times as bars and GPU times as marks, the
// frame rate and the render size above them and the recent averages below, in
// the chrome's ink and font. The texts are drawn on the CPU into an alpha mask
// (from single-character blocks laid out once), again only when a figure
// changed; the plot is one word per pixel column (its bar's height and its
// mark's first row) that the shader turns into pixels. Both reach the GPU
// through one storage buffer, which the overlay's quads read: a frame draws,
// uploads and shows the graph without laying out or allocating anything.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/src/overlay/instance.h"
#include "runtime/src/stats/history.h"

namespace kestro {

// Sizes in logical units.
inline constexpr float kGraphHeight = 40.0f;      // the plot
inline constexpr float kGraphColumn = 1.0f;       // one frame
inline constexpr float kGraphTextSize = 11.0f;    // figures and labels
inline constexpr float kGraphLineHeight = 14.0f;  // a text row
inline constexpr float kGraphRowGap = 4.0f;       // between a row and the plot
inline constexpr float kGraphMarkHeight = 2.0f;   // a GPU time's mark
// The plot's top is this many milliseconds (two frames at 60 Hz) doubled as
// often as the largest time shown needs, at most kGraphMaxDoublings times.
inline constexpr float kGraphBaseTop = 1000.0f / 30.0f;
inline constexpr int kGraphMaxDoublings = 5;
// The figures are refreshed this often (seconds), so that they can be read.
inline constexpr double kGraphRefresh = 0.5;
// How many of the newest samples the figures average.
inline constexpr size_t kGraphAveraged = 30;
// Alphas of the CPU bars and the GPU marks, in the plot and the legend's chips
// (they multiply the ink's; the text is drawn at full coverage).
inline constexpr uint8_t kGraphBarAlpha = 89;  // 0.35
inline constexpr uint8_t kGraphMarkAlpha = 255;

// The characters the graph writes its figures with ('x' stands for the
// multiplication sign).
inline constexpr std::string_view kGraphCharacters = "0123456789.x";

// Pen positions are kept to a quarter pixel: every text is drawn at four
// phases.
inline constexpr uint32_t kGraphPhases = 4;

// A text drawn on the CPU at one phase: its coverage, `height` rows of
// `width`, from the pen's whole pixel on the left and the text row's top.
struct GraphSprite {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> alpha;
  // The rows [ink_top, ink_bottom) that hold coverage (empty when equal).
  uint32_t ink_top = 0;
  uint32_t ink_bottom = 0;
};

// A part of the graph that holds something, in its pixels from its top-left;
// the overlay draws only these (the rest is empty, and every pixel drawn
// costs).
struct GraphRegion {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The texts the graph writes: the characters of kGraphCharacters, then the
// words.
enum GraphWord : uint32_t { kFpsWord = kGraphCharacters.size(), kMsWord, kCpuWord, kGpuWord, kTopWord, kGraphTexts };

struct FrameGraph {
  uint32_t font = 0;
  Color ink;
  std::array<uint32_t, kGraphTexts> blocks{};  // laid out once, pinned (read by index, never drawn as text)
  // The texts' sprites at every phase, for the render scale they were drawn
  // at (drawn again when it changes).
  std::array<std::array<GraphSprite, kGraphPhases>, kGraphTexts> sprites;
  float sprite_scale = 0.0f;
  // The rows of a text row that any text covers, from the row's top.
  uint32_t ink_top = 0;
  uint32_t ink_bottom = 0;
  // The figures shown and when they were last refreshed.
  std::optional<double> shown_at;
  double frame_rate = 0.0;
  double cpu_ms = 0.0;
  double gpu_ms = 0.0;
  float plot_top = kGraphBaseTop;
  // The graph's size in pixels and its plot's rows [plot_row, plot_row +
  // plot_height).
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t plot_row = 0;
  uint32_t plot_height = 0;
  uint32_t mark_rows = 0;  // a GPU time's mark
  // The texts and the legend's chips as coverage, one byte per pixel, rows
  // top down (the plot's rows stay empty), padded to whole 4-byte words.
  std::vector<uint8_t> mask;
  // The plot, one word per pixel column (see plot_columns).
  std::vector<uint32_t> plot;
  // Written since the last upload.
  bool mask_changed = false;
  bool plot_changed = false;
  // The mask's parts that hold something: the first row's left and right
  // texts, the legend; then the plot from its highest drawn row down.
  std::array<GraphRegion, 3> text_regions{};
  uint32_t text_region_count = 0;
  GraphRegion plot_region;
  // What the mask was last drawn from (the figures, the render size and
  // whether there are GPU times) and the plot (the rings' next and count, CPU
  // then GPU, and its top).
  std::array<double, 7> drawn_figures{};
  std::array<uint32_t, 4> drawn_rings{};
  float drawn_top = 0.0f;
};

// The storage buffer the overlay's shader reads the graph from, in 4-byte
// words: the plot's columns from word 0, then the mask.
inline uint32_t graph_mask_word(const FrameGraph& graph) { return static_cast<uint32_t>(graph.plot.size()); }

// The plot's top for the largest time shown: kGraphBaseTop doubled until it
// holds it (at most kGraphMaxDoublings times).
float graph_plot_top(float largest_ms);
// The graph's size in logical units: the plot's width across; two text rows,
// the plot and the gaps between them down.
inline constexpr float kGraphWidth = static_cast<float>(kHistoryFrames) * kGraphColumn;
inline constexpr float kGraphTotalHeight = 2.0f * kGraphLineHeight + 2.0f * kGraphRowGap + kGraphHeight;

// A plot column's word: its CPU bar's height in rows (drawn up from the
// bottom at kGraphBarAlpha) in the low 16 bits, its GPU mark's first row
// (drawn at kGraphMarkAlpha over the bar) in the high 16, kGraphNoMark for
// none.
inline constexpr uint32_t kGraphNoMark = 0xFFFF;
// The rows of a GPU time's mark at `scale` pixels per unit.
uint32_t graph_mark_rows(float scale);

// Writes the words of a plot `columns.size()` pixels wide and `height` high
// (at most 0xFFFE) for the plot's top in milliseconds: per frame column
// (kGraphColumn logical units, `scale` pixels per unit; the newest frame on
// the right) a CPU bar from the bottom, round(time / top x height) pixels
// high, and a GPU mark of graph_mark_rows(scale) rows centred at height -
// round(time / top x height) and moved inside the plot where it would stick
// out. Times above the top are drawn at it. Returns the first row of the plot
// that holds something (`height` when none does).
uint32_t plot_columns(std::span<uint32_t> columns, uint32_t height, float scale, const FrameHistory& history,
                      float top_ms);

}  // namespace kestro
