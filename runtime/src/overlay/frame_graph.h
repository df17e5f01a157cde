// The frame-time graph a window run with statistics shows in the bottom-left
// corner: the last 240 frames' CPU times as bars and GPU times as marks, the
// frame rate and the render size above them and the recent averages below, in
// the chrome's ink and font. Its text is put together from single-character
// blocks laid out once, so a frame draws it without laying out or allocating
// anything.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/src/overlay/instance.h"
#include "runtime/src/stats/history.h"

namespace kestro {

// Sizes in logical units.
inline constexpr float kGraphPadding = 8.0f;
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
// Alphas of the panel behind the graph, the CPU bars and the guide line, as
// fractions of the ink's alpha (the GPU marks and the text take the ink's).
inline constexpr float kGraphPanelAlpha = 0.55f;
inline constexpr float kGraphBarAlpha = 0.35f;
inline constexpr float kGraphGuideAlpha = 0.25f;

// The characters the graph writes its figures with, each laid out once as a
// block ('x' stands for the multiplication sign).
inline constexpr std::string_view kGraphCharacters = "0123456789.x";

struct FrameGraph {
  uint32_t font = 0;
  Color ink;
  Color panel;                                                 // behind the graph
  std::array<uint32_t, kGraphCharacters.size()> characters{};  // blocks, in kGraphCharacters' order
  uint32_t fps_word = 0;
  uint32_t ms_word = 0;
  uint32_t cpu_word = 0;
  uint32_t gpu_word = 0;
  uint32_t top_word = 0;  // "top"
  // The figures shown and when they were last refreshed.
  std::optional<double> shown_at;
  double frame_rate = 0.0;
  double cpu_ms = 0.0;
  double gpu_ms = 0.0;
  float plot_top = kGraphBaseTop;
};

// The plot's top for the largest time shown: kGraphBaseTop doubled until it
// holds it (at most kGraphMaxDoublings times).
float graph_plot_top(float largest_ms);
// The panel's size in logical units: the plot's width and padding across; two
// text rows, the plot and the gaps down.
inline constexpr float kGraphPanelWidth = static_cast<float>(kHistoryFrames) * kGraphColumn + 2.0f * kGraphPadding;
inline constexpr float kGraphPanelHeight =
    2.0f * kGraphPadding + 2.0f * kGraphLineHeight + 2.0f * kGraphRowGap + kGraphHeight;

}  // namespace kestro
