// The audio engine: output stream, command queue and per-frame analysis.
//
// Threads: the engine record belongs to the window thread. Once the output
// runs, SDL's audio thread runs the mixer (mixer/mixer.h) inside the stream's
// callback; the two exchange data only through the SPSC rings of `AudioRings`
// (commands and messages to the mixer, objects to release and analysis samples
// back) and the atomics of `AudioShared` and `error_flag`. Nothing is locked by
// the engine, and the audio thread never allocates or frees: what it replaces
// comes back through the return ring and is released here.
//
// Apps reach the engine through its facade, `Audio` (<kestro/audio.h>), which
// the engine holds; the runtime and its tests use the record and the functions
// below.
//
// The output starts only after the first user gesture, and only when the app
// enabled audio and the run has a window; headless runs never open a device and
// work at 48000 Hz.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kestro/audio.h>

#include "runtime/src/audio/analysis/analysis.h"
#include "runtime/src/audio/mixer/mixer.h"
#include "runtime/src/base/result.h"

namespace kestro {

// Streams a track from its file (audio/decoder/decoder.h).
struct TrackDecoder;
// Listens to the sound server (audio/capture/capture.h).
struct LiveCapture;

// Offline: a headless run mixes on its own clock through the same mixer, with
// no device (audio_start_offline).
enum class OutputState : uint8_t { Pending, Running, NoSound, Offline };

struct AudioEngine {
  AudioSettings settings;
  OutputState output_state = OutputState::Pending;
  bool start_requested = false;
  bool play_on_start = false;
  bool enabled = false;                   // audio enabled and not a headless run
  bool paused = false;                    // the window is hidden
  AudioSource* pending_source = nullptr;  // owned; handed over before the output started
  float sample_rate = 48000.0f;
  std::vector<std::shared_ptr<Track>> tracks;
  std::optional<std::string> status_text;
  std::unique_ptr<AudioRings> rings;
  std::unique_ptr<Mixer> mixer;  // the audio thread's once the output runs
  std::shared_ptr<AudioShared> shared;
  std::shared_ptr<std::atomic<bool>> error_flag;
  AnalysisState analysis;
  // The decoder of the current track (the settings', or a file started at run
  // time), when it opened.
  std::unique_ptr<TrackDecoder> decoder;
  // The track the state reports on: the last one set or started, until a
  // source or a stop replaces it.
  std::shared_ptr<Track> current_track;
  bool track_paused = false;  // the app paused it
  // The output as the statistics' set-up line names it, once it runs.
  std::string output_text;
  // Where an offline run's mixer writes (F32 stereo, one block).
  std::vector<float> offline_buffer;
  // The live input heard, while it runs (its ring feeds the analysis), and
  // how the statistics' set-up line names it ("system (monitor of SINK)").
  std::unique_ptr<LiveCapture> live;
  std::optional<std::string> input_text;
  // What the host hands the app.
  Audio facade{this};

  // The output stream: SDL's audio device, and whether the engine initialised
  // SDL's audio subsystem (and so quits it).
  uint32_t device = 0;
  bool audio_subsystem = false;

  AudioEngine() = default;
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;
  ~AudioEngine();
};

// A window run's engine starts the settings' live input here: one that doesn't
// start says why in one line and the run goes on in silence.
std::unique_ptr<AudioEngine> make_audio_engine(const AudioSettings& settings, bool headless);
// The engine behind an app's facade.
AudioEngine& audio_engine(const Audio& audio);

// The per-frame step: the start rule (given this frame's user activation), the
// return ring, the error flag, the track handles, then the analysis.
void audio_frame(AudioEngine& e, bool activation, float dt);

// An offline run: the output counts as started (and plays the settings'
// track) without a device; audio_mix_offline then drives the mixer on the
// calling thread. Only from the pending state.
void audio_start_offline(AudioEngine& e);
// Where an offline mix goes besides the analysis: `take` gets each block of
// the output as mixed, `samples` interleaved stereo floats.
struct MixSink {
  void* self = nullptr;
  void (*take)(void* self, const float* stereo, size_t samples) = nullptr;
};
// Mixes `frames` frames offline, waiting for the decoder whenever the playing
// track's ring holds less than a block, so that the same file always mixes the
// same samples. The output goes to `sink` (or nowhere); the analysis gets the
// mix as usual. With `until_idle`, the mix stops at the first block with
// nothing playing (a track played out, no source): the rest would be silence
// that changes no analysis, and is counted as rendered without being mixed.
// Returns the frames mixed (and handed to the sink).
uint64_t audio_mix_offline(AudioEngine& e, uint64_t frames, MixSink sink = {}, bool until_idle = false);

// The settings' track before a headless run's first frame: a file that did
// not open, or whose decoding failed before it filled its ring (two seconds),
// gives the track's message ("PATH: reason").
Status audio_check_track(AudioEngine& e);
// The settings' track's length as its file says, when it opened and says.
std::optional<double> audio_track_seconds(const AudioEngine& e);

// Starts `path` as the track at run time (a dropped file, say), replacing the
// current track or source: its decoder thread streams it as it does the
// settings' track, and it plays once the output runs (at once when it runs
// already, else at the start rule or an offline run's start). A file that does
// not open becomes a failed track, reported by the next frame's step.
void audio_play_file(AudioEngine& e, const std::string& path);

// The current track's state (window thread).
TrackState audio_track_state(const AudioEngine& e);

// The running output, named for the statistics: driver, device, rate,
// channels, sample format, buffer and latency. Absent until it runs.
std::optional<std::string> audio_output_text(const AudioEngine& e);
// The live input as the statistics' set-up line names it: "system (monitor of
// SINK)" or "mic (SOURCE)", the device's name escaped; absent when none was
// asked for or it didn't start.
std::optional<std::string> audio_input_text(const AudioEngine& e);
// Whether a live input runs now (its analysis is what the frame heard).
bool audio_listening(const AudioEngine& e);
// Callbacks so far that found the playing track's ring short.
uint64_t audio_underruns(const AudioEngine& e);

// The window was hidden or shown again.
void audio_set_paused(AudioEngine& e, bool paused);

// Queues a command; a full queue releases its payload, prints "[kestro] the
// audio command queue is full" and returns false.
bool audio_push_command(AudioEngine& e, AudioCommand command);
// Queues a message of at most 64 bytes for the current source; false when it
// is longer or the queue is full.
bool audio_push_message(AudioEngine& e, const uint8_t* data, size_t size);

// Takes ownership of `source`: kept until the output starts, else prepared and
// queued at once.
void audio_set_source(AudioEngine& e, AudioSource* source);
void audio_set_track(AudioEngine& e, std::shared_ptr<Track> track);
void audio_play(AudioEngine& e);
void audio_pause(AudioEngine& e);
void audio_stop(AudioEngine& e);
void audio_set_volume(AudioEngine& e, float gain, float ramp_seconds);

// What the stream's error callback does: prints "[kestro] audio output: "
// with the error and raises the flag that the next frame acts on.
void report_stream_error(std::atomic<bool>& error_flag, const std::string& error);

}  // namespace kestro
