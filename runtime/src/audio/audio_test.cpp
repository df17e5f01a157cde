/*
 * Drives the audio engine through its entry points and checks what comes out: state, analysis,
 * stderr lines and the samples themselves. A test builds an engine, gives it a source, a track
 * file or a live input, then steps it with audio_frame, whose flag reports a user gesture. Window
 * tests run in real time against SDL's disk driver and read the recorded floats back once the
 * engine is gone; headless tests pull exact frame counts with audio_mix_offline, so their results
 * do not depend on the clock. The SDL and PulseAudio choices travel through environment variables,
 * which must be set before the engine is made.
 */
#include "runtime/src/audio/audio.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "runtime/src/alloc/alloc.h"
#include "runtime/src/audio/capture/capture.h"
#include "runtime/src/audio/decoder/decoder.h"
#include "runtime/src/audio/decoder/test_audio.h"
#include "runtime/src/base/test_files.h"

namespace kestro {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// A cosine on the left (loud from its first frame) and half of it on the
// right.
struct Sine {
  double hz = 1000.0;
  float amplitude = 0.5f;
  // Zero until the engine calls prepare. sine_at divides by it, so a Sine used as a plain model
  // needs its rate set by hand.
  float rate = 0.0f;
  // Counts the frames rendered so far and carries over between render calls, so the wave has no
  // seam where one callback ends and the next begins.
  uint64_t phase = 0;
  // Optional counter owned by the test; null means nobody is counting releases.
  int* destroyed = nullptr;
};

// Works from the absolute frame number in double precision, so a test can recompute any frame on
// its own and no error builds up. At 1000 Hz and 48000 frames a second the period is 48 frames:
// frame 0 gives the full amplitude, frame 24 its negative.
float sine_at(const Sine& s, uint64_t frame) {
  return s.amplitude *
         static_cast<float>(std::cos(2.0 * std::numbers::pi * s.hz * static_cast<double>(frame) / s.rate));
}

// The source borrows the caller's Sine through self and does not own it. The record itself is made
// on the heap, and its destroy callback only counts the release; it frees neither the Sine nor the
// record.
AudioSource* sine_source(Sine& s) {
  auto* src = new AudioSource;
  src->self = &s;
  src->prepare = [](void* self, float rate) { static_cast<Sine*>(self)->rate = rate; };
  src->render = [](void* self, float* l, float* r, uint32_t frames) {
    auto& s = *static_cast<Sine*>(self);
    for (uint32_t i = 0; i < frames; ++i, ++s.phase) {
      l[i] = sine_at(s, s.phase);
      // Half level on the right makes swapped or merged channels show up when the output is
      // compared.
      r[i] = 0.5f * l[i];
    }
  };
  src->destroy = [](void* self) {
    auto& s = *static_cast<Sine*>(self);
    if (s.destroyed) ++*s.destroyed;
  };
  return src;
}

// SDL's audio driver for one test, through the environment SDL reads when the
// engine starts its audio subsystem.
struct AudioDriver {
  // Must come before the engine in a test, which also means it is destroyed after it. An empty
  // file name leaves the disk driver's output path unset.
  explicit AudioDriver(const char* driver, const std::string& file = "") {
    // SDL's own log lines (the disk driver announces itself) stay out of the
    // engine's stderr.
    SDL_LogSetOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
    setenv("SDL_AUDIODRIVER", driver, 1);
    if (!file.empty()) setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  }
  // Removes the variables rather than restoring earlier values, so the next test starts without a
  // driver choice from this one.
  ~AudioDriver() {
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
  }
};

// Runs engine frames at about 60 Hz for `ms` milliseconds.
void frames_for(AudioEngine& e, int ms) {
  // Real time has to pass here because the device pulls sound on its own schedule; stepping frames
  // without sleeping would finish before any callback had run.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    // The engine is told a fixed 1/60 s however long the sleep really took, so a slow machine
    // gives fewer frames, not longer ones.
    audio_frame(e, false, 1.0f / 60.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
}

AudioSettings enabled_settings() {
  AudioSettings s;
  s.enabled = true;
  return s;
}

TEST(AudioEngine, DisabledAudioNeverOpensAnOutputAndStaysQuiet) {
  struct Case {
    const char* what;
    bool enabled;
    bool headless;
  };
  // Each case trips one condition alone: sound switched off in a window, and sound switched on in
  // a headless run. Either must be enough to keep the device closed.
  for (Case c : {Case{"disabled, as the sculpture declares", false, false}, Case{"headless", true, true}}) {
    SCOPED_TRACE(c.what);
    AudioSettings settings;
    settings.enabled = c.enabled;
    CaptureStderr();
    auto e = make_audio_engine(settings, c.headless);
    Sine sine;
    audio_set_source(*e, sine_source(sine));
    // Every frame carries a gesture and a source is set, so everything else needed to open an
    // output is present.
    for (int i = 0; i < 5; ++i) audio_frame(*e, true, 0.016f);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(e->output_state, OutputState::Pending);
    EXPECT_EQ(e->device, 0u);
    // SDL's subsystem state belongs to the whole process, so this also relies on earlier engines
    // having shut audio down again.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "the system's audio is left alone";
    EXPECT_EQ(e->sample_rate, 48000.0f);
    // With nothing heard, a bin reads minus infinity, as the decibel value of zero does, so
    // readers of the spectrum must cope with a value that is not finite.
    EXPECT_EQ(e->analysis.spectrum[10], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(e->analysis.record.peak, 0.2f);
  }
}

TEST(AudioEngine, SilentFramesAllocateNothing) {
  if (!alloc::counting()) GTEST_SKIP() << "allocation counting is not built in";
  auto e = make_audio_engine(AudioSettings{}, false);
  // One frame runs before the mark, so anything set up on first use is not counted against the
  // steady state.
  audio_frame(*e, true, 0.016f);
  const alloc::Mark before = alloc::mark();
  // A single gesture at the fourth frame checks that a gesture with nothing to play allocates
  // nothing either.
  for (int i = 0; i < 10; ++i) audio_frame(*e, i == 3, 0.016f);
  EXPECT_EQ(alloc::since(before).thread, 0u);
}

TEST(AudioEngine, SettingsAreClamped) {
  AudioSettings settings;
  // 100 is no power of two and comes out as 128, which gives 128 / 2 = 64 spectrum bins.
  settings.fft_size = 100;
  // NaN fails every ordered comparison, so a plain min and max clamp may let it through; it has to
  // end up as a usable number.
  settings.smoothing = std::nanf("");
  auto e = make_audio_engine(settings, true);
  EXPECT_EQ(e->settings.fft_size, 128u);
  EXPECT_EQ(e->settings.smoothing, 0.8f);
  EXPECT_EQ(e->analysis.spectrum.size(), 64u);
}

TEST(AudioEngine, AFullCommandQueueRefusesAndReleasesThePayload) {
  auto e = make_audio_engine(AudioSettings{}, true);
  // No frame or mix runs in between, so nothing drains the queue: exactly kCommandRingCapacity
  // pushes fit and the next one has to fail.
  for (size_t i = 0; i < kCommandRingCapacity; ++i) ASSERT_TRUE(audio_push_command(*e, AudioCommand{2, 0, 0, nullptr}));
  int destroyed = 0;
  Sine sine;
  sine.destroyed = &destroyed;
  CaptureStderr();
  AudioCommand c{static_cast<int32_t>(CommandKind::SetSource), 0.0f, 0.0f, sine_source(sine)};
  EXPECT_FALSE(audio_push_command(*e, c));
  EXPECT_EQ(GetCapturedStderr(), "[kestro] the audio command queue is full\n");
  // A refused command never reaches the mixer, so the push itself has to release the source it
  // carried, and do so once; otherwise the caller would have to know about the failure to avoid a
  // leak.
  EXPECT_EQ(destroyed, 1);
  // Long messages are refused; others queue.
  std::vector<uint8_t> bytes(65, 1);
  EXPECT_FALSE(audio_push_message(*e, bytes.data(), 65));
  // 64 bytes is the longest message accepted. It goes through although the command queue is still
  // full, so messages do not share that queue's space.
  EXPECT_TRUE(audio_push_message(*e, bytes.data(), 64));
}

TEST(AudioEngine, TrackHandlesReportFailuresAndAreDroppedWhenUnheld) {
  auto e = make_audio_engine(AudioSettings{}, true);
  auto failed = std::make_shared<Track>(16);
  failed->message = "bad header";
  failed->status = TrackStatus::Failed;
  auto held = std::make_shared<Track>(16);
  // Three fates in one list: a failed track, one the test still holds, and one whose only owner is
  // this vector. The failed track goes too once reported, although the test still holds a pointer
  // to it.
  e->tracks = {failed, held, std::make_shared<Track>(16)};
  CaptureStderr();
  audio_frame(*e, false, 0.016f);
  EXPECT_EQ(GetCapturedStderr(), "[kestro] the track didn't decode: bad header\n");
  // The text for the user leaves out the decoder's reason, which goes to stderr.
  EXPECT_EQ(e->status_text, "Couldn't play that track.");
  ASSERT_EQ(e->tracks.size(), 1u);
  EXPECT_EQ(e->tracks[0], held);
}

TEST(AudioEngine, NoUsableDeviceIsReportedAndTheProgramGoesOn) {
  // SDL knows no driver of this name, so opening audio fails the same way on every machine,
  // whatever sound hardware it has.
  AudioDriver driver("kestro-no-such-driver");
  CaptureStderr();
  auto e = make_audio_engine(enabled_settings(), false);
  Sine sine;
  audio_set_source(*e, sine_source(sine));
  audio_frame(*e, true, 0.016f);
  EXPECT_EQ(GetCapturedStderr(), "[kestro] no sound: no output device\n");
  EXPECT_EQ(e->output_state, OutputState::NoSound);
  // Later gestures, commands and frames carry on silently.
  CaptureStderr();
  audio_play(*e);
  // Each of these frames carries a gesture, which would open a pending output. NoSound is final,
  // so none of them tries again or prints the line a second time.
  for (int i = 0; i < 3; ++i) audio_frame(*e, true, 0.016f);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(e->output_state, OutputState::NoSound);
}

// A live input without a sound server to hear it from: a window's engine says
// so in one line and its analysis hears silence; a headless engine never
// connects (the headless run refuses the input before it starts).
TEST(AudioEngine, ALiveInputWithoutAServerIsReportedOnceAndHearsSilence) {
  testing::TempDir dir;
  // A socket path inside a fresh, empty directory: nothing listens there, so connecting fails at
  // once instead of running into the capture's five second deadline.
  const std::string server = "unix:" + dir.file("no-server");
  // The capture connects with a null server name, which makes libpulse read this variable.
  // Autospawn is switched off there, so no daemon is started to answer.
  setenv("PULSE_SERVER", server.c_str(), 1);
  struct Case {
    LiveInput input;
    bool headless;
    const char* said;
  };
  const Case cases[] = {
      {LiveInput::System, false,
       "[kestro] can't listen to the desktop's sound: the sound server: Connection refused\n"},
      {LiveInput::Mic, false, "[kestro] can't listen to the microphone: the sound server: Connection refused\n"},
      {LiveInput::System, true, ""},
  };
  // The expected line is built from live_input_description and the capture's own error:
  // on_context_state stores "the sound server: " plus libpulse's text, and start_live_capture
  // hands it back as the failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(live_input_name(c.input));
    AudioSettings settings;
    settings.live_input = c.input;
    CaptureStderr();
    auto e = make_audio_engine(settings, c.headless);
    // Three frames against one expected line show that a failed capture is not tried again on each
    // frame.
    for (int i = 0; i < 3; ++i) audio_frame(*e, true, 0.016f);
    EXPECT_EQ(GetCapturedStderr(), c.said);
    EXPECT_FALSE(audio_listening(*e));
    EXPECT_FALSE(audio_input_text(*e));
    EXPECT_EQ(e->output_state, OutputState::Pending) << "nothing is played back";
    EXPECT_EQ(e->facade.levels().level, 0.0f);
  }
  // Left in place, the dead address would reach whatever connects to PulseAudio later in this
  // process.
  unsetenv("PULSE_SERVER");
}

// A live input's ring that filled while no frame drained it (a hidden window)
// holds sound from long ago: the next frame drops it instead of hearing it,
// and hears what arrives after.
TEST(AudioEngine, ALiveInputsStaleSoundIsDroppedNotHeard) {
  auto e = make_audio_engine(AudioSettings{}, false);
  // Built directly, not through start_live_capture, so its client has no main loop. The test can
  // fill the ring itself without a server, and close_client returns at once on destruction.
  e->live = std::make_unique<LiveCapture>();
  e->live->input = LiveInput::System;
  SpscRing<float>& ring = e->live->samples;
  // Sized to the whole ring because being full is the sign of stale sound: on_read leaves out what
  // does not fit, so a full ring may already have lost what came next.
  std::vector<float> loud(ring.capacity());
  for (size_t i = 0; i < loud.size(); ++i)
    loud[i] = 0.8f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0));
  ASSERT_EQ(ring.push_bulk(loud.data(), loud.size()), ring.capacity());
  audio_frame(*e, false, 1.0f / 60.0f);
  EXPECT_EQ(ring.size(), 0u);
  EXPECT_EQ(e->facade.levels().loudness, 0.0f) << "the old sound is not heard";
  // Band 8 is where a 1 kHz tone shows up, so it would be the first to betray that the old samples
  // had been analysed.
  EXPECT_EQ(e->facade.levels().bands[8], 0.0f);
  // Fresh sound after it is heard at once.
  ASSERT_EQ(ring.push_bulk(loud.data(), 4800), 4800u);
  // 4800 samples are a tenth of a second at 48000 Hz and do not fill the ring, so this frame
  // analyses them instead of dropping them.
  audio_frame(*e, false, 1.0f / 60.0f);
  EXPECT_GT(e->facade.levels().loudness, 0.5f);
  e->live.reset();
}

