// Audio costs: our real-input FFT beside FFTW's single-precision real-input
// transform of the same sizes on the same input (FFTW's half is built only
// where pkg-config finds fftw3f), the window thread's analysis per frame, and
// the mixer's callback per 1024-frame block, which at 48000 Hz must finish
// well within the block's 21.3 ms.
//   build/benchmarks --benchmark_filter='FftReal|Analysis|AudioEngine|Mixer'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#if KESTRO_HAVE_FFTW
#include <fftw3.h>
#endif

#include "runtime/src/audio/analysis/analysis.h"
#include "runtime/src/audio/audio.h"
#include "runtime/src/audio/fft/fft.h"
#include "runtime/src/audio/mixer/mixer.h"

namespace {

using namespace kestro;

// The same random real input for both transforms.
std::vector<float> random_input(size_t count) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (float& x : v) x = dist(rng);
  return v;
}

// The real-input transform at every power of two from 256 to 16384, ours
// (impl:0) and, where pkg-config finds fftw3f, FFTW's (impl:1) of the same
// kind: single precision, real input, out of place (an r2c plan leaves its
// input as it is), planned once with FFTW_MEASURE before the timed loop. Both
// run on the same input, size by size in one run, so that their ratio is read
// from one run:
//   build/benchmarks --benchmark_filter=FftReal --benchmark_repetitions=5
void FftReal(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const std::vector<float> input = random_input(n);
  if (state.range(1) == 0) {
    state.SetLabel("ours");
    // It leaves its input as it is and writes the N/2 + 1 bins into its own
    // record.
    RealFft fft = make_real_fft(n);
    for (auto _ : state) {
      real_fft_forward(fft, input.data());
      benchmark::DoNotOptimize(fft.re.data());
      benchmark::DoNotOptimize(fft.im.data());
      benchmark::ClobberMemory();
    }
    return;
  }
#if KESTRO_HAVE_FFTW
  state.SetLabel("fftw");
  float* in = fftwf_alloc_real(n);
  fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
  // FFTW_MEASURE overwrites the arrays while planning: the input goes in after.
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_MEASURE);
  std::copy(input.begin(), input.end(), in);
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
#endif
}
// Ours and FFTW's side by side at each size, so that the two run close in time.
void fft_real_sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "impl"});
  for (int64_t n = 256; n <= 16384; n *= 2) {
    b->Args({n, 0});
#if KESTRO_HAVE_FFTW
    b->Args({n, 1});
#endif
  }
}
BENCHMARK(FftReal)->Apply(fft_real_sizes);

std::vector<float> sine_block(size_t count, size_t& phase) {
  std::vector<float> v(count);
  for (size_t i = 0; i < count; ++i, ++phase)
    v[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(phase) / 48000.0));
  return v;
}

// One frame's analysis at 60 frames a second (800 new samples), N = 2048:
// playing (FFT, spectrum and bands) and silent (bands only, as in the
// sculpture's runs).
void AnalysisStep(benchmark::State& state) {
  const bool playing = state.range(0) != 0;
  AnalysisState s = make_analysis(2048, 0.8f, 48000.0f);
  SpscRing<float> ring(65536);
  size_t phase = 0;
  const std::vector<float> block = sine_block(800, phase);
  for (auto _ : state) {
    if (playing) ring.push_bulk(block.data(), block.size());
    AnalysisInput in;
    in.samples = &ring;
    in.playing = playing;
    in.sample_rate = 48000.0f;
    in.dt = 1.0f / 60.0f;
    analysis_step(s, in);
    benchmark::DoNotOptimize(s.record.level);
  }
}
BENCHMARK(AnalysisStep)->ArgName("playing")->Arg(1)->Arg(0);

// The engine's whole per-frame step as the sculpture runs it: audio off.
void AudioEngineFrame(benchmark::State& state) {
  auto e = make_audio_engine(AudioSettings{}, false);
  for (auto _ : state) audio_frame(*e, false, 1.0f / 60.0f);
}
BENCHMARK(AudioEngineFrame);

struct Tone {
  size_t phase = 0;
};

// One callback of 1024 stereo frames from a playing source; the budget is the
// block's own length, 1024 / 48000 s = 21.3 ms.
void MixerCallback(benchmark::State& state) {
  FloatModeScope float_mode;  // the callback flushes denormals on this thread
  const int channels = 2;
  const auto format = static_cast<SampleFormat>(state.range(0));
  AudioRings rings;
  AudioShared shared;
  auto mixer = std::make_unique<Mixer>();
  mixer->rings = &rings;
  mixer->shared = &shared;
  mixer->channels = channels;
  mixer->format = format;
  mixer_reset(*mixer, 48000.0f);
  Tone tone;
  auto* source = new AudioSource;
  source->self = &tone;
  source->render = [](void* self, float* l, float* r, uint32_t frames) {
    auto& t = *static_cast<Tone*>(self);
    for (uint32_t i = 0; i < frames; ++i, ++t.phase) l[i] = r[i] = static_cast<float>(t.phase % 96) / 96.0f - 0.5f;
  };
  rings.commands.try_push(AudioCommand{static_cast<int32_t>(CommandKind::SetSource), 0, 0, source});
  rings.commands.try_push(AudioCommand{static_cast<int32_t>(CommandKind::Play), 0, 0, nullptr});
  std::vector<int32_t> buffer(1024 * channels);  // room for any of the formats
  std::vector<float> drained(4096);
  for (auto _ : state) {
    mixer_callback(*mixer, buffer.data(), buffer.size(), 21'333'333);
    // The window thread's side, once every 60 blocks (about a frame's worth
    // each): keeps the analysis ring from filling.
    if (rings.analysis.size() > 60 * 1024)
      while (rings.analysis.pop_bulk(drained.data(), drained.size())) {
      }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["block_budget_ms"] = 1024.0 / 48.0;
  release_source(mixer->source);
}
BENCHMARK(MixerCallback)
    ->ArgName("format")
    ->Arg(static_cast<int>(SampleFormat::F32))
    ->Arg(static_cast<int>(SampleFormat::S16));

}  // namespace
