#include "runtime/src/headless/offline_audio.h"

#include <cmath>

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

void offline_audio_frame(OfflineAudio& offline, AudioEngine& engine, uint64_t i) {
  if (!offline.active) return;
  const uint64_t due = offline_frames_due(i, offline.fps, offline.sample_rate);
  if (due <= offline.mixed) return;
  audio_mix_offline(engine, due - offline.mixed, offline.sink);
  offline.mixed = due;
}

}  // namespace kestro
