#include "runtime/src/headless/offline_audio.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kestro
