// The frame-time graph on the overlay, in the bottom-left corner: the frame
// rate and the render size, the plot of the last frames' CPU times (bars) and
// GPU times (marks) under a top that doubles as the times need, and the recent
// average times. The texts go into a mask, the plot into a word per column;
// the overlay's quads show both.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "runtime/src/images/svg.h"
#include "runtime/src/overlay/overlay.h"

namespace kestro {
namespace {

// Whole pixels for a length in logical units, at least one.
uint32_t pixels_of(float units, float scale) {
  const float p = std::round(units * scale);
  return p >= 1.0f ? static_cast<uint32_t>(p) : 1u;
}

// A time's height in pixels on a plot `height` pixels high whose top is `top_ms`.
int32_t time_height(float ms, float top_ms, uint32_t height) {
  if (!(ms > 0.0f)) return 0;
  return static_cast<int32_t>(std::lround(std::min(ms, top_ms) / top_ms * static_cast<float>(height)));
}

// Sets the coverage of the mask's pixels in a rectangle (clipped to it).
void fill(std::span<uint8_t> mask, uint32_t width, uint32_t height, int32_t x, int32_t y, int32_t w, int32_t h,
          uint8_t alpha) {
  for (int32_t row = std::max(y, 0); row < std::min(y + h, static_cast<int32_t>(height)); ++row)
    for (int32_t col = std::max(x, 0); col < std::min(x + w, static_cast<int32_t>(width)); ++col)
      mask[static_cast<size_t>(row) * width + static_cast<size_t>(col)] = alpha;
}

// The text of block `block` as a sprite: its glyphs' outlines as one SVG path
// in pixels, shifted right by `phase` / kGraphPhases of a pixel, rasterised.
// A text that does not rasterise stays empty.
GraphSprite draw_sprite(const OverlayState& overlay, const TextBlock& block, uint32_t phase, float scale) {
  GraphSprite sprite;
  sprite.width = static_cast<uint32_t>(std::ceil(block.width * scale)) + 2;
  sprite.height = pixels_of(kGraphLineHeight, scale);
  std::string path;
  char number[64];
  const float shift = static_cast<float>(phase) / static_cast<float>(kGraphPhases);
  auto point = [&](char command, Vec2 p, const PlacedGlyph& g) {
    const float x = shift + (g.pen_x + p.x * block.size) * scale;
    const float y = (g.baseline - p.y * block.size) * scale;
    std::snprintf(number, sizeof number, "%c%.3f %.3f ", command, x, y);
    path += number;
  };
  for (const PlacedGlyph& g : block.glyphs) {
    if (g.font >= overlay.typeset.fonts.size()) continue;
    OutlineBuilder outline;
    if (!font_outline(overlay.typeset.fonts[g.font], g.glyph, outline)) continue;
    for (const Contour& contour : outline.contours) {
      if (contour.empty()) continue;
      point('M', contour[0], g);
      for (size_t k = 1; k + 1 < contour.size(); k += 2) {
        point('Q', contour[k], g);
        point(' ', contour[k + 1], g);
      }
      path += "Z ";
    }
  }
  std::snprintf(number, sizeof number, "width=\"%u\" height=\"%u\" viewBox=\"0 0 %u %u\"", sprite.width, sprite.height,
                sprite.width, sprite.height);
  const std::string svg = std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" ") + number +
                          "><path fill=\"#fff\" d=\"" + path + "\"/></svg>";
  Result<std::vector<uint8_t>> pixels =
      svg_rasterise({reinterpret_cast<const uint8_t*>(svg.data()), svg.size()}, sprite.width, sprite.height);
  sprite.alpha.assign(static_cast<size_t>(sprite.width) * sprite.height, 0);
  if (pixels && pixels.value().size() >= sprite.alpha.size() * 4) {
    for (size_t i = 0; i < sprite.alpha.size(); ++i) sprite.alpha[i] = pixels.value()[i * 4 + 3];
  }
  sprite.ink_top = sprite.height;
  for (uint32_t row = 0; row < sprite.height; ++row) {
    for (uint32_t col = 0; col < sprite.width; ++col) {
      if (sprite.alpha[static_cast<size_t>(row) * sprite.width + col] == 0) continue;
      sprite.ink_top = std::min(sprite.ink_top, row);
      sprite.ink_bottom = row + 1;
    }
  }
  if (sprite.ink_bottom == 0) sprite.ink_top = 0;
  return sprite;
}

// The mask being drawn, with the graph's pixels per logical unit.
struct MaskPen {
  FrameGraph& graph;
  const OverlayState& overlay;
  float scale;

