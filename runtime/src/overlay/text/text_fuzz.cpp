// Fuzz target: text layout of arbitrary bytes (any UTF-8, valid or not) in the
// embedded typeface. The first byte picks the style (tabular figures, link
// kind, tracking sign); the rest is the text. Checks that every glyph lands on
// a line, that lines and the block agree, and that spans stay inside the block.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "runtime/src/overlay/text/text.h"

namespace {

std::vector<kestro::Font>& fonts() {
  static std::vector<kestro::Font> list = [] {
    std::vector<kestro::Font> l;
    auto font = kestro::load_font(kestro::embedded_font(), 400.0f);
    if (!font) std::abort();
    l.push_back(std::move(font.value()));
    return l;
  }();
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  kestro::TextSpec spec{text, {}, std::nullopt, std::nullopt};
  if (mode & 2) spec.link = std::string_view("https://vitrel.example/");
  if (mode & 4) spec.link = uint32_t{0x80000005u};
  const kestro::TextStyle style{0, (mode & 8) ? -0.2f : 0.5f, 22.0f, 14.0f, (mode & 1) != 0};
  const kestro::TextBlock block = kestro::layout_text(fonts(), spec, style);

  if (block.lines.empty()) std::abort();
  if (block.height != style.line_height * static_cast<float>(block.lines.size())) std::abort();
  float widest = 0.0f;
  for (const kestro::TextLine& line : block.lines) widest = std::max(widest, line.width);
  if (block.width != widest) std::abort();
  for (const kestro::PlacedGlyph& g : block.glyphs) {
    if (!std::isfinite(g.pen_x) || !std::isfinite(g.baseline) || g.run >= block.runs.size()) std::abort();
    bool on_a_line = false;
    for (const kestro::TextLine& line : block.lines) on_a_line = on_a_line || line.baseline == g.baseline;
    if (!on_a_line) std::abort();
  }
  const bool linked = spec.link.index() != 0;
  if (!linked && !block.spans.empty()) std::abort();
  for (const kestro::LinkSpan& s : block.spans) {
    if (!(s.rect.height > 0.0f) || s.rect.y < 0.0f || s.rect.y + s.rect.height > block.height + 1e-3f) std::abort();
    if ((mode & 4) == 0 && (s.id & 0x80000000u) == 0) std::abort();
  }
  return 0;
}
