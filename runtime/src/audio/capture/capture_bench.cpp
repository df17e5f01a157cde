// The live input's latency: from a kick played into the sound server to the
// first frame, on a 60 Hz frame clock, whose analysis shows it (its level
// rises). A kick's moment is when the server plays its first sample, as the
// playback stream's latency tells after it was written. Each iteration's time
// is that latency: the capture's fragment (10 ms), the server's own buffering
// and the wait for the next frame (up to 16.7 ms). Needs a sound server whose
// default output is a null sink, as the listening window test starts one
// (desktop/src/vitrel/live_listen_window_test.py):
//   PULSE_SERVER=unix:DIR/native build/benchmarks --benchmark_filter=LiveInputLatency
#include <benchmark/benchmark.h>

#if KESTRO_HAVE_PULSE_SIMPLE
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "runtime/src/audio/audio.h"

namespace {

using namespace kestro;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 48000;
constexpr double kKickSeconds = 0.12;

// 120 ms of a 60 Hz tone falling off.
std::vector<float> kick() {
  std::vector<float> v(static_cast<size_t>(kKickSeconds * kRate));
  for (size_t i = 0; i < v.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    v[i] = static_cast<float>(0.8 * std::sin(2.0 * std::numbers::pi * 60.0 * t) * std::exp(-t / 0.04));
  }
  return v;
}

void LiveInputLatency(benchmark::State& state) {
  AudioSettings settings;
  settings.live_input = LiveInput::System;
  auto engine = make_audio_engine(settings, false);
  if (!audio_listening(*engine)) {
    state.SkipWithError("no sound server to listen to (PULSE_SERVER)");
    return;
  }
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
  pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec)),
                      static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
  int error = 0;
  pa_simple* out =
      pa_simple_new(nullptr, "kestro latency", PA_STREAM_PLAYBACK, nullptr, "kick", &spec, nullptr, &attr, &error);
  if (!out) {
    state.SkipWithError("no playback stream");
    return;
  }
  const std::vector<float> samples = kick();
  const auto frame = std::chrono::microseconds(16667);
  AudioEngine& e = *engine;
  double worst = 0.0, best = 1e9;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> phase(0, 16667);
  for (auto _ : state) {
    // Quiet first: the level falls back below 0.02.
    auto next = Clock::now();
    do {
      next += frame;
      std::this_thread::sleep_until(next);
      audio_frame(e, false, 1.0f / 60.0f);
    } while (e.analysis.record.level > 0.02f);
    // The kick, written on a thread of its own while the frames go on.
    std::atomic<bool> written{false};
    Clock::time_point played;
    // At a moment of its own within a frame, so that the wait for the next
    // frame is as long as it happens to be.
    const auto offset = std::chrono::microseconds(phase(rng));
    std::thread player([&] {
      std::this_thread::sleep_for(offset);
      pa_simple_write(out, samples.data(), samples.size() * sizeof(float), nullptr);
      const pa_usec_t latency = pa_simple_get_latency(out, nullptr);
      // The last sample plays `latency` from now; the first, the kick's
      // length before it.
      played = Clock::now() + std::chrono::microseconds(latency) -
               std::chrono::microseconds(static_cast<int64_t>(kKickSeconds * 1e6));
      written.store(true, std::memory_order_release);
    });
    float before = e.analysis.record.level;
    Clock::time_point seen{};
    while (seen == Clock::time_point{}) {
      next += frame;
      std::this_thread::sleep_until(next);
      audio_frame(e, false, 1.0f / 60.0f);
      if (e.analysis.record.level > before + 0.05f) seen = Clock::now();
      before = std::min(before, e.analysis.record.level);
    }
    player.join();
    const double seconds = std::chrono::duration<double>(seen - played).count();
    worst = std::max(worst, seconds);
    best = std::min(best, seconds);
    state.SetIterationTime(std::max(seconds, 0.0));
  }
  state.counters["best_ms"] = best * 1e3;
  state.counters["worst_ms"] = worst * 1e3;
  pa_simple_drain(out, nullptr);
  pa_simple_free(out);
}
BENCHMARK(LiveInputLatency)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