  // Draws text `text` with its pen at (x, y) logical units from the mask's
  // top-left; returns x after its advance.
  float text(uint32_t text, float x, float y) {
    const float px = x * scale;
    auto left = static_cast<int32_t>(std::floor(px));
    auto phase = static_cast<uint32_t>(std::lround((px - static_cast<float>(left)) * kGraphPhases));
    if (phase == kGraphPhases) {
      phase = 0;
      ++left;
    }
    const GraphSprite& sprite = graph.sprites[text][phase];
    const auto top = static_cast<int32_t>(std::lround(y * scale));
    for (uint32_t row = 0; row < sprite.height; ++row) {
      const int32_t my = top + static_cast<int32_t>(row);
      if (my < 0 || my >= static_cast<int32_t>(graph.height)) continue;
      for (uint32_t col = 0; col < sprite.width; ++col) {
        const int32_t mx = left + static_cast<int32_t>(col);
        const uint8_t a = sprite.alpha[static_cast<size_t>(row) * sprite.width + col];
        if (a == 0 || mx < 0 || mx >= static_cast<int32_t>(graph.width)) continue;
        uint8_t& p = graph.mask[static_cast<size_t>(my) * graph.width + static_cast<uint32_t>(mx)];
        p = std::max(p, a);
      }
    }
    return x + overlay.typeset.blocks[graph.blocks[text]].width;
  }

  // Writes a figure's characters; characters without a text are left out.
  float figures(std::string_view characters, float x, float y) {
    for (char c : characters) {
      const size_t k = kGraphCharacters.find(c);
      if (k != std::string_view::npos) x = text(static_cast<uint32_t>(k), x, y);
    }
    return x;
  }

