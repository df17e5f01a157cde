// A track across its three threads: the decoder thread fills the ring from a
// file, an audio thread runs the mixer's callback, and the window thread
// steers the mixer and drains what it hands back. Built also under
// ThreadSanitizer (the tsan_tests program).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "runtime/src/audio/decoder/decoder.h"
#include "runtime/src/audio/decoder/test_audio.h"
#include "runtime/src/base/test_files.h"

namespace kestro {
namespace {

// Never 0, so that silence in the output can only be an underrun.
float left_sample(int64_t i) { return testing::pcm16(static_cast<int>(i % 30000) + 1); }
float right_sample(int64_t i) { return testing::pcm16(-static_cast<int>(i % 20000) - 7); }

TEST(TrackAcrossThreads, TwoMillionFramesPlayOnceAndInOrder) {
  constexpr int64_t kFrames = 2'000'000;
  testing::TempDir dir;
  ASSERT_TRUE(testing::write_audio_file(dir.file("count.wav"), testing::AudioFileKind::Wav16, 48000, 2, kFrames,
                                        [](int64_t i, int c) { return c == 0 ? left_sample(i) : right_sample(i); }));
  auto started = start_track_decoder(dir.file("count.wav"), 48000.0f);
  ASSERT_TRUE(started.ok()) << started.error();
  std::unique_ptr<TrackDecoder> decoder = std::move(started.value());

  AudioRings rings;
  AudioShared shared;
  Mixer m;
  m.rings = &rings;
  m.shared = &shared;
  mixer_reset(m, 48000.0f);
  m.fade = 1.0f;  // no fade-in: the output is the track's samples exactly
  AudioCommand set;
  set.kind = static_cast<int32_t>(CommandKind::SetTrack);
  set.payload = new TrackBox(decoder->track);
  ASSERT_TRUE(rings.commands.try_push(std::move(set)));
  AudioCommand play;
  play.kind = static_cast<int32_t>(CommandKind::Play);
  ASSERT_TRUE(rings.commands.try_push(std::move(play)));

  std::atomic<bool> done{false};
  int64_t heard = 0;
  uint64_t wrong = 0, gaps = 0;
  std::thread audio([&] {
    FloatModeScope modes;
    std::vector<float> out(2 * 1024);
    for (;;) {
      mixer_callback(m, out.data(), out.size(), 0);
      bool short_block = false;
      for (size_t i = 0; i < out.size(); i += 2) {
        if (out[i] == 0.0f && out[i + 1] == 0.0f) {
          short_block = true;
          continue;
        }
        if (out[i] != left_sample(heard) || out[i + 1] != right_sample(heard)) ++wrong;
        ++heard;
      }
      if (!m.playing) break;  // the track ran dry after its decoder finished
      if (short_block) {
        ++gaps;
        std::this_thread::yield();
      }
    }
    done.store(true, std::memory_order_release);
  });

  // The window thread: unchanged volume commands, the analysis ring drained,
  // released objects taken back.
  std::vector<float> analysis(4096);
  uint64_t analysed = 0;
  while (!done.load(std::memory_order_acquire)) {
    AudioCommand volume;
    volume.kind = static_cast<int32_t>(CommandKind::Volume);
    volume.value = 1.0f;
    rings.commands.try_push(std::move(volume));
    analysed += rings.analysis.pop_bulk(analysis.data(), analysis.size());
    while (std::optional<AudioObject> o = rings.returns.try_pop()) release_object(*o);
    std::this_thread::yield();
  }
  audio.join();
  analysed += rings.analysis.pop_bulk(analysis.data(), analysis.size());

  EXPECT_EQ(heard, kFrames);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(decoder->track->status.load(), TrackStatus::Ready);
  EXPECT_EQ(shared.underruns.load(), gaps);
  EXPECT_GT(analysed, 0u);
  AudioObject current{nullptr, m.track};
  release_object(current);
  while (std::optional<AudioCommand> c = rings.commands.try_pop()) release_payload(*c);
}

}  // namespace
}  // namespace kestro
