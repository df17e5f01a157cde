// Cost of building one glyph: the outline walk through the builder, the curve
// texels and both sets of bands appended to the store.
//   build/benchmarks --benchmark_filter=Glyph
#include <benchmark/benchmark.h>

#include "runtime/src/overlay/glyphs/glyphs.h"

namespace {

// A stand-in for a letter in units of 2048 per em: a bowl of cubic arcs, its
// counter of quadratics and a stem with a rounded foot.
void walk_letter(kestro::OutlineBuilder& b) {
  b.move_to(1000, 560);
  b.cubic_to(1000, 880, 820, 1100, 560, 1100);
  b.cubic_to(300, 1100, 110, 880, 110, 540);
  b.cubic_to(110, 200, 300, -20, 560, -20);
  b.cubic_to(820, -20, 1000, 200, 1000, 560);
  b.close();
  b.move_to(820, 540);
  b.quad_to(820, 300, 700, 200);
  b.quad_to(620, 130, 560, 130);
  b.quad_to(420, 130, 350, 250);
  b.quad_to(290, 360, 290, 540);
  b.quad_to(290, 740, 360, 850);
  b.quad_to(440, 950, 560, 950);
  b.quad_to(680, 950, 750, 850);
  b.quad_to(820, 740, 820, 540);
  b.close();
  b.move_to(1000, 1080);
  b.line_to(1000, 150);
  b.cubic_to(1000, 80, 1040, 40, 1110, 40);
  b.line_to(1160, 40);
  b.line_to(1160, -20);
  b.line_to(1080, -20);
  b.cubic_to(930, -20, 840, 60, 840, 200);
  b.line_to(840, 1080);
  b.close();
}

void GlyphBuild(benchmark::State& state) {
  kestro::GlyphStore store;
  size_t built = 0;
  for (auto _ : state) {
    kestro::OutlineBuilder outline;
    outline.scale = 1.0f / 2048.0f;
    walk_letter(outline);
    kestro::GlyphRecord record = kestro::build_glyph(store, outline);
    benchmark::DoNotOptimize(record);
    if (++built == 4096) {  // keep the store's size bounded
      state.PauseTiming();
      store.bands.clear();
      store.curves.clear();
      built = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(GlyphBuild);

}  // namespace