  float figures_width(std::string_view characters) const {
    float width = 0.0f;
    for (char c : characters) {
      const size_t k = kGraphCharacters.find(c);
      if (k != std::string_view::npos) width += overlay.typeset.blocks[graph.blocks[k]].width;
    }
    return width;
  }
};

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

uint32_t graph_mark_rows(float scale) {
  return static_cast<uint32_t>(std::max<long>(1, std::lround(kGraphMarkHeight * scale)));
}

uint32_t plot_columns(std::span<uint32_t> columns, uint32_t height, float scale, const FrameHistory& history,
                      float top_ms) {
  if (height == 0 || height >= kGraphNoMark) return height;
  const float column = kGraphColumn * scale;
  const auto mark = static_cast<int32_t>(graph_mark_rows(scale));
  const auto h = static_cast<int32_t>(height);
  int32_t first = h;
  for (size_t x = 0; x < columns.size(); ++x) {
    const auto slot =
        std::min<size_t>(static_cast<size_t>((static_cast<float>(x) + 0.5f) / column), kHistoryFrames - 1);
    const size_t age = kHistoryFrames - 1 - slot;
    int32_t bar = 0;
    uint32_t mark_start = kGraphNoMark;
    if (age < history.cpu.count) {
      bar = time_height(ring_sample(history.cpu, age), top_ms, height);
      if (bar > 0) first = std::min(first, h - bar);
    }
    if (age < history.gpu.count) {
      const int32_t start = std::clamp(h - time_height(ring_sample(history.gpu, age), top_ms, height) - mark / 2, 0,
                                       std::max(h - mark, 0));
      mark_start = static_cast<uint32_t>(start);
      first = std::min(first, start);
    }
    columns[x] = static_cast<uint32_t>(bar) | mark_start << 16;
  }
  return static_cast<uint32_t>(first);
}

Status OverlayState::set_frame_graph(const ChromeConfig& style) {
  FrameGraph graph;
  if (chrome.installed && chrome.installed->config.font.data() == style.font.data() &&
      chrome.installed->config.font.size() == style.font.size() &&
      chrome.installed->config.font_weight == style.font_weight) {
    graph.font = chrome.installed->font;
  } else {
    Result<uint32_t> font = load_font(style.font, style.font_weight);
    if (!font) return Failure{"the font doesn't parse: " + font.error()};
    graph.font = font.value();
  }
  graph.ink = style.ink;
  const TextStyle text_style{graph.font, 0.0f, kGraphLineHeight, kGraphTextSize, true};
  auto block = [&](std::string_view text) {
    return layout_pinned(TextSpec{text, std::monostate{}, std::nullopt, std::nullopt}, text_style);
  };
  for (size_t k = 0; k < kGraphCharacters.size(); ++k)
    graph.blocks[k] = kGraphCharacters[k] == 'x' ? block("\u00d7") : block(kGraphCharacters.substr(k, 1));
  graph.blocks[kFpsWord] = block("fps");
  graph.blocks[kMsWord] = block("ms");
  graph.blocks[kCpuWord] = block("cpu");
  graph.blocks[kGpuWord] = block("gpu");
  graph.blocks[kTopWord] = block("top");
  frame_graph = std::move(graph);
  return ok_status();
}

void OverlayState::draw_frame_graph(const FrameHistory& history, std::optional<std::array<uint32_t, 2>> render_size) {
  if (!frame_graph) return;
  FrameGraph& graph = *frame_graph;
  const float s = view.pixel_density;

  // The texts at this scale and the graph's pixel sizes (once, and again when
  // the scale changes).
  const bool rescaled = graph.sprite_scale != s;
  if (rescaled) {
    for (uint32_t t = 0; t < kGraphTexts; ++t)
      for (uint32_t phase = 0; phase < kGraphPhases; ++phase)
        graph.sprites[t][phase] = draw_sprite(*this, typeset.blocks[graph.blocks[t]], phase, s);
    graph.sprite_scale = s;
    graph.ink_top = pixels_of(kGraphLineHeight, s);
    graph.ink_bottom = 0;
    for (const auto& phases : graph.sprites) {
      for (const GraphSprite& sprite : phases) {
        if (sprite.ink_bottom == 0) continue;
        graph.ink_top = std::min(graph.ink_top, sprite.ink_top);
        graph.ink_bottom = std::max(graph.ink_bottom, sprite.ink_bottom);
      }
    }
    graph.width = pixels_of(kGraphWidth, s);
    graph.height = pixels_of(kGraphTotalHeight, s);
    graph.plot_row = std::min(static_cast<uint32_t>(std::lround((kGraphLineHeight + kGraphRowGap) * s)), graph.height);
    graph.plot_height = std::min(pixels_of(kGraphHeight, s), graph.height - graph.plot_row);
    graph.mark_rows = graph_mark_rows(s);
    graph.mask.assign((static_cast<size_t>(graph.width) * graph.height + 3) / 4 * 4, 0);
    graph.plot.assign(graph.width, 0);
  }
  const uint32_t width = graph.width;
  const uint32_t height = graph.height;

  // The figures, refreshed every half second.
  if (!graph.shown_at || now - *graph.shown_at >= kGraphRefresh || now < *graph.shown_at) {
    graph.shown_at = now;
    const double interval = ring_mean(history.interval, 2 * kGraphAveraged);
    graph.frame_rate = interval > 0.0 ? 1000.0 / interval : 0.0;
    graph.cpu_ms = ring_mean(history.cpu, kGraphAveraged);
    graph.gpu_ms = ring_mean(history.gpu, kGraphAveraged);
    graph.plot_top = graph_plot_top(std::max(ring_maximum(history.cpu), ring_maximum(history.gpu)));
  }

  // The mask, drawn again when a text it shows changed.
  const std::array<double, 7> figures{graph.frame_rate,
                                      graph.cpu_ms,
                                      graph.gpu_ms,
                                      graph.plot_top,
                                      render_size ? static_cast<double>((*render_size)[0]) : 0.0,
                                      render_size ? static_cast<double>((*render_size)[1]) : 0.0,
                                      history.gpu.count > 0 ? 1.0 : 0.0};
  if (rescaled || figures != graph.drawn_figures) {
    graph.drawn_figures = figures;
    std::fill(graph.mask.begin(), graph.mask.end(), uint8_t{0});
    MaskPen pen{graph, *this, s};
    const float space = 0.3f * kGraphTextSize;
    char buffer[32];
    // Row 1: frame rate and render size on the left, the plot's top on the right.
    graph.text_region_count = 0;
    // A text row's part from x0 to x1 logical units, its inked rows only.
    auto text_region = [&](float x0, float x1, float row_top) {
      const auto left = static_cast<uint32_t>(std::clamp(std::floor(x0 * s), 0.0f, static_cast<float>(width)));
      const auto right = static_cast<uint32_t>(std::clamp(std::ceil(x1 * s) + 2.0f, 0.0f, static_cast<float>(width)));
      const auto top = static_cast<uint32_t>(std::lround(row_top * s)) + graph.ink_top;
      const uint32_t bottom = std::min(static_cast<uint32_t>(std::lround(row_top * s)) + graph.ink_bottom, height);
      if (right > left && bottom > top)
        graph.text_regions[graph.text_region_count++] = {left, top, right - left, bottom - top};
    };
    float x = pen.figures(figure_text(buffer, graph.frame_rate), 0.0f, 0.0f);
    x = pen.text(kFpsWord, x + space, 0.0f);
    if (render_size) {
      const int n = std::snprintf(buffer, sizeof buffer, "%ux%u", (*render_size)[0], (*render_size)[1]);
      x = pen.figures(std::string_view(buffer, static_cast<size_t>(std::clamp(n, 0, 31))), x + 3 * space, 0.0f);
    }
    text_region(0.0f, x, 0.0f);
    const std::string_view top_text = figure_text(buffer, graph.plot_top);
    x = kGraphWidth - (typeset.blocks[graph.blocks[kTopWord]].width + space + pen.figures_width(top_text) + space +
                       typeset.blocks[graph.blocks[kMsWord]].width);
    text_region(x, kGraphWidth, 0.0f);
    x = pen.text(kTopWord, x, 0.0f);
    x = pen.figures(top_text, x + space, 0.0f);
    pen.text(kMsWord, x + space, 0.0f);
    // Row 2, under the plot: the legend with the recent averages.
    const float y = kGraphLineHeight + kGraphRowGap + kGraphHeight + kGraphRowGap;
    const float chip = 6.0f;
    auto box = [&](float bx, float by, float bw, float bh, uint8_t alpha) {
      fill(graph.mask, width, height, static_cast<int32_t>(std::lround(bx * s)),
           static_cast<int32_t>(std::lround(by * s)), static_cast<int32_t>(pixels_of(bw, s)),
           static_cast<int32_t>(pixels_of(bh, s)), alpha);
    };
    box(0.0f, y + 0.5f * (kGraphLineHeight - chip), chip, chip, kGraphBarAlpha);
    x = pen.text(kCpuWord, chip + space, y);
    x = pen.figures(figure_text(buffer, graph.cpu_ms), x + space, y);
    x = pen.text(kMsWord, x + space, y) + 4 * space;
    box(x, y + 0.5f * (kGraphLineHeight - kGraphMarkHeight), chip, kGraphMarkHeight, kGraphMarkAlpha);
    x = pen.text(kGpuWord, x + chip + space, y);
    if (history.gpu.count > 0) {
      x = pen.figures(figure_text(buffer, graph.gpu_ms), x + space, y);
      x = pen.text(kMsWord, x + space, y);
    }
    text_region(0.0f, x, y);
    graph.mask_changed = true;
  }

  // The plot's columns, written again when the times or the top changed.
  const std::array<uint32_t, 4> rings{history.cpu.next, history.cpu.count, history.gpu.next, history.gpu.count};
  if (rescaled || rings != graph.drawn_rings || graph.plot_top != graph.drawn_top) {
    graph.drawn_rings = rings;
    graph.drawn_top = graph.plot_top;
    const uint32_t first = plot_columns(graph.plot, graph.plot_height, s, history, graph.plot_top);
    graph.plot_region = {0, graph.plot_row + first, width, graph.plot_height - first};
    graph.plot_changed = true;
  }

  // The texts' parts and the plot as quads in the ink, whole pixels, over
  // everything else; the shader reads their coverage from the graph's buffer
  // at the pixel's offset from `bands.xy`.
  const float m = chrome_margin(view.logical_width);
  const float origin_x = std::round(m * s);
  const float origin_y = std::round((view.logical_height - m - kGraphTotalHeight) * s);
  const std::optional<Blend> app_blend = draw_list.blend;
  draw_list.blend.reset();
  auto quad = [&](const GraphRegion& r) {
    Instance q{};
    q.rect[0] = origin_x + static_cast<float>(r.x);
    q.rect[1] = origin_y + static_cast<float>(r.y);
    q.rect[2] = static_cast<float>(r.width);
    q.rect[3] = static_cast<float>(r.height);
    q.color[0] = graph.ink.r;
    q.color[1] = graph.ink.g;
    q.color[2] = graph.ink.b;
    q.color[3] = graph.ink.a;
    return q;
  };
  for (uint32_t k = 0; k < graph.text_region_count; ++k) {
    Instance q = quad(graph.text_regions[k]);
    q.bands[0] = origin_x;
    q.bands[1] = origin_y;
    q.data[0] = KIND_GRAPH_MASK;
    q.data[1] = graph_mask_word(graph);
    q.data[2] = width;
    push(q, std::nullopt);
  }
  if (graph.plot_region.height > 0) {
    Instance q = quad(graph.plot_region);
    q.bands[0] = origin_x;
    q.bands[1] = origin_y + static_cast<float>(graph.plot_row);
    q.bands[2] = static_cast<float>(kGraphBarAlpha) / 255.0f;
    q.bands[3] = static_cast<float>(kGraphMarkAlpha) / 255.0f;
    q.data[0] = KIND_GRAPH_PLOT;
    q.data[1] = 0;
    q.data[2] = graph.plot_height;
    q.data[3] = graph.mark_rows;
    push(q, std::nullopt);
  }
  draw_list.blend = app_blend;
}

}  // namespace kestro
