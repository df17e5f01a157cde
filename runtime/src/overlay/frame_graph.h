// The frame-time graph a window run with statistics shows in the bottom-left
// corner: the last 240 frames' CPU times as bars and GPU times as marks, the
// frame rate and the render size above them and the recent averages below, in
// the chrome's ink and font. The plot is drawn on the CPU into an alpha mask
// that the overlay shows as one tinted picture (one quad, however many frames);
// the text is put together from single-character blocks laid out once. A
// frame draws it without laying out or allocating anything.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/src/gpu/handle.h"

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
// Alphas of the CPU bars and the GPU marks in the mask (they multiply the
// ink's; the text is drawn at full coverage).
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

// A part of the mask that holds something, in its pixels; the overlay draws
// only these (the rest of the mask is empty, and every pixel drawn costs).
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
  std::array<uint32_t, kGraphTexts> blocks{};  // laid out once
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
  // The whole graph as an alpha mask: RGBA8, white premultiplied by the
  // coverage, rows top down, at the graph's pixel size. The overlay shows it
  // as one tinted picture; it is drawn again when what it shows changed.
  uint32_t picture = 0;
  uint32_t width = 0;  // pixels
  uint32_t height = 0;
  std::vector<uint8_t> mask;
  bool mask_changed = false;
  // Its parts that hold something: the first row's left and right texts, the
  // plot from its highest drawn row down, the legend.
  std::array<GraphRegion, 4> regions{};
  uint32_t region_count = 0;
  Owned<WGPUTexture> texture;
  uint32_t texture_width = 0;
  uint32_t texture_height = 0;
  // What the mask was last drawn from: the rings' next and count (CPU, GPU),
  // the figures and the render size.
  std::array<uint32_t, 6> drawn_from{};
  std::array<double, 4> drawn_figures{};
};

// The plot's top for the largest time shown: kGraphBaseTop doubled until it
// holds it (at most kGraphMaxDoublings times).
float graph_plot_top(float largest_ms);
// The graph's size in logical units: the plot's width across; two text rows,
// the plot and the gaps between them down.
inline constexpr float kGraphWidth = static_cast<float>(kHistoryFrames) * kGraphColumn;
inline constexpr float kGraphTotalHeight = 2.0f * kGraphLineHeight + 2.0f * kGraphRowGap + kGraphHeight;

// Draws the plot into rows [top, top + height) of a mask `width` pixels wide
// (RGBA8, rows top down), for the plot's top in milliseconds: per frame column
// (kGraphColumn logical units, `scale` pixels per unit; the newest frame on
// the right) a CPU bar from the bottom, round(time / top x height) pixels
// high, and a GPU mark of max(1, round(kGraphMarkHeight x scale)) rows centred at
// height - round(time / top x height) and moved inside the plot where it
// would stick out. Times above the top are drawn at it. Returns the first row of the plot that holds something
// (`height` when none does).
uint32_t draw_plot(std::span<uint8_t> rgba, uint32_t width, uint32_t top, uint32_t height, float scale,
                   const FrameHistory& history, float top_ms);

}  // namespace kestro
