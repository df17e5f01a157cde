// Cost of laying out a line of text and of a cached kerning lookup.
//   build/benchmarks --benchmark_filter='TextLayout|FontKerning'
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "runtime/src/overlay/fonts/fonts.h"
#include "runtime/src/overlay/text/text.h"

namespace {

std::vector<kestro::Font> embedded_fonts() {
  kestro::Result<kestro::Font> font = kestro::load_font(kestro::embedded_font(), 400.0f);
  if (!font.ok()) {
    std::fprintf(stderr, "the font doesn't parse: %s\n", font.error().c_str());
    std::abort();
  }
  std::vector<kestro::Font> fonts;
  fonts.push_back(std::move(font.value()));
  return fonts;
}

// 200 characters of ordinary prose, one line, at the chrome's size; the font's
// kerning cache is warm after the first iteration.
void TextLayout200(benchmark::State& state) {
  std::vector<kestro::Font> fonts = embedded_fonts();
  constexpr std::string_view kLine =
      "Water-clear acrylic holds a dense core of pigment that turns slowly under the studio soft boxes; "
      "drag it, flick it or tap it, and watch the colours swirl, settle and then catch the bright light again!";
  static_assert(kLine.size() == 200);
  const kestro::TextSpec spec{kLine, std::string_view("https://example.com/"), std::nullopt, std::nullopt};
  const kestro::TextStyle style{0, -0.2f, 22.0f, 14.0f, false};
  for (auto _ : state) benchmark::DoNotOptimize(kestro::layout_text(fonts, spec, style).width);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kLine.size()));
}
BENCHMARK(TextLayout200)->Unit(benchmark::kMicrosecond);

// A kerning lookup served from the font's pair cache.
void FontKerningCached(benchmark::State& state) {
  std::vector<kestro::Font> fonts = embedded_fonts();
  kestro::Font& font = fonts[0];
  const char32_t pairs[][2] = {{U'T', U'o'}, {U'r', U'e'}, {U'A', U'V'}, {U'e', U'x'}, {U'a', U'b'}, {U'W', U'a'}};
  std::vector<std::pair<uint16_t, uint16_t>> glyphs;
  for (const auto& p : pairs) glyphs.push_back({kestro::font_glyph(font, p[0]), kestro::font_glyph(font, p[1])});
  for (const auto& [l, r] : glyphs) kestro::font_kerning(font, l, r);
  size_t i = 0;
  for (auto _ : state) {
    const auto& [l, r] = glyphs[i];
    benchmark::DoNotOptimize(kestro::font_kerning(font, l, r));
    i = i + 1 == glyphs.size() ? 0 : i + 1;
  }
}
BENCHMARK(FontKerningCached);

}  // namespace
