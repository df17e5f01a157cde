// Sound for an app: what it declares (AudioSettings, in its AppConfig), the
// sound it makes itself (an AudioSource), and `Audio`, the runtime's audio
// engine as the app sees it (AppInit::audio, FrameContext::audio): a file to
// play, the app's source, play, pause, stop and volume, messages to the
// source, the state of the current track and what the analysis heard.
//
// The output starts only after the first user gesture, and only when the app
// enabled audio and the run has a window. A headless run never opens a device:
// with audio enabled it mixes on the frame clock (the same sound, and so the
// same analysis, on every run).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestro {

// A live input the analysis can hear instead of what the engine plays: the
// desktop's own sound (what the default output plays, through its monitor)
// or the microphone (the default input), from the desktop's sound server.
enum class LiveInput : uint8_t { None, System, Mic };

// The app's audio settings.
struct AudioSettings {
  uint32_t fft_size = 2048;  // clamped to 32 .. 32768, rounded up to a power of two
  float min_decibels = -100.0f;
  float max_decibels = -30.0f;
  float smoothing = 0.8f;  // 0 .. 1; 0.8 when not finite
  bool enabled = false;    // whether the output may ever start
  bool pause_when_hidden = true;
  // An audio file to play once from the start, streamed by a decoder thread.
  std::optional<std::string> track_path;
  // The run's start counts as the first gesture: an enabled output starts at
  // once (the user asked for sound on the command line).
  bool start_at_once = false;
  // A live input to listen to from the start of a window run, never played
  // back: while it runs, the analysis hears it rather than the output. No
  // server or no device says so in one line and the analysis hears silence;
  // so does a server or a device that goes away. A headless run refuses it
  // before its first frame (its pictures must be the same on every run).
  LiveInput live_input = LiveInput::None;
};

// The longest message an app sends its source.
inline constexpr size_t kAudioMessageBytes = 64;

// A sound source an app supplies: three operations on its own state. The audio
// thread renders it; it must not allocate, free, lock or block there.
struct AudioSource {
  void* self = nullptr;
  // Called on the window thread before the source is handed to the mixer.
  void (*prepare)(void* self, float sample_rate) = nullptr;
  // Audio thread: fill `frames` samples of each channel (the blocks hold zeros).
  void (*render)(void* self, float* left, float* right, uint32_t frames) = nullptr;
  // Audio thread: a message of at most kAudioMessageBytes from the window
  // thread (Audio::push_message).
  void (*message)(void* self, const uint8_t* data, size_t size) = nullptr;
  // Window thread: releases `self`.
  void (*destroy)(void* self) = nullptr;
};

enum class TrackPhase : uint8_t {
  None,     // no track: nothing set, or a source or a stop replaced it
  Playing,  // being mixed, or queued to be
  Paused,   // paused by the app, the window hidden, or the output not started yet
  Ended,    // played to its end
  Failed,   // did not open or decode; `reason` says why ("PATH: reason")
};
struct TrackState {
  TrackPhase phase = TrackPhase::None;
  std::string reason;
  std::optional<double> duration;  // seconds, as the file says; once ended, as played
  double position = 0.0;           // seconds of it mixed so far (the mix clock)
};

inline constexpr size_t kAudioBandCount = 16;

// What the analysis heard up to this frame, each 0 .. 1 and all 0 in silence:
// sixteen logarithmic bands from 30 Hz to 16 kHz (normalised by an automatic
// gain control), the overall level, bass (below 160 Hz), mid (to 2500 Hz),
// treble, and an onset pulse (1 on an onset, halving every 0.1 s); and the
// loudness, which no gain control touches: the RMS of the latest 0.3 s of
// samples in dBFS (a full-scale square wave is 0 dBFS, a full-scale sine
// about -3; -100 at the least, and in silence), and the same mapped linearly
// from -60 .. -6 dBFS to 0 .. 1 (-33 dBFS reads 0.5).
struct AudioLevels {
  std::array<float, kAudioBandCount> bands{};
  float level = 0.0f;
  float bass = 0.0f;
  float mid = 0.0f;
  float treble = 0.0f;
  float onset = 0.0f;
  float loudness = 0.0f;
  float loudness_db = -100.0f;
};

// The runtime's audio engine.
struct AudioEngine;

// The audio engine as an app sees it, on the window thread. Only the runtime
// makes one; the app gets it from AppInit and FrameContext, and it stays the
// same for the whole run.
class Audio {
 public:
  // Starts the file at `path` as the track, replacing the current track or
  // source: it plays once the output runs (at once when it runs already). A
  // file that does not open becomes a failed track (see track_state).
  void play_file(const std::string& path);
  // The current track's state: the last file started, until a source or a
  // stop replaces it.
  TrackState track_state() const;

  // Takes over `source` (its destroy runs once the engine is done with it):
  // kept until the output starts, else prepared and mixed at once. Replaces
  // the current track or source; play() starts it.
  void set_source(const AudioSource& source);
  void play();
  void pause();
  void stop();
  // Ramps the output's gain to `gain` over `ramp_seconds`.
  void set_volume(float gain, float ramp_seconds = 0.0f);
  // Queues a message of at most kAudioMessageBytes for the current source;
  // false when it is longer or the queue is full.
  bool push_message(std::span<const uint8_t> data);

  // This frame's analysis: the levels, the smoothed spectrum in decibels (half
  // the FFT size's values, minus infinity while silent) and the latest
  // samples heard, oldest first (the FFT size's values, zeros while silent).
  AudioLevels levels() const;
  std::span<const float> spectrum() const;
  std::span<const float> waveform() const;
  // The rate the engine mixes at: the default output device's in a window run
  // with audio enabled, else 48000 Hz.
  float sample_rate() const;
  // The running output named as the statistics name it (driver, device, rate,
  // channels, sample format, buffer and latency); absent until it runs.
  std::optional<std::string> output_text() const;

 private:
  friend struct AudioEngine;
  friend AudioEngine& audio_engine(const Audio& audio);
  explicit Audio(AudioEngine* engine) : engine_(engine) {}
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;

  AudioEngine* engine_;
};
static_assert(sizeof(Audio) == sizeof(void*), "the facade holds only the engine's address");

}  // namespace kestro
