#include "runtime/src/audio/audio.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "runtime/src/audio/capture/capture.h"
#include "runtime/src/audio/decoder/decoder.h"
#include "runtime/src/base/messages.h"
#include "runtime/src/format/escape.h"

namespace kestro {
namespace {

// The stream's data callback on SDL's audio thread.
void sdl_callback(void* userdata, Uint8* stream, int len) {
  Mixer& m = *static_cast<Mixer*>(userdata);
  const size_t bytes = m.format == SampleFormat::S16 || m.format == SampleFormat::U16 ? 2 : 4;
  mixer_callback(m, stream, static_cast<size_t>(std::max(len, 0)) / bytes, m.stream_latency_ns);
}

std::optional<SampleFormat> sample_format(SDL_AudioFormat f) {
  switch (f) {
    case AUDIO_F32SYS: return SampleFormat::F32;
    case AUDIO_S16SYS: return SampleFormat::S16;
    case AUDIO_U16SYS: return SampleFormat::U16;
    case AUDIO_S32SYS: return SampleFormat::S32;
    default: return std::nullopt;
  }
}

std::string format_name(SDL_AudioFormat f) {
  const char* base = SDL_AUDIO_ISFLOAT(f) ? "f" : (SDL_AUDIO_ISSIGNED(f) ? "i" : "u");
  std::string name = base + std::to_string(SDL_AUDIO_BITSIZE(f));
  if (SDL_AUDIO_BITSIZE(f) > 8) name += SDL_AUDIO_ISBIGENDIAN(f) ? "be" : "le";
  return name;
}

// SDL's audio subsystem, started by the engine when it is not running yet.
bool ensure_audio_subsystem(AudioEngine& e) {
  if (SDL_WasInit(SDL_INIT_AUDIO)) return true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  e.audio_subsystem = true;
  return true;
}

// The default output device's configuration, when SDL can tell it, and its
// name.
std::optional<SDL_AudioSpec> default_config(std::string* name = nullptr) {
  SDL_AudioSpec spec{};
  char* device_name = nullptr;
  if (SDL_GetDefaultAudioInfo(name ? &device_name : nullptr, &spec, 0) != 0) return std::nullopt;
  if (device_name) {
    *name = device_name;
    SDL_free(device_name);
  }
  return spec;
}

// "pulseaudio "Speakers", 48000 Hz, 2 channels, f32le, buffer 1024 frames,
// latency 21.3 ms".
std::string describe_output(const std::string& device_name, const SDL_AudioSpec& spec, uint64_t latency_ns) {
  const char* driver = SDL_GetCurrentAudioDriver();
  std::string text = driver ? driver : "unknown";
  text += " \"" + (device_name.empty() ? std::string("default") : device_name) + "\", ";
  text += std::to_string(spec.freq) + " Hz, " + std::to_string(spec.channels) + " channels, " +
          format_name(spec.format) + ", buffer " + std::to_string(spec.samples) + " frames, latency ";
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.1f ms", static_cast<double>(latency_ns) / 1e6);
  return text + ms;
}

// Opens the default output device with its default configuration (F32 stereo
// at the engine's rate when SDL cannot tell it), the mixer as its callback.
Status open_output(AudioEngine& e) {
  if (!ensure_audio_subsystem(e) || SDL_GetNumAudioDevices(0) == 0) return Failure{"no output device"};
  std::string device_name;
  const std::optional<SDL_AudioSpec> config = default_config(&device_name);
  SDL_AudioSpec desired{};
  desired.freq = config ? config->freq : static_cast<int>(e.sample_rate);
  if (std::fabs(static_cast<float>(desired.freq) - e.sample_rate) > 0.5f)
    desired.freq = static_cast<int>(e.sample_rate);
  desired.format = config ? config->format : AUDIO_F32SYS;
  desired.channels = config && config->channels > 0 ? config->channels : 2;
  desired.samples = kBlockFrames;
  desired.callback = sdl_callback;
  desired.userdata = e.mixer.get();
  const std::optional<SampleFormat> format = sample_format(desired.format);
  if (!format) return Failure{"unsupported sample format " + format_name(desired.format)};
  e.mixer->format = *format;
  e.mixer->channels = desired.channels;
  // SDL has no playback timestamps: the latency is one buffer.
  e.mixer->stream_latency_ns = static_cast<uint64_t>(1e9 * kBlockFrames / static_cast<double>(desired.freq));
  // No changes allowed: SDL converts should the device differ, so the callback
  // always gets the layout the mixer was set up for.
  SDL_AudioSpec obtained{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
  if (device == 0) return Failure{SDL_GetError()};
  e.device = device;
  e.output_text = describe_output(device_name, desired, e.mixer->stream_latency_ns);
  return ok_status();
}

// Starting the output, from the pending state only.
void start_output(AudioEngine& e) {
  if (e.output_state != OutputState::Pending) return;
  e.shared->sample_rate.store(e.sample_rate, std::memory_order_relaxed);
  mixer_reset(*e.mixer, e.sample_rate);
  Status opened = open_output(e);
  if (!opened) {
    say(Message::NoSound, {opened.error()});
    e.output_state = OutputState::NoSound;
    // Nothing will play what the decoder makes.
    if (e.decoder) stop_track_decoder(*e.decoder);
    return;
  }
  // The stream plays unless the window is hidden.
  SDL_PauseAudioDevice(e.device, e.paused ? 1 : 0);
  e.output_state = OutputState::Running;
}

void close_output(AudioEngine& e) {
  if (e.device != 0) SDL_CloseAudioDevice(e.device);  // joins the audio thread
  e.device = 0;
}

void push_owned(AudioEngine& e, CommandKind kind, void* payload) {
  AudioCommand c;
  c.kind = static_cast<int32_t>(kind);
  c.payload = payload;
  audio_push_command(e, c);
}

// The start rule, once a gesture (or the run's start) allows it.
void fire_start_rule(AudioEngine& e) {
  e.start_requested = true;
  if (e.play_on_start || e.pending_source) start_output(e);
  if (AudioSource* source = std::exchange(e.pending_source, nullptr)) {
    if (source->prepare) source->prepare(source->self, e.sample_rate);
    push_owned(e, CommandKind::SetSource, source);
  }
  if (e.play_on_start) push_owned(e, CommandKind::Play, nullptr);
}

// The settings' track: its decoder starts now and the mixer gets it with its
// first commands; a file that does not open becomes a failed track, reported
// by the first frame's step.
void open_settings_track(AudioEngine& e, const std::string& path) {
  auto started = start_track_decoder(path, e.sample_rate);
  if (!started) {
    e.current_track = failed_track(started.error());
    e.tracks.push_back(e.current_track);
    return;
  }
  e.decoder = std::move(started.value());
  audio_set_track(e, e.decoder->track);
  e.play_on_start = true;
}

// The settings' live input, in a window run: the capture's ring feeds the
// analysis from the first frame.
void start_live_input(AudioEngine& e) {
  const LiveInput input = e.settings.live_input;
  auto started = start_live_capture(input, e.sample_rate);
  if (!started) {
    say(Message::NoLiveSound, {live_input_description(input), escaped(started.error())});
    return;
  }
  e.live = std::move(started.value());
  e.input_text = std::string(live_input_name(input)) + " (" + escaped(e.live->device_text) + ")";
}

}  // namespace

void report_stream_error(std::atomic<bool>& error_flag, const std::string& error) {
  say(Message::AudioOutputFailed, {error});
  error_flag.store(true, std::memory_order_release);
}

std::unique_ptr<AudioEngine> make_audio_engine(const AudioSettings& settings, bool headless) {
  auto e = std::make_unique<AudioEngine>();
  e->settings = settings;
  e->settings.fft_size = clamp_fft_size(settings.fft_size);
  e->settings.smoothing = clamp_smoothing(settings.smoothing);
  e->enabled = settings.enabled && !headless;
  // The device's rate is read only when the output may start: a disabled engine
  // leaves the system's audio alone.
  e->sample_rate = 48000.0f;
  if (e->enabled && ensure_audio_subsystem(*e)) {
    if (std::optional<SDL_AudioSpec> config = default_config(); config && config->freq > 0)
      e->sample_rate = static_cast<float>(config->freq);
  }
  e->rings = std::make_unique<AudioRings>();
  e->shared = std::make_shared<AudioShared>();
  e->shared->sample_rate.store(e->sample_rate, std::memory_order_relaxed);
  e->error_flag = std::make_shared<std::atomic<bool>>(false);
  e->mixer = std::make_unique<Mixer>();
  e->mixer->rings = e->rings.get();
  e->mixer->shared = e->shared.get();
  mixer_reset(*e->mixer, e->sample_rate);
  e->analysis = make_analysis(e->settings.fft_size, e->settings.smoothing, e->sample_rate,
                              DecibelRange{settings.min_decibels, settings.max_decibels});
  e->tracks.reserve(16);
  e->output_state = OutputState::Pending;
  if (settings.track_path) open_settings_track(*e, *settings.track_path);
  if (settings.start_at_once && e->enabled) fire_start_rule(*e);
  if (settings.live_input != LiveInput::None && !headless) start_live_input(*e);
  return e;
}

AudioEngine::~AudioEngine() {
  live.reset();     // the server client's thread stops first
  decoder.reset();  // so does the decoder's
  close_output(*this);
  if (audio_subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  // With the audio thread gone, everything still owned anywhere is released here.
  release_source(pending_source);
  if (mixer) {
    AudioObject current{mixer->source, mixer->track};
    release_object(current);
    for (size_t i = 0; i < mixer->pending_count; ++i) release_object(mixer->pending[i]);
    mixer->pending_count = 0;
  }
  if (rings) {
    while (std::optional<AudioCommand> c = rings->commands.try_pop()) release_payload(*c);
    while (std::optional<AudioObject> o = rings->returns.try_pop()) release_object(*o);
  }
}

void audio_frame(AudioEngine& e, bool activation, float dt) {
  // The start rule.
  if (activation && e.enabled && !e.start_requested) fire_start_rule(e);
  // 1. What the audio thread handed back.
  while (std::optional<AudioObject> o = e.rings->returns.try_pop()) release_object(*o);
  // 2. Stream errors. SDL reports a lost device through the device's status
  // rather than a callback: the check here stands in for it.
  if (e.output_state == OutputState::Running && SDL_GetAudioDeviceStatus(e.device) == SDL_AUDIO_STOPPED)
    report_stream_error(*e.error_flag, "the output device was lost");
  if (e.error_flag->exchange(false, std::memory_order_acq_rel) && e.output_state == OutputState::Running) {
    close_output(e);
    e.output_state = OutputState::NoSound;
    if (e.decoder) stop_track_decoder(*e.decoder);
  }
  // 3. Track handles.
  for (const std::shared_ptr<Track>& t : e.tracks) {
    if (t->status.load(std::memory_order_acquire) == TrackStatus::Failed) {
      say(Message::TrackDidntDecode, {escaped(t->message)});
      e.status_text = "Couldn't play that track.";
    }
  }
  std::erase_if(e.tracks, [](const std::shared_ptr<Track>& t) {
    return t->status.load(std::memory_order_acquire) == TrackStatus::Failed || t.use_count() == 1;
  });
  // 4. A live input whose server or device went away: one line, then silence.
  if (e.live && e.live->lost.load(std::memory_order_acquire)) {
    say(Message::LiveSoundLost, {live_input_description(e.live->input), escaped(e.live->lost_reason)});
    e.live.reset();
  }
  // 5. A live input's full ring holds the sound of when frames stopped (the
  // window hidden): old, so it goes, and the analysis starts from what comes.
  if (e.live && e.live->samples.size() >= e.live->samples.capacity())
    e.live->samples.discard(e.live->samples.capacity());
  // 6. The analysis: of the live input while it runs, else of the mix.
  AnalysisInput in;
  in.samples = e.live ? &e.live->samples : &e.rings->analysis;
  in.playing = e.live || e.shared->playing.load(std::memory_order_acquire);
  in.frames_played = e.live ? 0 : e.shared->frames_played.load(std::memory_order_relaxed);
  in.sample_rate = e.sample_rate;
  in.dt = dt;
  analysis_step(e.analysis, in);
}

void audio_start_offline(AudioEngine& e) {
  if (e.output_state != OutputState::Pending) return;
  e.shared->sample_rate.store(e.sample_rate, std::memory_order_relaxed);
  mixer_reset(*e.mixer, e.sample_rate);
  e.mixer->format = SampleFormat::F32;
  e.mixer->channels = 2;
  e.offline_buffer.assign(2 * static_cast<size_t>(kBlockFrames), 0.0f);
  e.output_state = OutputState::Offline;
  e.start_requested = true;
  // The app's own source, set before the start, is mixed as a window run's
  // would be once its output started.
  if (AudioSource* source = std::exchange(e.pending_source, nullptr)) {
    if (source->prepare) source->prepare(source->self, e.sample_rate);
    push_owned(e, CommandKind::SetSource, source);
  }
  if (e.play_on_start) push_owned(e, CommandKind::Play, nullptr);
}

uint64_t audio_mix_offline(AudioEngine& e, uint64_t frames, MixSink sink, bool until_idle) {
  if (e.output_state != OutputState::Offline) return 0;
  // The mixer sets flush-to-zero for the thread it runs on; the calling
  // thread's own modes come back afterwards.
  FloatModeScope modes;
  Mixer& m = *e.mixer;
  uint64_t mixed = 0;
  while (frames > 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(frames, kBlockFrames));
    // The commands first, so that the wait is for the track that will play.
    mixer_apply_commands(m);
    if (until_idle && !(m.playing && (m.source || m.track))) {
      e.shared->playing.store(false, std::memory_order_release);
      e.shared->frames_rendered.fetch_add(frames, std::memory_order_relaxed);
      break;
    }
    if (m.playing && m.track && !m.source) wait_for_track(**m.track, 2 * static_cast<size_t>(n));
    mixer_callback(m, e.offline_buffer.data(), 2 * static_cast<size_t>(n), 0);
    if (sink.take) sink.take(sink.self, e.offline_buffer.data(), 2 * static_cast<size_t>(n));
    frames -= n;
    mixed += n;
  }
  return mixed;
}

Status audio_check_track(AudioEngine& e) {
  for (const std::shared_ptr<Track>& t : e.tracks) {
    if (t->status.load(std::memory_order_acquire) == TrackStatus::Failed) return Failure{t->message};
  }
  if (!e.decoder) return ok_status();
  Track& t = *e.decoder->track;
  wait_for_track(t, t.samples.capacity());
  if (t.status.load(std::memory_order_acquire) == TrackStatus::Failed) return Failure{t.message};
  return ok_status();
}

std::optional<double> audio_track_seconds(const AudioEngine& e) {
  if (!e.decoder || !(e.decoder->info.seconds >= 0.0)) return std::nullopt;
  return e.decoder->info.seconds;
}

std::optional<std::string> audio_output_text(const AudioEngine& e) {
  if (e.output_state != OutputState::Running) return std::nullopt;
  return e.output_text;
}

std::optional<std::string> audio_input_text(const AudioEngine& e) { return e.input_text; }

bool audio_listening(const AudioEngine& e) { return e.live != nullptr; }

uint64_t audio_underruns(const AudioEngine& e) { return e.shared->underruns.load(std::memory_order_relaxed); }

void audio_set_paused(AudioEngine& e, bool paused) {
  if (paused == e.paused) return;
  e.paused = paused;
  if (e.output_state == OutputState::Running) SDL_PauseAudioDevice(e.device, paused ? 1 : 0);
}

bool audio_push_command(AudioEngine& e, AudioCommand command) {
  if (e.rings->commands.try_push(std::move(command))) return true;
  release_payload(command);
  say(Message::AudioQueueFull);
  return false;
}

bool audio_push_message(AudioEngine& e, const uint8_t* data, size_t size) {
  if (size > kMaxMessageBytes) return false;
  AudioMessage m;
  m.size = static_cast<uint32_t>(size);
  if (size > 0) std::memcpy(m.data, data, size);
  return e.rings->messages.try_push(std::move(m));
}

void audio_set_source(AudioEngine& e, AudioSource* source) {
  e.current_track.reset();
  if (e.output_state == OutputState::Pending) {
    // Before the first gesture the source waits for it; after it (the gesture
    // came while there was nothing to play) the output starts now.
    if (!e.start_requested || !e.enabled) {
      release_source(std::exchange(e.pending_source, source));
      return;
    }
    start_output(e);
  }
  if (source && source->prepare) source->prepare(source->self, e.sample_rate);
  push_owned(e, CommandKind::SetSource, source);
}

void audio_set_track(AudioEngine& e, std::shared_ptr<Track> track) {
  e.current_track = track;
  e.tracks.push_back(track);
  push_owned(e, CommandKind::SetTrack, new TrackBox(std::move(track)));
}

void audio_play(AudioEngine& e) {
  e.track_paused = false;
  push_owned(e, CommandKind::Play, nullptr);
}
void audio_pause(AudioEngine& e) {
  e.track_paused = true;
  push_owned(e, CommandKind::Pause, nullptr);
}
void audio_stop(AudioEngine& e) {
  e.current_track.reset();
  push_owned(e, CommandKind::Stop, nullptr);
}

void audio_play_file(AudioEngine& e, const std::string& path) {
  // The file replaces whatever was to play: a source waiting for the start,
  // and the current track, whose decoder stops (a stopped track is no failure).
  release_source(std::exchange(e.pending_source, nullptr));
  e.decoder.reset();
  e.track_paused = false;
  auto started = start_track_decoder(path, e.sample_rate);
  if (!started) {
    e.current_track = failed_track(started.error());
    e.tracks.push_back(e.current_track);
    e.play_on_start = false;
    if (e.output_state == OutputState::Running || e.output_state == OutputState::Offline)
      push_owned(e, CommandKind::Stop, nullptr);
    return;
  }
  e.decoder = std::move(started.value());
  audio_set_track(e, e.decoder->track);
  e.play_on_start = true;
  if (e.output_state == OutputState::Pending) {
    // Before the first gesture the track waits for it (or for an offline
    // run's start); after it, the output starts now.
    if (!e.start_requested || !e.enabled) return;
    start_output(e);
  }
  if (e.output_state == OutputState::NoSound) {
    stop_track_decoder(*e.decoder);
    return;
  }
  push_owned(e, CommandKind::Play, nullptr);
}

TrackState audio_track_state(const AudioEngine& e) {
  TrackState state;
  const std::shared_ptr<Track>& t = e.current_track;
  if (!t) return state;
  if (e.decoder && e.decoder->track == t && e.decoder->info.seconds >= 0.0) state.duration = e.decoder->info.seconds;
  if (t->status.load(std::memory_order_acquire) == TrackStatus::Failed) {
    state.phase = TrackPhase::Failed;
    state.reason = t->message;
    return state;
  }
  // The mixer's counts are this track's once it holds it.
  const bool held = e.shared->item.load(std::memory_order_acquire) == t.get();
  if (held)
    state.position =
        static_cast<double>(e.shared->item_frames.load(std::memory_order_relaxed)) / static_cast<double>(e.sample_rate);
  const bool decoded =
      t->finished.load(std::memory_order_acquire) && t->status.load(std::memory_order_acquire) == TrackStatus::Ready;
  if (held && decoded && t->samples.size() == 0) {
    state.phase = TrackPhase::Ended;
    if (!state.duration) state.duration = state.position;
  } else if (e.track_paused || e.paused ||
             (e.output_state != OutputState::Running && e.output_state != OutputState::Offline)) {
    state.phase = TrackPhase::Paused;
  } else {
    state.phase = TrackPhase::Playing;
  }
  return state;
}

void audio_set_volume(AudioEngine& e, float gain, float ramp_seconds) {
  AudioCommand c;
  c.kind = static_cast<int32_t>(CommandKind::Volume);
  c.value = gain;
  c.ramp_seconds = ramp_seconds;
  audio_push_command(e, c);
}

AudioEngine& audio_engine(const Audio& audio) { return *audio.engine_; }

// The facade: each operation is the engine's own.
void Audio::play_file(const std::string& path) { audio_play_file(*engine_, path); }
TrackState Audio::track_state() const { return audio_track_state(*engine_); }
void Audio::set_source(const AudioSource& source) { audio_set_source(*engine_, new AudioSource(source)); }
void Audio::play() { audio_play(*engine_); }
void Audio::pause() { audio_pause(*engine_); }
void Audio::stop() { audio_stop(*engine_); }
void Audio::set_volume(float gain, float ramp_seconds) { audio_set_volume(*engine_, gain, ramp_seconds); }
bool Audio::push_message(std::span<const uint8_t> data) {
  return audio_push_message(*engine_, data.data(), data.size());
}
static_assert(AudioLevels{}.loudness_db == kLoudnessFloorDb, "silence reads the analysis's least loudness");
AudioLevels Audio::levels() const {
  const AudioAnalysis& a = engine_->analysis.record;
  return {a.bands, a.level, a.bass, a.mid, a.treble, a.onset, a.loudness, a.loudness_db};
}
std::span<const float> Audio::spectrum() const { return engine_->analysis.spectrum; }
std::span<const float> Audio::waveform() const { return engine_->analysis.unrolled; }
float Audio::sample_rate() const { return engine_->sample_rate; }
std::optional<std::string> Audio::output_text() const { return audio_output_text(*engine_); }

}  // namespace kestro
