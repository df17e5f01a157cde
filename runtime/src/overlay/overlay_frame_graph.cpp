// The frame-time graph on the overlay: a panel in the bottom-left corner with
// the frame rate and the render size, the last frames' CPU times as bars and
// GPU times as marks on a plot whose top doubles as the times need, and the
// recent average times below.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "runtime/src/overlay/overlay.h"

namespace kestro {
namespace {

Color with_alpha(const Color& c, float factor) { return {c.r, c.g, c.b, c.a * factor}; }

// Writes `text` with the graph's character blocks from x; returns the x after
// it. Characters without a block are left out.
float write_figures(Overlay& overlay, const FrameGraph& graph, std::string_view text, float x, float y,
                    const Color& ink) {
  for (char c : text) {
    const size_t k = kGraphCharacters.find(c);
    if (k == std::string_view::npos) continue;
    const uint32_t block = graph.characters[k];
    overlay.text(block, x, y, ink);
    x += overlay.blocks[block].width;
  }
  return x;
}

float write_word(Overlay& overlay, uint32_t block, float x, float y, const Color& ink) {
  overlay.text(block, x, y, ink);
  return x + overlay.blocks[block].width;
}

// A figure as text: whole numbers from 100 up, one decimal below.
std::string_view figure_text(char (&buffer)[32], double value) {
  if (!std::isfinite(value) || value < 0.0) value = 0.0;
  const int n = std::snprintf(buffer, sizeof buffer, value >= 100.0 ? "%.0f" : "%.1f", value);
  return {buffer, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof buffer) - 1))};
}

}  // namespace

float graph_plot_top(float largest_ms) {
  float top = kGraphBaseTop;
  for (int k = 0; k < kGraphMaxDoublings && largest_ms > top; ++k) top *= 2.0f;
  return top;
}

Status Overlay::set_frame_graph(const ChromeConfig& style, const Color& panel) {
  FrameGraph graph;
  if (chrome && chrome->config.font.data() == style.font.data() && chrome->config.font.size() == style.font.size() &&
      chrome->config.font_weight == style.font_weight) {
    graph.font = chrome->font;
  } else {
    Result<uint32_t> font = load_font(style.font, style.font_weight);
    if (!font) return Failure{"the font doesn't parse: " + font.error()};
    graph.font = font.value();
  }
  graph.ink = style.ink;
  graph.panel = panel;
  const TextStyle text_style{graph.font, 0.0f, kGraphLineHeight, kGraphTextSize, true};
  auto block = [&](std::string_view text) {
    return layout(TextSpec{text, std::monostate{}, std::nullopt, std::nullopt}, text_style);
  };
  for (size_t k = 0; k < kGraphCharacters.size(); ++k) {
    graph.characters[k] = kGraphCharacters[k] == 'x' ? block("\u00d7") : block(kGraphCharacters.substr(k, 1));
  }
  graph.fps_word = block("fps");
  graph.ms_word = block("ms");
  graph.cpu_word = block("cpu");
  graph.gpu_word = block("gpu");
  graph.top_word = block("top");
  frame_graph = graph;
  return ok_status();
}