// Floats written by SDL's disk driver.
std::vector<float> read_floats(const std::string& path) {
  const std::string bytes = testing::read_file(path);
  // Integer division drops a trailing partial float, and the copy below takes just the whole ones.
  // memcpy avoids reading the string's bytes through a float pointer.
  std::vector<float> v(bytes.size() / sizeof(float));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
  return v;
}

TEST(AudioEngine, PlaysThroughTheDefaultDeviceWithFadesInAndOut) {
  testing::TempDir dir;
  const std::string path = dir.file("out.raw");
  AudioDriver driver("disk", path);
  CaptureStderr();
  auto e = make_audio_engine(enabled_settings(), false);
  Sine sine;
  audio_set_source(*e, sine_source(sine));
  // No gesture yet: nothing opens.
  audio_frame(*e, false, 0.016f);
  EXPECT_EQ(e->output_state, OutputState::Pending);
  // The first gesture opens the device; the source set earlier has waited for it.
  audio_frame(*e, true, 0.016f);
  ASSERT_EQ(e->output_state, OutputState::Running);
  EXPECT_EQ(sine.rate, 48000.0f) << "prepared for the engine's rate";
  audio_play(*e);
  frames_for(*e, 250);
  // The analysis hears it: 1 kHz lies in band 8.
  EXPECT_TRUE(e->shared->playing.load()) << e->shared->frames_played.load();
  EXPECT_EQ(e->analysis.record.bands[8], 1.0f);
  EXPECT_GT(e->analysis.record.mid, 0.1f);
  EXPECT_GT(e->analysis.position_seconds, 0.05);
  audio_pause(*e);
  // The fade-out lasts 1200 frames, 25 ms, so 150 ms leaves time for it to finish and for the
  // mixer to stop before the stream closes.
  frames_for(*e, 150);
  EXPECT_FALSE(e->shared->playing.load());
  e.reset();  // closes the stream; the file is complete
  EXPECT_EQ(GetCapturedStderr(), "");

  // Stereo f32 at 48000 Hz, the disk driver's layout.
  const std::vector<float> out = read_floats(path);
  const size_t frames = out.size() / 2;
  // 300 ms is 14400 frames. About 400 ms were run, and the difference allows for a slow start or a
  // late callback.
  ASSERT_GT(frames, 48000u * 300 / 1000);
  // Looks for the first frame that is not zero. The source is a cosine, so even its first frame
  // under the fade is about 0.5 / 1200 = 0.0004, and the start is found exactly.
  size_t start = 0;
  while (start < frames && out[2 * start] == 0.0f && out[2 * start + 1] == 0.0f) ++start;
  ASSERT_LT(start, frames);
  // The disk driver asks for 1024 frames per callback, so a start inside a block would mean the
  // source began partway through one.
  EXPECT_EQ(start % 1024, 0u) << "sound starts with a callback";
  // The source's frame i is heard at start + i, with the fade v(i).
  Sine model;
  model.rate = 48000.0f;
  // A full fade is 1200 frames, 25 ms at 48000 Hz.
  const float step = 1.0f / 1200.0f;
  // The fade-out begins where the output first falls below the steady sine.
  size_t pause_at = start + 1200;
  while (pause_at < frames && std::fabs(out[2 * pause_at] - sine_at(model, pause_at - start)) < 1e-6f) ++pause_at;
  ASSERT_LT(pause_at, frames);
  EXPECT_EQ(pause_at % 1024, 0u) << "the pause lands with a callback";
  // At least 4800 frames must lie between start and pause, so that 3600 or more remain at full
  // level for the measurements below.
  ASSERT_GT(pause_at - start, 48000u * 100 / 1000);
  float fade = 0.0f;
  double steady_sum = 0.0;
  size_t steady_count = 0, crossings = 0;
  for (size_t i = start; i < frames; ++i) {
    const bool fading_out = i >= pause_at;
    // The step is applied before the multiplication, so the first frame is already heard at 1/1200
    // and the first frame of the fade-out at 1199/1200. The clamps absorb the rounding of 1200
    // float additions.
    fade = fading_out ? std::max(fade - step, 0.0f) : std::min(fade + step, 1.0f);
    const float expected = fade * sine_at(model, i - start);
    ASSERT_NEAR(out[2 * i], expected, 1e-6f) << "frame " << i - start;
    ASSERT_NEAR(out[2 * i + 1], 0.5f * expected, 1e-6f) << "frame " << i - start;
    // Only frames at full level count; the fades would pull the RMS down.
    if (i >= start + 1200 && i < pause_at) {
      steady_sum += static_cast<double>(out[2 * i]) * out[2 * i];
      ++steady_count;
      // Compares the left sample with the left sample one frame back, two floats earlier. The
      // region's first frame is left out because its predecessor still belongs to the fade-in.
      if (i > start + 1200 && (out[2 * i] >= 0.0f) != (out[2 * i - 2] >= 0.0f)) ++crossings;
    }
  }
  EXPECT_EQ(fade, 0.0f);
  // The fade is over 1200 frames after the pause, and from there the output must be exactly zero,
  // not merely quiet.
  for (size_t i = pause_at + 1200; i < frames; ++i) ASSERT_EQ(out[2 * i], 0.0f);
  // Level: RMS of a 0.5 sine. Frequency: two crossings per period at 1000 Hz.
  EXPECT_NEAR(std::sqrt(steady_sum / static_cast<double>(steady_count)), 0.5 / std::sqrt(2.0), 1e-3);
  const double seconds = static_cast<double>(steady_count) / 48000.0;
  // For example, 9600 steady frames last 0.2 s and hold about 400 crossings: 400 / 2 / 0.2 = 1000
  // Hz. The tolerance covers a period cut off at either end.
  EXPECT_NEAR(static_cast<double>(crossings) / 2.0 / seconds, 1000.0, 10.0);
  // The first 25 ms rise linearly.
  EXPECT_NEAR(out[2 * start], 0.5f / 1200.0f, 1e-7f);
  // Frame 12 is the thirteenth one faded, hence 13/1200 rather than 12/1200.
  EXPECT_NEAR(out[2 * (start + 12)], 13.0f / 1200.0f * sine_at(model, 12), 1e-6f);
}

