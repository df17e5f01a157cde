// Cost of comparing a full-size capture with a reference.
//   build/benchmarks --benchmark_filter=Compare
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "runtime/src/headless/compare.h"

namespace {

kestro::Picture gradient(uint32_t width, uint32_t height) {
  kestro::Picture p{width, height, {}};
  p.rgba.reserve(static_cast<size_t>(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      p.rgba.insert(p.rgba.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x ^ y), 255});
  return p;
}

// The figures and the difference picture for a 2880 x 1800 capture.
void ComparePixels(benchmark::State& state) {
  const kestro::Picture a = gradient(2880, 1800);
  kestro::Picture b = a;
  for (size_t i = 0; i < b.rgba.size(); i += 40) b.rgba[i] ^= 3;
  std::vector<uint8_t> difference;
  for (auto _ : state) benchmark::DoNotOptimize(kestro::compare_pixels(a.rgba, b.rgba, 2.0, &difference).max);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(a.rgba.size()));
}
BENCHMARK(ComparePixels)->Unit(benchmark::kMillisecond);

// Upscaling a half-size reference to 2880 x 1800.
void CompareResize(benchmark::State& state) {
  const kestro::Picture half = gradient(1440, 900);
  for (auto _ : state) benchmark::DoNotOptimize(kestro::resize_picture(half, 2880, 1800).rgba.data());
}
BENCHMARK(CompareResize)->Unit(benchmark::kMillisecond);

}  // namespace