void Overlay::draw_frame_graph(const FrameHistory& history, std::optional<std::array<uint32_t, 2>> render_size) {
  if (!frame_graph) return;
  FrameGraph& graph = *frame_graph;
  const std::optional<Blend> app_blend = blend;
  const float app_opacity = opacity;
  blend.reset();
  opacity = 1.0f;

  // The figures, refreshed every half second.
  if (!graph.shown_at || now - *graph.shown_at >= kGraphRefresh || now < *graph.shown_at) {
    graph.shown_at = now;
    const double interval = ring_mean(history.interval, 2 * kGraphAveraged);
    graph.frame_rate = interval > 0.0 ? 1000.0 / interval : 0.0;
    graph.cpu_ms = ring_mean(history.cpu, kGraphAveraged);
    graph.gpu_ms = ring_mean(history.gpu, kGraphAveraged);
    graph.plot_top = graph_plot_top(std::max(ring_maximum(history.cpu), ring_maximum(history.gpu)));
  }

  const float m = chrome_margin(view.logical_width);
  const float left = m;
  const float top = view.logical_height - m - kGraphPanelHeight;
  rect({left, top, kGraphPanelWidth, kGraphPanelHeight}, 0.0f, with_alpha(graph.panel, kGraphPanelAlpha));

  const float space = 0.3f * kGraphTextSize;
  char buffer[32];
  // Row 1: frame rate and render size on the left, the plot's top on the right.
  const float x0 = left + kGraphPadding;
  float y = top + kGraphPadding;
  float x = write_figures(*this, graph, figure_text(buffer, graph.frame_rate), x0, y, graph.ink);
  x = write_word(*this, graph.fps_word, x + space, y, graph.ink);
  if (render_size) {
    const int n = std::snprintf(buffer, sizeof buffer, "%ux%u", (*render_size)[0], (*render_size)[1]);
    x = write_figures(*this, graph, std::string_view(buffer, static_cast<size_t>(std::clamp(n, 0, 31))), x + 3 * space,
                      y, graph.ink);
  }
  {
    const std::string_view top_text = figure_text(buffer, graph.plot_top);
    float width = blocks[graph.top_word].width + space + blocks[graph.ms_word].width + space;
    for (char c : top_text) {
      const size_t k = kGraphCharacters.find(c);
      if (k != std::string_view::npos) width += blocks[graph.characters[k]].width;
    }
    float xr = left + kGraphPanelWidth - kGraphPadding - width;
    xr = write_word(*this, graph.top_word, xr, y, graph.ink);
    xr = write_figures(*this, graph, top_text, xr + space, y, graph.ink);
    write_word(*this, graph.ms_word, xr + space, y, graph.ink);
  }

  // The plot: a guide line at half its height, the CPU bars and the GPU marks,
  // the newest frame on the right.
  const float plot_top = y + kGraphLineHeight + kGraphRowGap;
  const float plot_bottom = plot_top + kGraphHeight;
  const float per_ms = kGraphHeight / graph.plot_top;
  const Color bar = with_alpha(graph.ink, kGraphBarAlpha);
  rect({x0, plot_top + 0.5f * kGraphHeight, kGraphPanelWidth - 2.0f * kGraphPadding, 1.0f}, 0.0f,
       with_alpha(graph.ink, kGraphGuideAlpha));
  const float right = x0 + static_cast<float>(kHistoryFrames) * kGraphColumn;
  for (size_t age = 0; age < history.cpu.count; ++age) {
    const float h = std::min(ring_sample(history.cpu, age) * per_ms, kGraphHeight);
    if (!(h > 0.0f)) continue;
    rect({right - static_cast<float>(age + 1) * kGraphColumn, plot_bottom - h, kGraphColumn, h}, 0.0f, bar);
  }
  for (size_t age = 0; age < history.gpu.count; ++age) {
    const float h = std::min(ring_sample(history.gpu, age) * per_ms, kGraphHeight);
    if (!(h >= 0.0f)) continue;
    const float mark_top = std::max(plot_bottom - h - 0.5f * kGraphMarkHeight, plot_top);
    rect({right - static_cast<float>(age + 1) * kGraphColumn, mark_top, kGraphColumn, kGraphMarkHeight}, 0.0f,
         graph.ink);
  }

  // Row 2: the legend with the recent averages.
  y = plot_bottom + kGraphRowGap;
  const float chip = 6.0f;
  const float chip_top = y + 0.5f * (kGraphLineHeight - chip);
  rect({x0, chip_top, chip, chip}, 0.0f, bar);
  x = write_word(*this, graph.cpu_word, x0 + chip + space, y, graph.ink);
  x = write_figures(*this, graph, figure_text(buffer, graph.cpu_ms), x + space, y, graph.ink);
  x = write_word(*this, graph.ms_word, x + space, y, graph.ink);
  x += 4 * space;
  rect({x, y + 0.5f * (kGraphLineHeight - kGraphMarkHeight), chip, kGraphMarkHeight}, 0.0f, graph.ink);
  x = write_word(*this, graph.gpu_word, x + chip + space, y, graph.ink);
  if (history.gpu.count > 0) {
    x = write_figures(*this, graph, figure_text(buffer, graph.gpu_ms), x + space, y, graph.ink);
    write_word(*this, graph.ms_word, x + space, y, graph.ink);
  }

  blend = app_blend;
  opacity = app_opacity;
}

}  // namespace kestro
