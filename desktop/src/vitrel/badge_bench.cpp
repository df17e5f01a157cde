// The badge's cost on a size change: rasterisation and the mip chain at the
// chrome's box size and at twice it (pixel density 2).
#include <benchmark/benchmark.h>

#include "desktop/src/vitrel/badge.h"
#include "runtime/src/images/mip.h"
#include "runtime/src/images/svg.h"

namespace kestro {
namespace {

void BadgeRasterise(benchmark::State& state) {
  const auto w = static_cast<uint32_t>(state.range(0));
  const uint32_t h = w * 22 / 114;
  for (auto _ : state) {
    auto pixels = svg_rasterise(vitrel::badge_svg(), w, h);
    if (!pixels) {
      state.SkipWithError(pixels.error().c_str());
      break;
    }
    std::vector<MipLevel> levels = build_mip_chain({w, h, std::move(pixels.value())});
    benchmark::DoNotOptimize(levels.data());
  }
}
BENCHMARK(BadgeRasterise)->Arg(114)->Arg(228)->Unit(benchmark::kMicrosecond);

// The mip chain alone.
void BadgeMipChain(benchmark::State& state) {
  const auto w = static_cast<uint32_t>(state.range(0));
  const uint32_t h = w * 22 / 114;
  auto pixels = svg_rasterise(vitrel::badge_svg(), w, h);
  if (!pixels) {
    state.SkipWithError(pixels.error().c_str());
    return;
  }
  for (auto _ : state) {
    std::vector<MipLevel> levels = build_mip_chain({w, h, pixels.value()});
    benchmark::DoNotOptimize(levels.data());
  }
}
BENCHMARK(BadgeMipChain)->Arg(114)->Arg(228)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestro
