// Sound in a headless run. When the app enables audio, a capture or a bench
// mixes it offline through the engine's own mixer on the frame clock: before
// frame i's update, the mix is brought up to i / fps seconds. No device is
// opened, and the mixer waits for the decoder instead of running dry, so the
// same file gives the same analysis, frame for frame, on every run.
//
// While nothing plays (the track has played out and the app has no source of
// its own) nothing is mixed: the frames' clock goes on, and a run at one frame
// in 1000 s costs by its frames, not by its seconds. Should sound start again,
// the sink first gets the silence it missed, so that what it holds stays in
// time with the frames.
#pragma once

#include <cstdint>

#include "runtime/src/audio/audio.h"

namespace kestro {

struct OfflineAudio {
  bool active = false;
  double fps = 60.0;
  double sample_rate = 48000.0;
  uint64_t mixed = 0;    // frames of the clock brought up to so far
  uint64_t unmixed = 0;  // silent frames since the sink last got sound, not mixed
  MixSink sink;          // where the mix goes besides the analysis (a recording)
};

// Starts the engine's offline output when `audio_enabled`; otherwise the hook
// does nothing and the run stays silent.
OfflineAudio start_offline_audio(AudioEngine& engine, bool audio_enabled, double fps);

// The frames of audio that lie before frame i: round(i / fps x rate), halves
// away from zero; 0 for a clock that is not a positive finite rate.
uint64_t offline_frames_due(uint64_t i, double fps, double sample_rate);

// Before frame i's update: mixes the audio up to frame i's time.
void offline_audio_frame(OfflineAudio& offline, AudioEngine& engine, uint64_t i);

}  // namespace kestro
