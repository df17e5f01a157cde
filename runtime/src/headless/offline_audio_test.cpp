#include "runtime/src/headless/offline_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "runtime/src/audio/decoder/test_audio.h"
#include "runtime/src/base/test_files.h"

namespace kestro {
namespace {

TEST(OfflineAudio, TheMixFollowsTheFrameClock) {
  struct Case {
    uint64_t i;
    double fps;
    uint64_t frames;
  };
  const double nan = std::nan("");
  for (const Case& c : {Case{0, 60.0, 0}, Case{1, 60.0, 800}, Case{119, 60.0, 95200}, Case{1, 7.0, 6857},
                        Case{3, 7.0, 20571}, Case{2, 30.0, 3200}, Case{1, 64000.0, 1}, Case{1, 144000.0, 0},
                        Case{5, 0.0, 0}, Case{5, -60.0, 0}, Case{5, nan, 0}, Case{5, INFINITY, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.i << " at " << c.fps);
    EXPECT_EQ(offline_frames_due(c.i, c.fps, 48000.0), c.frames);
  }
}

TEST(OfflineAudio, WithoutAppAudioNothingStarts) {
  auto e = make_audio_engine(AudioSettings{}, true);
  OfflineAudio o = start_offline_audio(*e, false, 60.0);
  EXPECT_FALSE(o.active);
  offline_audio_frame(o, *e, 10);
  EXPECT_EQ(e->output_state, OutputState::Pending);
  EXPECT_EQ(e->shared->frames_rendered.load(), 0u);
}

TEST(OfflineAudio, EveryFrameMixesItsShareAndNoMore) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::write_audio_file(dir.file("a.wav"), testing::AudioFileKind::Wav16, 48000, 2, 5 * 48000,
                                        [](int64_t i, int) { return testing::sine(i, 220.0, 48000.0, 0.3); }));
  AudioSettings settings;
  settings.enabled = true;
  settings.track_path = dir.file("a.wav");
  auto e = make_audio_engine(settings, true);
  OfflineAudio o = start_offline_audio(*e, true, 7.0);
  ASSERT_TRUE(o.active);
  for (uint64_t i = 0; i < 20; ++i) {
    offline_audio_frame(o, *e, i);
    EXPECT_EQ(e->shared->frames_rendered.load(), offline_frames_due(i, 7.0, 48000.0)) << i;
  }
  // All of it was the track's, none of it silence for want of data.
  EXPECT_EQ(e->shared->frames_played.load(), offline_frames_due(19, 7.0, 48000.0));
  EXPECT_EQ(audio_underruns(*e), 0u);
}

// At one frame in 100 s, a track of half a second is mixed once and the rest
// is skipped: the sink gets the track and a block of its end, not the
// seconds between the frames; should sound start again, the silence missed
// comes first, so the sink stays in time with the frames.
TEST(OfflineAudio, NothingIsMixedWhileNothingPlays) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::write_audio_file(dir.file("a.wav"), testing::AudioFileKind::Wav16, 48000, 2, 24000,
                                        [](int64_t i, int) { return testing::sine(i, 220.0, 48000.0, 0.3); }));
  AudioSettings settings;
  settings.enabled = true;
  settings.track_path = dir.file("a.wav");
  auto e = make_audio_engine(settings, true);
  OfflineAudio o = start_offline_audio(*e, true, 0.01);
  ASSERT_TRUE(o.active);
  uint64_t taken = 0;
  o.sink = MixSink{&taken, [](void* self, const float*, size_t samples) { *static_cast<uint64_t*>(self) += samples; }};
  for (uint64_t i = 0; i < 5; ++i) offline_audio_frame(o, *e, i);
  EXPECT_EQ(e->shared->frames_rendered.load(), offline_frames_due(4, 0.01, 48000.0));
  EXPECT_GE(taken / 2, 24000u);
  EXPECT_LE(taken / 2, 24000u + 2 * kBlockFrames);

  auto tone = std::make_shared<Track>(2 * 4800);
  std::vector<float> samples(2 * 4800, 0.25f);
  tone->samples.push_bulk(samples.data(), samples.size());
  tone->status.store(TrackStatus::Ready);
  tone->finished.store(true);
  audio_set_track(*e, tone);
  audio_play(*e);
  offline_audio_frame(o, *e, 5);
  EXPECT_GE(taken / 2, offline_frames_due(4, 0.01, 48000.0) + 4800);
  EXPECT_LE(taken / 2, offline_frames_due(4, 0.01, 48000.0) + 4800 + kBlockFrames);
}

// A source of the app's own: a 440 Hz sine at the rate it was prepared for.
struct Tone {
  float rate = 0.0f;
  uint64_t phase = 0;
};

AudioSource* tone_source(Tone& t) {
  auto* src = new AudioSource;
  src->self = &t;
  src->prepare = [](void* self, float rate) { static_cast<Tone*>(self)->rate = rate; };
  src->render = [](void* self, float* l, float* r, uint32_t frames) {
    auto& t = *static_cast<Tone*>(self);
    for (uint32_t i = 0; i < frames; ++i, ++t.phase) {
      l[i] =
          0.4f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 440.0 * static_cast<double>(t.phase) / t.rate));
      r[i] = -l[i];
    }
  };
  return src;
}

// An app's own source, set while the app is built (before the mix starts) or
// during a frame, is mixed on the frame clock into what a recording gets: the
// same samples on every run, and sound, not silence.
TEST(OfflineAudio, AnAppsOwnSourceIsMixedTheSameOnEveryRun) {
  for (bool before_start : {true, false}) {
    SCOPED_TRACE(before_start ? "set before the start" : "set during a frame");
    std::vector<std::vector<float>> runs;
    for (int run = 0; run < 2; ++run) {
      AudioSettings settings;
      settings.enabled = true;
      auto e = make_audio_engine(settings, true);
      Tone tone;
      if (before_start) {
        audio_set_source(*e, tone_source(tone));
        audio_play(*e);
      }
      OfflineAudio o = start_offline_audio(*e, true, 30.0);
      ASSERT_TRUE(o.active);
      std::vector<float> heard;
      o.sink = MixSink{&heard, [](void* self, const float* stereo, size_t samples) {
                         auto& h = *static_cast<std::vector<float>*>(self);
                         h.insert(h.end(), stereo, stereo + samples);
                       }};
      for (uint64_t i = 0; i < 6; ++i) {
        if (!before_start && i == 1) {
          audio_set_source(*e, tone_source(tone));
          audio_play(*e);
        }
        offline_audio_frame(o, *e, i);
      }
      EXPECT_EQ(tone.rate, 48000.0f) << "prepared at the offline rate";
      EXPECT_EQ(heard.size(), 2 * offline_frames_due(5, 30.0, 48000.0)) << "the sink stays in time with the frames";
      float loudest = 0.0f;
      for (float v : heard) loudest = std::max(loudest, std::fabs(v));
      EXPECT_GT(loudest, 0.35f);
      EXPECT_GT(e->shared->frames_played.load(), 0u);
      runs.push_back(std::move(heard));
    }
    EXPECT_EQ(runs[0], runs[1]);
  }
}

}  // namespace
}  // namespace kestro