TEST(AudioEngine, OutputFollowsTheWindowAndAStreamErrorSilencesItForGood) {
  testing::TempDir dir;
  AudioDriver driver("disk", dir.file("out.raw"));
  auto e = make_audio_engine(enabled_settings(), false);
  audio_set_paused(*e, true);  // hidden before the start: the stream starts paused
  // The gesture is remembered although no device opens for it, which is why setting the source
  // below can start the output without another one.
  audio_frame(*e, true, 0.016f);
  EXPECT_EQ(e->output_state, OutputState::Pending) << "nothing to play yet";
  Sine sine;
  audio_set_source(*e, sine_source(sine));  // after the gesture: starts now
  ASSERT_EQ(e->output_state, OutputState::Running);
  // A hidden window's device opens paused, so no sound escapes before the window is shown.
  EXPECT_EQ(SDL_GetAudioDeviceStatus(e->device), SDL_AUDIO_PAUSED);
  audio_set_paused(*e, false);
  EXPECT_EQ(SDL_GetAudioDeviceStatus(e->device), SDL_AUDIO_PLAYING);
  audio_set_paused(*e, true);
  EXPECT_EQ(SDL_GetAudioDeviceStatus(e->device), SDL_AUDIO_PAUSED);
  audio_set_paused(*e, false);

  CaptureStderr();
  // Reporting prints the line and marks the shared flag. Closing the device is left to the next
  // audio_frame, which is why the state is checked only after one has run.
  report_stream_error(*e->error_flag, "the device went away");
  EXPECT_EQ(GetCapturedStderr(), "[kestro] audio output: the device went away\n");
  audio_frame(*e, false, 0.016f);
  EXPECT_EQ(e->output_state, OutputState::NoSound);
  EXPECT_EQ(e->device, 0u);
  CaptureStderr();
  audio_play(*e);
  for (int i = 0; i < 3; ++i) audio_frame(*e, true, 0.016f);
  // Pausing must also be harmless once the device is gone and its id is 0.
  audio_set_paused(*e, true);
  EXPECT_EQ(e->output_state, OutputState::NoSound);
  EXPECT_EQ(GetCapturedStderr(), "");
}

