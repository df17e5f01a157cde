// Tracks from files: decoding speed per format in times real time (the
// decoder thread filling the ring while the benchmark drains it), the heap a
// ten-minute track holds while it streams, and one sculpture frame's audio
// work while a track plays (the offline mix of 1/60 s and the analysis).
//   build/benchmarks --benchmark_filter='Decode|TenMinute|ListeningFrame'
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "runtime/src/audio/audio.h"
#include "runtime/src/audio/decoder/decoder.h"
#include "runtime/src/audio/decoder/test_audio.h"
#include "runtime/src/base/test_files.h"

namespace {

using namespace kestro;
using kestro::testing::AudioFileKind;

// Something like music: a bass line, a chord and a click on every beat.
float music(int64_t i, int channel, double rate) {
  const double t = static_cast<double>(i) / rate;
  const double beat = std::fmod(t, 0.5);
  const double bass = 0.3 * std::sin(2.0 * 3.14159265358979 * (55.0 + 27.5 * std::floor(std::fmod(t, 4.0))) * t);
  const double chord =
      0.08 * (std::sin(2.0 * 3.14159265358979 * 440.0 * t) + std::sin(2.0 * 3.14159265358979 * 554.4 * t) +
              std::sin(2.0 * 3.14159265358979 * 659.3 * t));
  const double click =
      beat < 0.02 ? 0.4 * std::exp(-beat * 200.0) * std::sin(2.0 * 3.14159265358979 * 2000.0 * beat) : 0.0;
  return static_cast<float>(bass + chord * (channel == 0 ? 1.0 : 0.8) + click);
}

struct Files {
  testing::TempDir dir;
  std::map<std::string, std::string> paths;
  // Written once, on first use.
  const std::string& get(const std::string& name, AudioFileKind kind, int rate, double seconds) {
    auto found = paths.find(name);
    if (found != paths.end()) return found->second;
    const std::string path = dir.file(name);
    testing::write_audio_file(path, kind, rate, 2, static_cast<int64_t>(seconds * rate),
                              [rate](int64_t i, int c) { return music(i, c, rate); });
    return paths.emplace(name, path).first->second;
  }
};
Files& files() {
  static Files f;
  return f;
}

struct Format {
  const char* name;
  AudioFileKind kind;
  int rate;
};
constexpr Format kFormats[] = {{"wav", AudioFileKind::Wav16, 48000},
                               {"flac", AudioFileKind::Flac16, 48000},
                               {"ogg", AudioFileKind::OggVorbis, 48000},
                               {"flac-44.1k-resampled", AudioFileKind::Flac16, 44100},
                               {"ogg-44.1k-resampled", AudioFileKind::OggVorbis, 44100}};

void Decode(benchmark::State& state) {
  const Format& f = kFormats[state.range(0)];
  state.SetLabel(f.name);
  constexpr double kSeconds = 10.0;
  const std::string& path = files().get(std::string("ten.") + f.name, f.kind, f.rate, kSeconds);
  for (auto _ : state) {
    auto d = start_track_decoder(path, 48000.0f);
    if (!d) {
      state.SkipWithError(d.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(testing::drain_track(*d.value()->track).size());
  }
  state.counters["x_real_time"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Decode)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The heap in use while a ten-minute FLAC (44.1 kHz, so converted too) streams
// through: the most it grew over the start, sampled as the ring is drained a
// block at a time.
void TenMinuteTrackMemory(benchmark::State& state) {
  const std::string& path = files().get("ten-minutes.flac", AudioFileKind::Flac16, 44100, 600.0);
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    size_t most = 0;
    auto d = start_track_decoder(path, 48000.0f);
    if (!d) {
      state.SkipWithError(d.error().c_str());
      return;
    }
    Track& t = *d.value()->track;
    std::vector<float> block(2048);
    uint64_t frames = 0;
    for (int i = 0;; ++i) {
      wait_for_track(t, block.size());
      const size_t got = t.samples.pop_bulk(block.data(), block.size());
      frames += got / 2;
      if (i % 64 == 0) most = std::max(most, mallinfo2().uordblks);
      if (got == 0 && t.finished.load()) break;
    }
    state.counters["held_KiB"] = static_cast<double>(most > before ? most - before : 0) / 1024.0;
    state.counters["minutes"] = static_cast<double>(frames) / 48000.0 / 60.0;
  }
}
BENCHMARK(TenMinuteTrackMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One sculpture frame's audio work with a track playing: 800 frames mixed
// offline (waiting on the decoder when it has to) and the analysis.
void ListeningFrame(benchmark::State& state) {
  const std::string& path = files().get("ten.flac", AudioFileKind::Flac16, 48000, 10.0);
  AudioSettings settings;
  settings.enabled = true;
  settings.track_path = path;
  auto e = make_audio_engine(settings, true);
  audio_start_offline(*e);
  int frame = 0;
  for (auto _ : state) {
    if (++frame == 600) {  // the next ten seconds
      state.PauseTiming();
      e = make_audio_engine(settings, true);
      audio_start_offline(*e);
      frame = 0;
      state.ResumeTiming();
    }
    audio_mix_offline(*e, 800);
    audio_frame(*e, false, 1.0f / 60.0f);
  }
  benchmark::DoNotOptimize(e->analysis.record.level);
}
BENCHMARK(ListeningFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
