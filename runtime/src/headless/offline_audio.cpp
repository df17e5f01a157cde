#include "runtime/src/headless/offline_audio.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kestro {

OfflineAudio start_offline_audio(AudioEngine& engine, bool audio_enabled, double fps) {
  OfflineAudio o;
  if (!audio_enabled) return o;
  audio_start_offline(engine);
  o.active = engine.output_state == OutputState::Offline;
  o.fps = fps;
  o.sample_rate = engine.sample_rate;
  return o;
}

uint64_t offline_frames_due(uint64_t i, double fps, double sample_rate) {
  if (!(fps > 0.0) || !std::isfinite(fps)) return 0;
  const double frames = static_cast<double>(i) / fps * sample_rate;
  if (!(frames > 0.0)) return 0;
  // Beyond 2^53 frames (three thousand years at 96 kHz) the count stops.
  constexpr double kMax = 9007199254740992.0;
  return static_cast<uint64_t>(std::round(std::min(frames, kMax)));
}

namespace {

// The sink as the mix sees it: the silence skipped since the last sound goes
// to the real sink before the next sound does.
void take_after_silence(void* self, const float* stereo, size_t samples) {
  OfflineAudio& o = *static_cast<OfflineAudio*>(self);
  static constexpr float kSilence[4096] = {};
  while (o.unmixed > 0) {
    const uint64_t n = std::min<uint64_t>(o.unmixed, std::size(kSilence) / 2);
    o.sink.take(o.sink.self, kSilence, 2 * static_cast<size_t>(n));
    o.unmixed -= n;
  }
  o.sink.take(o.sink.self, stereo, samples);
}

}  // namespace

void offline_audio_frame(OfflineAudio& offline, AudioEngine& engine, uint64_t i) {
  if (!offline.active) return;
  const uint64_t due = offline_frames_due(i, offline.fps, offline.sample_rate);
  if (due <= offline.mixed) return;
  const MixSink sink = offline.sink.take ? MixSink{&offline, take_after_silence} : MixSink{};
  const uint64_t wanted = due - offline.mixed;
  const uint64_t mixed = audio_mix_offline(engine, wanted, sink, true);
  offline.unmixed += wanted - mixed;
  offline.mixed = due;
}

}  // namespace kestro