// A settings' track: the engine's own file, played from the start.
AudioSettings track_settings(const std::string& path, bool enabled) {
  AudioSettings s;
  s.enabled = enabled;
  s.track_path = path;
  // Lets the track play without a gesture, so the output can open while the engine is being made.
  s.start_at_once = true;
  return s;
}

// Clicks every half second over a quiet hum: onsets the analysis can find.
float beat_sample(int64_t i, int) {
  // 24000 frames are half a second. The click takes the first 2400, fading by a factor of e every
  // 400 frames, so at its cut it is down to e^-6, about 0.0025 of its start, and the cut makes no
  // second onset.
  const int64_t in_beat = i % 24000;
  const float click = in_beat < 2400 ? 0.8f * std::exp(-static_cast<float>(in_beat) / 400.0f) *
                                           testing::sine(in_beat, 90.0, 48000.0, 1.0)
                                     : 0.0f;
  return click + testing::sine(i, 440.0, 48000.0, 0.02);
}

// Compared with exact float equality on purpose: two offline runs must agree to the last bit, not
// just closely.
struct Heard {
  float level, bass, onset;
  bool operator==(const Heard&) const = default;
};

// An offline run's analysis, frame by frame at 60 fps.
std::vector<Heard> listen_offline(const std::string& path, int frames) {
  auto e = make_audio_engine(track_settings(path, true), true);
  audio_start_offline(*e);
  std::vector<Heard> heard;
  for (int i = 0; i < frames; ++i) {
    // 48000 / 60 = 800 frames of sound for each picture frame. The first frame mixes none and
    // passes no time, so frame i sees exactly i * 800 frames.
    audio_mix_offline(*e, i == 0 ? 0 : 800);
    audio_frame(*e, false, i == 0 ? 0.0f : 1.0f / 60.0f);
    const AudioAnalysis& a = e->analysis.record;
    heard.push_back({a.level, a.bass, a.onset});
  }
  // No underruns means the mix did not overtake the decoder, which the repeatable result depends
  // on: a gap would depend on thread timing.
  EXPECT_EQ(audio_underruns(*e), 0u);
  EXPECT_EQ(e->output_state, OutputState::Offline);
  EXPECT_EQ(e->device, 0u);
  return heard;
}

