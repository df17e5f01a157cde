// Cost of comparing a full-size capture with a reference.
//   build/benchmarks --benchmark_filter=Compare
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/src/headless/compare.h"
#include "runtime/src/images/decode.h"
#include "runtime/src/images/png.h"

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

// The same pair of 2880 x 1800 PNG files for the whole comparison and for
// ImageMagick's `compare`, made once per run in a temporary directory.
struct PicturePair {
  std::string capture, reference, directory;
  kestro::Picture captured;
};

const PicturePair& picture_pair() {
  static const PicturePair pair = [] {
    PicturePair p;
    p.directory = (std::filesystem::temp_directory_path() / "kestro-compare-bench").string();
    p.capture = p.directory + "/capture.png";
    p.reference = p.directory + "/reference.png";
    p.captured = gradient(2880, 1800);
    kestro::Picture reference = p.captured;
    for (size_t i = 0; i < reference.rgba.size(); i += 40) reference.rgba[i] ^= 3;
    kestro::write_png(p.capture, 2880, 1800, p.captured.rgba);
    kestro::write_png(p.reference, 2880, 1800, reference.rgba);
    return p;
  }();
  return pair;
}

// What a capture run does with --compare: load and decode the reference,
// compare, write the difference picture, print the line.
void CompareWhole(benchmark::State& state) {
  const PicturePair& p = picture_pair();
  std::FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    int status = kestro::compare_capture(p.capture, p.reference, 2880, 1800, p.captured.rgba, 2.0, sink, sink);
    if (status != 0) state.SkipWithError("the reference did not open");
  }
  std::fclose(sink);
}
BENCHMARK(CompareWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

// The process's resident memory now and at its peak since the peak was last
// reset, in MB, from /proc/self/status.
double status_megabytes(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0.0;
  char line[256];
  double kib = 0.0;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status))
    if (std::strncmp(line, field, length) == 0) kib = std::atof(line + length);
  std::fclose(status);
  return kib / 1024.0;
}

// Starts a new peak at the current resident size.
void reset_peak_memory() {
  if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}

// A 16384 x 16384 PNG reference (a smooth gradient, under a megabyte), written
// row by row once per run, against a 1440 x 900 capture: the reference is
// decoded a row at a time and shrunk as its rows come. Reports the time and
// the memory the comparison adds at its peak.
void CompareHugeReference(benchmark::State& state) {
  constexpr uint32_t kSide = 16384;
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "kestro-compare-bench-huge.png").string();
    auto png = kestro::encode_png_rows(kSide, kSide, [](uint32_t y, uint8_t* row) {
      for (uint32_t x = 0; x < kSide; ++x) {
        uint8_t* px = row + size_t{x} * 4;
        px[0] = static_cast<uint8_t>(x >> 6);
        px[1] = static_cast<uint8_t>(y >> 6);
        px[2] = static_cast<uint8_t>((x + y) >> 7);
        px[3] = 255;
      }
      return true;
    });
    if (!png || !kestro::write_file_bytes(p, png.value())) return std::string();
    return p;
  }();
  if (path.empty()) return state.SkipWithError("the reference didn't save");
  const kestro::Picture capture = gradient(1440, 900);
  const std::string capture_path =
      (std::filesystem::temp_directory_path() / "kestro-compare-bench-huge-shot.png").string();
  std::FILE* sink = std::fopen("/dev/null", "w");
  double rise = 0.0, peak = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak_memory();
    const double before = status_megabytes("VmRSS:");
    state.ResumeTiming();
    int status = kestro::compare_capture(capture_path, path, 1440, 900, capture.rgba, 2.0, sink, sink);
    if (status != 0) state.SkipWithError("the reference did not open");
    state.PauseTiming();
    peak = std::max(peak, status_megabytes("VmHWM:"));
    rise = std::max(rise, status_megabytes("VmHWM:") - before);
    state.ResumeTiming();
  }
  std::fclose(sink);
  state.counters["peak_MB"] = peak;
  state.counters["added_MB"] = rise;
}
BENCHMARK(CompareHugeReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// ImageMagick's `compare` on the same pair (reading both files, as it must),
// for scale. Skipped where ImageMagick is not installed.
void CompareImageMagick(benchmark::State& state) {
  const PicturePair& p = picture_pair();
  if (std::system("command -v compare >/dev/null 2>&1") != 0) return state.SkipWithError("no ImageMagick");
  const std::string command = "compare -metric AE -fuzz 1% '" + p.capture + "' '" + p.reference + "' '" + p.directory +
                              "/im.diff.png' 2>/dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(CompareImageMagick)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// A 2880 x 1800 picture with the smooth shading and fine noise of a capture.
const kestro::Picture& capture_like() {
  static const kestro::Picture picture = [] {
    kestro::Picture p{2880, 1800, {}};
    p.rgba.resize(size_t{2880} * 1800 * 4);
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < 1800; ++y)
      for (uint32_t x = 0; x < 2880; ++x) {
        noise = noise * 1664525u + 1013904223u;
        uint8_t* px = p.rgba.data() + (size_t{y} * 2880 + x) * 4;
        px[0] = static_cast<uint8_t>(180 + x / 64 + ((noise >> 24) & 1));
        px[1] = static_cast<uint8_t>(170 + y / 48 + ((noise >> 25) & 1));
        px[2] = static_cast<uint8_t>(200 - (x + y) / 80);
        px[3] = 255;
      }
    return p;
  }();
  return picture;
}

// Encoding and writing a 2880 x 1800 capture.
void PngWrite(benchmark::State& state) {
  const kestro::Picture& p = capture_like();
  const std::string path = (std::filesystem::temp_directory_path() / "kestro-png-write-bench.png").string();
  for (auto _ : state)
    if (!kestro::write_png(path, p.width, p.height, p.rgba)) state.SkipWithError("the PNG didn't save");
}
BENCHMARK(PngWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding a 2880 x 1800 capture.
void PngDecode(benchmark::State& state) {
  const kestro::Picture& p = capture_like();
  const std::vector<uint8_t> file = kestro::encode_png(p.width, p.height, p.rgba).value();
  for (auto _ : state) benchmark::DoNotOptimize(kestro::decode_picture(file, kestro::PictureKind::Png).ok());
}
BENCHMARK(PngDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
