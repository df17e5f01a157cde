// The track decoder: formats, stereo and rate conversion, streaming within the
// ring, bad files, and the audio thread's allocations while a track plays.
#include "runtime/src/audio/decoder/decoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "runtime/src/alloc/alloc.h"
#include "runtime/src/audio/decoder/test_audio.h"
#include "runtime/src/base/test_files.h"

namespace kestro {
namespace {

using testing::AudioFileKind;
using testing::TempDir;

// Returns null after recording a failure, and since EXPECT does not end the test, each caller
// checks the pointer with ASSERT_TRUE before using it. The conditional in the message keeps
// error() from being called on a result that holds a value.
std::unique_ptr<TrackDecoder> start(const std::string& path, float rate = 48000.0f) {
  auto d = start_track_decoder(path, rate);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error());
  return d.ok() ? std::move(d.value()) : nullptr;
}

// A pattern every 16-bit format keeps exactly: left counts up, right down.
std::vector<float> pattern(size_t frames) {
  // The two sides repeat after different lengths, 20000 and 15000 frames, so swapped channels or a
  // lost or repeated chunk show up in a comparison. Frame 0 holds -10000 and 10000 (over 32768);
  // at frame 15000 the left has reached 5000 while the right starts again at 10000. All values
  // stay well within 16 bits.
  std::vector<float> s(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    s[2 * i] = testing::pcm16(static_cast<int>(i % 20000) - 10000);
    s[2 * i + 1] = testing::pcm16(10000 - static_cast<int>(i % 15000));
  }
  return s;
}

TEST(TrackDecoder, LosslessFilesArriveSampleForSample) {
  TempDir dir;
  const std::vector<float> samples = pattern(100'000);  // 25 chunks and a part, two rings' worth
  for (auto [kind, name] : {std::pair{AudioFileKind::Wav16, "a.wav"}, std::pair{AudioFileKind::Flac16, "a.flac"},
                            std::pair{AudioFileKind::WavFloat, "f.wav"}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(testing::write_audio_file(dir.file(name), kind, 48000, 2, samples));
    auto d = start(dir.file(name));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->info.channels, 2);
    EXPECT_EQ(d->info.frames, 100'000);
    // File and ring have the same rate, so exact equality of the floats is demanded here, not a
    // tolerance.
    EXPECT_EQ(testing::drain_track(*d->track), samples);
    // drain_track returns only after it has seen `finished`, which the decoder sets after the
    // status, so this load cannot catch a track still decoding.
    EXPECT_EQ(d->track->status.load(), TrackStatus::Ready);
  }
}

TEST(TrackDecoder, MonoPlaysOnBothSidesAndWiderFilesPlayTheirFrontPair) {
  TempDir dir;
  ASSERT_TRUE(testing::write_audio_file(dir.file("mono.wav"), AudioFileKind::Wav16, 48000, 1,
                                        std::vector<float>{0.25f, -0.5f, 0.125f}));
  auto mono = start(dir.file("mono.wav"));
  ASSERT_TRUE(mono);
  // Each mono sample must come out twice in a row, left then right. The inputs are multiples of
  // 1/8, which 16 bits hold exactly.
  EXPECT_EQ(testing::drain_track(*mono->track), (std::vector<float>{0.25f, 0.25f, -0.5f, -0.5f, 0.125f, 0.125f}));
  ASSERT_TRUE(testing::write_audio_file(dir.file("four.wav"), AudioFileKind::Wav16, 48000, 4,
                                        std::vector<float>{0.25f, -0.5f, 0.75f, 0.5f, 0.125f, 0.0f, -0.25f, 0.5f}));
  auto four = start(dir.file("four.wav"));
  ASSERT_TRUE(four);
  // Of each four-channel frame the first two values survive: 0.75 and 0.5 are dropped from the
  // first frame, -0.25 and 0.5 from the second.
  EXPECT_EQ(testing::drain_track(*four->track), (std::vector<float>{0.25f, -0.5f, 0.125f, 0.0f}));
}

TEST(TrackDecoder, SamplesThatAreNotNumbersOrTooLoudAreMadeSafe) {
  TempDir dir;
  const float nan = std::nanf(""), inf = INFINITY;
  // A float file is needed, because the 16-bit kinds are clamped on writing and could not carry
  // these values.
  ASSERT_TRUE(testing::write_audio_file(dir.file("f.wav"), AudioFileKind::WavFloat, 48000, 2,
                                        std::vector<float>{nan, inf, -inf, 3.0f, -0.5f, 0.5f}));
  auto d = start(dir.file("f.wav"));
  ASSERT_TRUE(d);
  // Infinities of either sign become silence just as NaN does, while a finite value out of range
  // is limited: 3.0 becomes 1.0.
  EXPECT_EQ(testing::drain_track(*d->track), (std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f, -0.5f, 0.5f}));
}

// Level and frequency of a stereo block: RMS of the left channel and the
// frequency from its upward zero crossings.
struct Tone {
  double rms = 0.0;
  double hz = 0.0;
};
// Measures frames `from` up to but not including `to`; the range must not be empty, since its
// length divides the sum, and must lie inside the block.
Tone measure(const std::vector<float>& stereo, size_t from, size_t to, double rate) {
  double sum = 0.0;
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = from; i < to; ++i) {
    const double v = stereo[2 * i];
    sum += v * v;
    // The first frame is skipped because its predecessor lies outside the range. Strictly negative
    // before and zero or more now means that a sample of exactly zero is counted once.
    if (i > from && stereo[2 * (i - 1)] < 0.0f && v >= 0.0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  Tone t;
  t.rms = std::sqrt(sum / static_cast<double>(to - from));
  // n crossings enclose n - 1 whole periods. At 48000 frames a second, 1 kHz crosses every 48
  // frames, so 800 crossings span 799 * 48 frames and give 1000. Fewer than two crossings give 0.
  t.hz = crossings > 1 ? (crossings - 1) * rate / static_cast<double>(last - first) : 0.0;
  return t;
}

TEST(TrackDecoder, OtherRatesAndLossyFilesKeepTheirPitchAndLevel) {
  TempDir dir;
  struct Case {
    AudioFileKind kind;
    const char* name;
    int rate;
  };
  // The cases cover raising the rate, lowering it (96000) and a lossy file that already has the
  // ring's rate.
  for (const Case& c : {Case{AudioFileKind::Wav16, "44.wav", 44100}, Case{AudioFileKind::Flac16, "22.flac", 22050},
                        Case{AudioFileKind::OggVorbis, "48.ogg", 48000},
                        Case{AudioFileKind::OggVorbis, "44.ogg", 44100}, Case{AudioFileKind::Wav16, "96.wav", 96000},
                        Case{AudioFileKind::Mp3, "44.mp3", 44100}}) {  // read through FFmpeg
    SCOPED_TRACE(c.name);
    const int64_t frames = c.rate;  // one second of 1 kHz at half scale
    ASSERT_TRUE(testing::write_audio_file(dir.file(c.name), c.kind, c.rate, 2, frames,
                                          [&](int64_t i, int) { return testing::sine(i, 1000.0, c.rate, 0.5); }));
    auto d = start(dir.file(c.name));
    ASSERT_TRUE(d);
    if (c.kind == AudioFileKind::Mp3) {
      // This is FFmpeg's own name for the format, so it also shows which library opened the file.
      EXPECT_EQ(d->info.format, "MP2/3 (MPEG audio layer 2/3)");
    }
    const std::vector<float> out = testing::drain_track(*d->track);
    // One second at the engine's rate, give or take the converter's edges.
    EXPECT_NEAR(static_cast<double>(out.size() / 2), 48000.0, 64.0);
    // Leaves out the first and last tenth of a second, where the converter and the codecs disturb
    // the tone.
    const Tone t = measure(out, 4800, 43200, 48000.0);
    EXPECT_NEAR(t.hz, 1000.0, 1.0);
    // A sine's RMS is its amplitude over the square root of two, here about 0.354.
    EXPECT_NEAR(t.rms, 0.5 / std::sqrt(2.0), 0.01);
  }
}

// The filling loop loads `progress` before it compares the ring's size. A push between the two
// changes the value, so the wait returns at once instead of sleeping through the last push.
TEST(TrackDecoder, ALongFileStreamsThroughTheRingWithoutOutgrowingIt) {
  TempDir dir;
  // A minute: thirty rings' worth.
  ASSERT_TRUE(testing::write_audio_file(dir.file("long.flac"), AudioFileKind::Flac16, 48000, 2, 60 * 48000,
                                        [](int64_t i, int) { return testing::sine(i, 440.0, 48000.0, 0.3); }));
  auto d = start(dir.file("long.flac"));
  ASSERT_TRUE(d);
  Track& t = *d->track;
  // Two seconds of 48000 frames, two samples each: 192,000.
  EXPECT_EQ(t.samples.capacity(), 2u * 96000u);
  // With nobody reading, the decoder fills the ring and waits.
  for (uint32_t seen = t.progress.load(); t.samples.size() < t.samples.capacity(); seen = t.progress.load())
    t.progress.wait(seen);
  // The file has 5,760,000 samples, thirty times what fits, so a decoder facing a full ring still
  // has most of them to deliver.
  EXPECT_FALSE(t.finished.load());
  EXPECT_EQ(t.status.load(), TrackStatus::Decoding);
  // Then everything arrives once read.
  EXPECT_EQ(testing::drain_track(t).size(), 2u * 60 * 48000);
  EXPECT_EQ(t.status.load(), TrackStatus::Ready);
}

TEST(TrackDecoder, StoppingAWaitingDecoderEndsItQuietly) {
  TempDir dir;
  ASSERT_TRUE(testing::write_audio_file(dir.file("long.wav"), AudioFileKind::Wav16, 48000, 2, 10 * 48000,
                                        [](int64_t, int) { return 0.25f; }));
  auto d = start(dir.file("long.wav"));
  ASSERT_TRUE(d);
  // Ten seconds are five rings' worth, so the ring fills long before the file ends and the stop
  // reaches a decoder that still has samples to push.
  wait_for_track(*d->track, d->track->samples.capacity());
  stop_track_decoder(*d);
  EXPECT_TRUE(d->track->finished.load());
  // Stopped is not a failure: nothing is reported for it.
  EXPECT_NE(d->track->status.load(), TrackStatus::Failed);
  stop_track_decoder(*d);  // twice is harmless
}

TEST(TrackDecoder, FilesThatDoNotOpenSayWhy) {
  TempDir dir;
  std::filesystem::create_directory(dir.path / "folder");
  // Opening a pipe for reading normally blocks until a writer appears, so the decoder has to
  // refuse it by its file type or this test would hang.
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  dir.write("noise.wav", std::vector<uint8_t>(5000, 0x5a));
  dir.write("empty.wav", {});
  // A WAV header announcing four gigabytes over one second of audio, and a
  // WAV cut in half.
  ASSERT_TRUE(testing::write_audio_file(dir.file("a.wav"), AudioFileKind::Wav16, 48000, 2, pattern(48000)));
  std::string wav = testing::read_file(dir.file("a.wav"));
  std::string hours = wav;
  // The header precedes the samples, so the first match is the chunk's name; its size follows in
  // four bytes, lowest first.
  const size_t data = hours.find("data");
  ASSERT_NE(data, std::string::npos);
  // Together with the next line the size reads 0x7fffffff bytes, against the 192,000 that one
  // second of 16-bit stereo takes.
  hours[data + 4] = hours[data + 5] = hours[data + 6] = static_cast<char>(0xff);
  hours[data + 7] = static_cast<char>(0x7f);
  dir.write("hours.wav", std::vector<uint8_t>(hours.begin(), hours.end()));
  // The header is left whole and still announces the full length over half the bytes.
  dir.write("cut.wav", std::vector<uint8_t>(wav.begin(), wav.begin() + static_cast<ptrdiff_t>(wav.size() / 2)));
  struct Case {
    std::string name;
    std::string reason;
  };
  for (const Case& c : {Case{"missing.wav", "No such file or directory"}, Case{"folder", "it is a directory"},
                        Case{"pipe", "not a regular file"}, Case{"noise.wav", "Format not recognised"},
                        Case{"empty.wav", ""}, Case{"hours.wav", "its header announces more audio than the file holds"},
                        Case{"cut.wav", "its header announces more audio than the file holds"}}) {
    SCOPED_TRACE(c.name);
    auto d = start_track_decoder(dir.file(c.name), 48000.0f);
    ASSERT_FALSE(d.ok());
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(d.error().rfind(dir.file(c.name) + ": ", 0), 0u) << d.error();
    EXPECT_NE(d.error().find(c.reason), std::string::npos) << d.error();
  }
}

TEST(TrackDecoder, AFileCutShortInsideItsDataFailsWhereItStops) {
  TempDir dir;
  ASSERT_TRUE(testing::write_audio_file(dir.file("a.flac"), AudioFileKind::Flac16, 48000, 2, 96000,
                                        [](int64_t i, int) { return testing::sine(i, 440.0, 48000.0, 0.5); }));
  const std::string flac = testing::read_file(dir.file("a.flac"));
  // Unlike the halved WAV above, this file must open; the damage is met only while decoding.
  dir.write("cut.flac", std::vector<uint8_t>(flac.begin(), flac.begin() + static_cast<ptrdiff_t>(flac.size() / 2)));
  auto d = start(dir.file("cut.flac"));
  ASSERT_TRUE(d);
  const std::vector<float> out = testing::drain_track(*d->track);
  EXPECT_LT(out.size(), 2u * 96000u);
  EXPECT_EQ(d->track->status.load(), TrackStatus::Failed);
  // The message is a plain string written by the decoder thread, readable here because drain_track
  // has already seen `finished`.
  EXPECT_EQ(d->track->message.rfind(dir.file("cut.flac") + ": ", 0), 0u) << d->track->message;
}

TEST(TrackDecoder, TheAudioThreadAllocatesNothingWhileATrackPlays) {
  if (!alloc::counting()) GTEST_SKIP() << "allocation counting is not built in";
  TempDir dir;
  ASSERT_TRUE(testing::write_audio_file(dir.file("a.ogg"), AudioFileKind::OggVorbis, 44100, 2, 5 * 44100,
                                        [](int64_t i, int) { return testing::sine(i, 440.0, 44100.0, 0.5); }));
  auto d = start(dir.file("a.ogg"));
  ASSERT_TRUE(d);
  AudioRings rings;
  AudioShared shared;
  Mixer m;
  m.rings = &rings;
  m.shared = &shared;
  mixer_reset(m, 48000.0f);
  AudioCommand set;
  set.kind = static_cast<int32_t>(CommandKind::SetTrack);
  // The command carries a raw pointer, so the box has to be released by hand once the mixer is
  // done with it, as the end of the test does.
  set.payload = new TrackBox(d->track);
  ASSERT_TRUE(rings.commands.try_push(std::move(set)));
  AudioCommand play;
  play.kind = static_cast<int32_t>(CommandKind::Play);
  ASSERT_TRUE(rings.commands.try_push(std::move(play)));
  uint64_t allocations = 0, callbacks = 0;
  std::thread audio([&] {
    std::vector<float> out(2 * 512);  // before counting
    FloatModeScope modes;
    const uint64_t before = alloc::thread_count();
    // `finished` alone is not enough to stop on, as up to two seconds may still lie in the ring.
    while (!d->track->finished.load() || d->track->samples.size() > 0) {
      // Lets the decoder keep ahead of this loop, which runs faster than real time, so that
      // callbacks find a full block until the file's end.
      wait_for_track(*d->track, out.size());
      mixer_callback(m, out.data(), out.size(), 0);
      ++callbacks;
    }
    allocations = alloc::thread_count() - before;
  });
  // After the join the plain counters and the mixer can be read here without a race.
  audio.join();
  // Five seconds make 240,000 frames at the ring's rate, about 469 callbacks of 512; this bound
  // and the one on frames played leave room for the converter's edges.
  EXPECT_GT(callbacks, 400u);
  EXPECT_EQ(allocations, 0u);
  EXPECT_GT(shared.frames_played.load(), 230'000u);
  // The mixer still holds the last track it was given, which never came back through the returns
  // ring.
  AudioObject current{nullptr, m.track};
  release_object(current);
  while (std::optional<AudioObject> o = rings.returns.try_pop()) release_object(*o);
}

}  // namespace
}  // namespace kestro