TEST(AudioEngine, AnOfflineRunHearsTheTrackTheSameEveryTime) {
  testing::TempDir dir;
  ASSERT_TRUE(
      testing::write_audio_file(dir.file("beat.wav"), testing::AudioFileKind::Wav16, 48000, 2, 3 * 48000, beat_sample));
  ASSERT_TRUE(testing::write_audio_file(dir.file("silence.wav"), testing::AudioFileKind::Wav16, 48000, 2, 48000,
                                        [](int64_t, int) { return 0.0f; }));
  CaptureStderr();
  // 149 mixes of 800 frames reach 2.48 s, so clicks at 0, 0.5, 1, 1.5 and 2 s fall inside. Asking
  // for four onsets leaves room for one to be missed.
  const std::vector<Heard> first = listen_offline(dir.file("beat.wav"), 150);
  EXPECT_EQ(listen_offline(dir.file("beat.wav"), 150), first);
  int onsets = 0;
  float loudest = 0.0f;
  for (const Heard& h : first) {
    // An onset reads exactly 1 on the frame that finds it and less afterwards, so counting ones
    // counts onsets, not the frames they take to die away.
    onsets += h.onset == 1.0f;
    loudest = std::max(loudest, h.level);
  }
  EXPECT_GE(onsets, 4) << "a click every half second";
  EXPECT_GT(loudest, 0.3f);
  // Silence, played, is heard as nothing at all.
  for (const Heard& h : listen_offline(dir.file("silence.wav"), 90)) EXPECT_EQ(h, (Heard{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(AudioEngine, ATrackThatDoesNotOpenIsReportedOnceAndNothingStarts) {
  testing::TempDir dir;
  AudioDriver driver("disk", dir.file("out.raw"));
  for (bool headless : {false, true}) {
    SCOPED_TRACE(headless ? "headless" : "window");
    CaptureStderr();
    auto e = make_audio_engine(track_settings(dir.file("missing.flac"), true), headless);
    if (headless) audio_start_offline(*e);
    for (int i = 0; i < 3; ++i) {
      audio_mix_offline(*e, 800);
      // The gesture would open a device if there were something to play; a track that failed to
      // open does not count.
      audio_frame(*e, true, 0.016f);
    }
    EXPECT_EQ(GetCapturedStderr(),
              "[kestro] the track didn't decode: " + dir.file("missing.flac") + ": No such file or directory\n");
    EXPECT_EQ(e->device, 0u) << "no device for nothing to play";
    EXPECT_EQ(e->status_text, "Couldn't play that track.");
    EXPECT_FALSE(e->shared->playing.load());
  }
}

TEST(AudioEngine, ATrackAskedForAtTheStartPlaysThroughTheDeviceAtOnce) {
  testing::TempDir dir;
  const std::string out_path = dir.file("out.raw");
  AudioDriver driver("disk", out_path);
  ASSERT_TRUE(
      testing::write_audio_file(dir.file("tone.wav"), testing::AudioFileKind::Wav16, 48000, 2, 12000,
                                [](int64_t i, int c) { return testing::sine(i, 1000.0, 48000.0, 0.5 - 0.25 * c); }));
  CaptureStderr();
  auto e = make_audio_engine(track_settings(dir.file("tone.wav"), true), false);
  ASSERT_EQ(e->output_state, OutputState::Running) << "before any frame or gesture";
  const std::optional<std::string> text = audio_output_text(*e);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("disk \"", 0), 0u) << *text;
  // The latency is the buffer's length: 1024 / 48000 s = 21.3 ms.
  EXPECT_NE(text->find(", 48000 Hz, 2 channels, f32le, buffer 1024 frames, latency 21.3 ms"), std::string::npos)
      << *text;
  // Until the quarter second has played and the mixer stopped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // All three conditions are needed. The decoder can finish before its last samples are heard, and
  // playing is also false before the first callback, so a nonzero frame count shows that the
  // device really ran. The deadline keeps a stuck device from hanging the test.
  while ((!e->decoder->track->finished.load() || e->shared->playing.load() || e->shared->frames_played.load() == 0) &&
         std::chrono::steady_clock::now() < deadline) {
    audio_frame(*e, false, 1.0f / 60.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  EXPECT_GT(e->shared->frames_played.load(), 10000u);
  // Closing the engine ends the recording, so it must come before the file is read back.
  e.reset();
  EXPECT_EQ(GetCapturedStderr(), "");
  const std::vector<float> out = read_floats(out_path);
  // The tone's frame 0 is a zero: the first sound heard is its frame 1.
  size_t start = 0;
  while (start < out.size() / 2 && out[2 * start] == 0.0f) ++start;
  // Checks that the whole tone fits in the recording before the loops below index into it.
  ASSERT_LT(start + 12000, out.size() / 2);
  --start;
  // After the 25 ms fade-in the file's samples come out as they are.
  const std::vector<float> file = testing::read_audio_file(dir.file("tone.wav"));
  ASSERT_EQ(file.size(), 2u * 12000u);
  // Past the fade the gain is exactly 1, so the samples must match bit for bit; any resampling or
  // extra scaling on the way would show here.
  for (size_t i = 1200; i < 12000; ++i) {
    ASSERT_EQ(out[2 * (start + i)], file[2 * i]) << i;
    ASSERT_EQ(out[2 * (start + i) + 1], file[2 * i + 1]) << i;
  }
  for (size_t i = start + 12000; i < out.size() / 2; ++i) ASSERT_EQ(out[2 * i], 0.0f) << "played once";
}

// In a window a file started before the first gesture waits for it, and one
// started while the output runs plays at once; both play to their end.
TEST(AudioEngine, AFileStartedInAWindowPlaysThroughTheDevice) {
  testing::TempDir dir;
  AudioDriver driver("disk", dir.file("out.raw"));
  ASSERT_TRUE(testing::write_audio_file(dir.file("tone.wav"), testing::AudioFileKind::Wav16, 48000, 2, 4800,
                                        [](int64_t i, int) { return testing::sine(i, 1000.0, 48000.0, 0.5); }));
  CaptureStderr();
  auto e = make_audio_engine(enabled_settings(), false);
  audio_play_file(*e, dir.file("tone.wav"));
  // The file is given time to load, which shows that being ready is not enough to start it without
  // a gesture.
  frames_for(*e, 50);
  EXPECT_EQ(e->output_state, OutputState::Pending);
  EXPECT_EQ(audio_track_state(*e).phase, TrackPhase::Paused) << "until the first gesture";
  audio_frame(*e, true, 1.0f / 60.0f);
  ASSERT_EQ(e->output_state, OutputState::Running);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "started by the gesture" : "started while running");
    // The state must already describe the new track when this returns. If it still said Ended from
    // the first round, the loop below would stop at once.
    if (round == 1) audio_play_file(*e, dir.file("tone.wav"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (audio_track_state(*e).phase != TrackPhase::Ended && std::chrono::steady_clock::now() < deadline) {
      audio_frame(*e, false, 1.0f / 60.0f);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const TrackState s = audio_track_state(*e);
    EXPECT_EQ(s.phase, TrackPhase::Ended);
    // 4800 frames / 48000 Hz = 0.1 s, and the position must arrive at the same value, so the end
    // is neither cut short nor overrun.
    EXPECT_EQ(s.duration, 0.1);
    EXPECT_DOUBLE_EQ(s.position, 0.1);
  }
  e.reset();
  EXPECT_EQ(GetCapturedStderr(), "");
}

// A file started at run time plays in place of the current track, and the
// state follows it: playing, paused, ended with its duration and the position
// the mix reached, failed with the reason.
TEST(AudioEngine, AFileStartedAtRunTimeReplacesTheTrackAndReportsItsState) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::write_audio_file(dir.file("long.wav"), testing::AudioFileKind::Wav16, 48000, 2, 2 * 48000,
                                        [](int64_t i, int) { return testing::sine(i, 220.0, 48000.0, 0.3); }));
  ASSERT_TRUE(testing::write_audio_file(dir.file("short.wav"), testing::AudioFileKind::Wav16, 48000, 1, 12000,
                                        [](int64_t i, int) { return testing::sine(i, 440.0, 48000.0, 0.3); }));
  // It begins like a WAV file but has no valid content behind that, so it fails in decoding, while
  // the missing file fails in opening.
  const std::string noise = "RIFF, but not audio at all";
  dir.write("noise.wav", std::vector<uint8_t>(noise.begin(), noise.end()));
  CaptureStderr();
  auto e = make_audio_engine(enabled_settings(), true);
  EXPECT_EQ(audio_track_state(*e).phase, TrackPhase::None);
  audio_play_file(*e, dir.file("long.wav"));
  EXPECT_EQ(audio_track_state(*e).phase, TrackPhase::Paused) << "until the offline output starts";
  audio_start_offline(*e);
  audio_mix_offline(*e, 4800);
  TrackState s = audio_track_state(*e);
  EXPECT_EQ(s.phase, TrackPhase::Playing);
  EXPECT_EQ(s.duration, 2.0);
  // 4800 mixed frames / 48000 Hz = 0.1 s: the position follows what was mixed, not how far the
  // decoder has read ahead.
  EXPECT_DOUBLE_EQ(s.position, 0.1);
  audio_pause(*e);
  // Pause and play show in the state at once, with no mix or frame in between.
  EXPECT_EQ(audio_track_state(*e).phase, TrackPhase::Paused);
  audio_play(*e);
  EXPECT_EQ(audio_track_state(*e).phase, TrackPhase::Playing);

  // A quarter of a second in mono replaces it and plays to its end.
  audio_play_file(*e, dir.file("short.wav"));
  s = audio_track_state(*e);
  EXPECT_EQ(s.phase, TrackPhase::Playing);
  EXPECT_EQ(s.duration, 0.25);
  EXPECT_EQ(s.position, 0.0) << "none of it mixed yet";
  const uint64_t before = e->shared->frames_rendered.load();
  // The result counts the frames really mixed, and the last argument lets the mixer stop once the
  // track ends. frames_rendered still advances by the full 48000 asked for, idle time included, as
  // checked below.
  EXPECT_LE(audio_mix_offline(*e, 48000, {}, true), 13u * kBlockFrames) << "the short one alone, then idle";
  audio_frame(*e, false, 0.016f);
  s = audio_track_state(*e);
  EXPECT_EQ(s.phase, TrackPhase::Ended);
  EXPECT_EQ(s.duration, 0.25);
  EXPECT_DOUBLE_EQ(s.position, 0.25);
  EXPECT_EQ(e->shared->frames_rendered.load() - before, 48000u);

  // Files that do not play say why; nothing plays in their place.
  for (const std::string name : {"noise.wav", "missing.wav"}) {
    SCOPED_TRACE(name);
    audio_play_file(*e, dir.file(name));
    s = audio_track_state(*e);
    EXPECT_EQ(s.phase, TrackPhase::Failed);
    EXPECT_EQ(s.reason.rfind(dir.file(name) + ": ", 0), 0u) << s.reason;
    // The path and its ": " take size() + 2 characters, so anything longer proves that a reason
    // follows.
    EXPECT_GT(s.reason.size(), dir.file(name).size() + 2);
    EXPECT_EQ(audio_mix_offline(*e, 4800, {}, true), 0u);
    audio_frame(*e, false, 0.016f);
    EXPECT_EQ(audio_track_state(*e).reason, s.reason) << "the state keeps the reason after the report";
  }
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(err.rfind("[kestro] the track didn't decode: " + dir.file("noise.wav") + ": ", 0), 0u) << err;
  EXPECT_NE(
      err.find("\n[kestro] the track didn't decode: " + dir.file("missing.wav") + ": No such file or directory\n"),
      std::string::npos)
      << err;
  // One line for each file that failed. The long track was cut off while it could still be
  // decoding, and that must not be reported as an error.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << "the replaced decoder's stop is no failure";
}

// The app's facade is the engine: its source and messages reach the mixer,
// its reads are this frame's analysis and track state, and the source it gave
// is released once.
TEST(AudioEngine, TheAppsFacadeDrivesTheEngine) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::write_audio_file(dir.file("short.wav"), testing::AudioFileKind::Wav16, 48000, 1, 12000,
                                        [](int64_t i, int) { return testing::sine(i, 440.0, 48000.0, 0.3); }));
  auto e = make_audio_engine(enabled_settings(), true);
  // The facade lives inside the engine, so this reference is good only as long as the engine is.
  Audio& audio = e->facade;
  EXPECT_EQ(&audio_engine(audio), e.get());
  EXPECT_EQ(audio.sample_rate(), 48000.0f);
  EXPECT_FALSE(audio.output_text());

  // A source given as a record; a message picks its loudness.
  struct Voice {
    Sine sine;
    int destroyed = 0;
    std::vector<uint8_t> heard;
  } voice;
  voice.sine.hz = 440.0;
  AudioSource source;
  source.self = &voice;
  source.prepare = [](void* self, float rate) { static_cast<Voice*>(self)->sine.rate = rate; };
  source.render = [](void* self, float* l, float* r, uint32_t frames) {
    auto& v = *static_cast<Voice*>(self);
    for (uint32_t i = 0; i < frames; ++i, ++v.sine.phase) l[i] = r[i] = sine_at(v.sine, v.sine.phase);
  };
  source.message = [](void* self, const uint8_t* data, size_t size) {
    auto& v = *static_cast<Voice*>(self);
    // Copied into the test's own vector, so the later check does not depend on how long the engine
    // keeps its buffer.
    v.heard.assign(data, data + size);
  };
  source.destroy = [](void* self) { ++static_cast<Voice*>(self)->destroyed; };
  audio.set_source(source);
  audio.play();
  audio_start_offline(*e);
  EXPECT_EQ(voice.sine.rate, 48000.0f) << "prepared at the start";
  const uint8_t message[] = {1, 2, 3};
  EXPECT_TRUE(audio.push_message(message));
  EXPECT_FALSE(audio.push_message(std::vector<uint8_t>(kMaxMessageBytes + 1)));
  // 30 rounds of 800 frames make half a second, enough to fill the analysis window many times
  // over.
  for (int i = 0; i < 30; ++i) {
    audio_mix_offline(*e, 800);
    audio_frame(*e, false, 1.0f / 60.0f);
  }
  EXPECT_EQ(voice.heard, (std::vector<uint8_t>{1, 2, 3}));
  const AudioLevels levels = audio.levels();
  const AudioAnalysis& a = e->analysis.record;
  EXPECT_GT(levels.level, 0.1f);
  EXPECT_EQ(levels.bands, a.bands);
  EXPECT_EQ((std::array{levels.level, levels.bass, levels.mid, levels.treble, levels.onset, levels.loudness,
                        levels.loudness_db}),
            (std::array{a.level, a.bass, a.mid, a.treble, a.onset, a.loudness, a.loudness_db}));
  EXPECT_GT(levels.loudness, 0.0f);
  ASSERT_EQ(audio.spectrum().size(), 1024u);
  // The same address as the engine's buffer: the spectrum is a view, not a copy, so a caller who
  // needs a frame's values later must copy them. The waveform below works the same way.
  EXPECT_EQ(audio.spectrum().data(), e->analysis.spectrum.data());
  EXPECT_GT(*std::max_element(audio.spectrum().begin(), audio.spectrum().end()), -60.0f);
  ASSERT_EQ(audio.waveform().size(), 2048u);
  EXPECT_EQ(audio.waveform().data(), e->analysis.unrolled.data());
  EXPECT_EQ(audio.track_state().phase, TrackPhase::None) << "a source is no track";

  // A file replaces the source, which is released once; pause and stop reach it.
  audio.play_file(dir.file("short.wav"));
  // 2400 frames are 0.05 s of a 0.25 s file: long enough for the mixer to take up the track and
  // hand back the old source, short enough that it is still playing below.
  audio_mix_offline(*e, 2400);
  audio_frame(*e, false, 1.0f / 60.0f);
  EXPECT_EQ(voice.destroyed, 1);
  TrackState s = audio.track_state();
  EXPECT_EQ(s.phase, TrackPhase::Playing);
  EXPECT_EQ(s.duration, 0.25);
  audio.pause();
  EXPECT_EQ(audio.track_state().phase, TrackPhase::Paused);
  audio.set_volume(0.5f, 0.1f);
  audio.stop();
  // Stopping drops the track, so the state returns to None, where pausing kept it as Paused.
  EXPECT_EQ(audio.track_state().phase, TrackPhase::None);
}

}  // namespace
}  // namespace kestro
