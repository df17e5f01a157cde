/*
 * Drives the mixer through its data callback on the test's own thread and checks the samples,
 * counters and objects that come out. Apart from the conversion table, each test builds a Rig,
 * which wires a mixer to fresh rings and shared atomics, then queues commands that take effect at
 * the start of the next callback. Sound comes from a Constant behind an AudioSource, or from a
 * Track whose ring the test fills by hand in the decoder's place. The rigs run at 48000 Hz, where
 * the fade lasts 1200 frames, so a first run of 1300 ends past it.
 */
#include "runtime/src/audio/mixer/mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace kestro {
namespace {

// A source that plays a constant on each channel and records what it is asked.
struct Constant {
  Constant() = default;
  Constant(float l, float r) : left(l), right(r) {}
  float left = 1.0f;
  float right = 1.0f;
  std::vector<uint32_t> blocks;
  std::vector<std::vector<uint8_t>> messages;
  int* destroyed = nullptr;
};

// Wraps a Constant that the test holds: `self` points at it, so the test can read the recorded
// blocks and messages directly, and destroy frees nothing but adds one to the counter if there is
// one.
AudioSource* constant_source(Constant& c) {
  auto* s = new AudioSource;
  s->self = &c;
  s->render = [](void* self, float* l, float* r, uint32_t frames) {
    auto& c = *static_cast<Constant*>(self);
    c.blocks.push_back(frames);
    for (uint32_t i = 0; i < frames; ++i) {
      l[i] = c.left;
      r[i] = c.right;
    }
  };
  s->message = [](void* self, const uint8_t* data, size_t size) {
    static_cast<Constant*>(self)->messages.emplace_back(data, data + size);
  };
  s->destroy = [](void* self) {
    auto& c = *static_cast<Constant*>(self);
    if (c.destroyed) ++*c.destroyed;
  };
  return s;
}

// A mixer on its rings, as the engine sets it up at the start of the output.
struct Rig {
  // Declared first, so it saves the mode before anything else in the rig exists and restores it
  // after everything else is gone.
  FloatModeScope float_mode;  // the callback flushes denormals on this thread
  AudioRings rings;
  AudioShared shared;
  std::unique_ptr<Mixer> mixer = std::make_unique<Mixer>();
  explicit Rig(float rate = 48000.0f, SampleFormat format = SampleFormat::F32, uint32_t channels = 1) {
    mixer->rings = &rings;
    mixer->shared = &shared;
    mixer->format = format;
    mixer->channels = channels;
    mixer_reset(*mixer, rate);
  }
  ~Rig() {
    // What the tests leave behind is released as the engine would.
    while (auto o = rings.returns.try_pop()) release_object(*o);
    while (auto c = rings.commands.try_pop()) release_payload(*c);
    // An object can sit in the return ring, in an unapplied command, in the mixer or in its
    // pending list, but in only one of them at a time, so nothing is released twice.
    AudioObject current{mixer->source, mixer->track};
    release_object(current);
    for (size_t i = 0; i < mixer->pending_count; ++i) release_object(mixer->pending[i]);
  }
  // A failed push ends only this helper, since ASSERT_TRUE returns from the function it is in; the
  // failure is still recorded.
  void command(CommandKind kind, void* payload = nullptr, float value = 0.0f, float ramp = 0.0f) {
    ASSERT_TRUE(rings.commands.try_push(AudioCommand{static_cast<int32_t>(kind), value, ramp, payload}));
  }
  // `frames` mono f32 frames through the data callback.
  std::vector<float> run(size_t frames) {
    // Prefilled with -7, which the sounds here never produce, so a slot the callback skipped
    // stands out. The buffer holds floats, so this helper suits F32 mixers only.
    std::vector<float> out(frames * mixer->channels, -7.0f);
    mixer_callback(*mixer, out.data(), out.size(), 0);
    return out;
  }
};

TEST(Mixer, FadesInOverTwentyFiveMilliseconds) {
  Rig rig;
  Constant c;
  rig.command(CommandKind::SetSource, constant_source(c));
  rig.command(CommandKind::Play);
  std::vector<float> out = rig.run(1300);
  const float step = 1.0f / 1200.0f;
  EXPECT_FLOAT_EQ(rig.mixer->fade_step, step);
  // The fade moves before each frame is written, so frame 0 is already one step up and frame 599
  // is at 600 / 1200. The additions round, hence the tolerance; past the end the clamp makes the
  // level exactly 1.
  for (size_t i = 0; i < 1200; ++i) ASSERT_NEAR(out[i], static_cast<float>(i + 1) * step, 1e-5f) << i;
  for (size_t i = 1200; i < 1300; ++i) ASSERT_EQ(out[i], 1.0f) << i;
}

TEST(Mixer, TheCallbackFlushesDenormalsOnItsThread) {
  Rig rig;
  // Volatile makes the multiplications happen at run time, under the mode in force at that moment,
  // instead of being folded by the compiler.
  volatile float tiny = 1e-39f;  // a denormal
  EXPECT_NE(tiny * 1.0f, 0.0f);
  rig.run(1);
  EXPECT_EQ(tiny * 1.0f, 0.0f);
}

TEST(Mixer, PauseThenPlayTurnsTheFadeAroundWithoutAJump) {
  Rig rig;
  Constant c;
  rig.command(CommandKind::SetSource, constant_source(c));
  rig.command(CommandKind::Play);
  std::vector<float> out = rig.run(600);  // halfway in
  rig.command(CommandKind::Pause);
  std::vector<float> down = rig.run(300);  // 6.25 ms later, still fading out
  rig.command(CommandKind::Play);
  // After 600 steps up and 300 down the fade is at 0.25, so it needs 900 more to reach 1 and holds
  // for the last 300.
  std::vector<float> up = rig.run(1200);
  // Joined into one signal so the comparison also covers the seams between callbacks, where the
  // direction turns.
  out.insert(out.end(), down.begin(), down.end());
  out.insert(out.end(), up.begin(), up.end());
  const float step = rig.mixer->fade_step;
  for (size_t i = 1; i < out.size(); ++i) ASSERT_LE(std::fabs(out[i] - out[i - 1]), step * 1.001f) << i;
  EXPECT_NEAR(out[599], 0.5f, 1e-5f);
  EXPECT_NEAR(out[899], 0.25f, 1e-5f);  // turned at 0.25, not restarted from 0
  EXPECT_LT(out[900], out[901]);
  EXPECT_EQ(out.back(), 1.0f);
  EXPECT_TRUE(rig.mixer->playing);
  EXPECT_FALSE(rig.mixer->fading);
}

TEST(Mixer, PauseFadesOutToStoppedAndSilence) {
  Rig rig;
  Constant c;
  rig.command(CommandKind::SetSource, constant_source(c));
  rig.command(CommandKind::Play);
  rig.run(2000);
  rig.command(CommandKind::Pause);
  // The fade ends at frame 1200, inside the second block. That block was rendered while playing
  // was still true, so the shared flag changes only in the next callback.
  std::vector<float> out = rig.run(1300);
  EXPECT_NEAR(out[0], 1.0f - rig.mixer->fade_step, 1e-6f);
  EXPECT_NEAR(out[599], 0.5f, 1e-5f);
  for (size_t i = 1200; i < 1300; ++i) ASSERT_EQ(out[i], 0.0f);
  EXPECT_FALSE(rig.mixer->playing);
  EXPECT_FALSE(rig.mixer->fading);
  // Stopped: the analysis is told nothing plays.
  rig.run(10);
  EXPECT_FALSE(rig.shared.playing.load());
}

TEST(Mixer, VolumeRamps) {
  struct Case {
    const char* what;
    float from, to, ramp_seconds;
    size_t frames;
    float expected;
  };
  // Half a second is 24000 frames, so 12000 frames cover half of the change: 1.0 to 0.5 has
  // reached 0.75, and 0.25 to 1.0 has reached 0.625.
  const Case cases[] = {
      {"no ramp jumps on the next frame", 1.0f, 0.25f, 0.0f, 1, 0.25f},
      {"half a second at 48000 Hz, halfway", 1.0f, 0.5f, 0.5f, 12000, 0.75f},
      {"half a second at 48000 Hz, done", 1.0f, 0.5f, 0.5f, 24000, 0.5f},
      {"half a second at 48000 Hz, then held", 1.0f, 0.5f, 0.5f, 30000, 0.5f},
      {"upward", 0.25f, 1.0f, 0.5f, 12000, 0.625f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    Constant src;
    rig.command(CommandKind::SetSource, constant_source(src));
    rig.command(CommandKind::Play);
    // A starting volume without a ramp lands on the first frame, so the level before the measured
    // change is `from` and no longer moving.
    rig.command(CommandKind::Volume, nullptr, c.from, 0.0f);
    rig.run(1200);  // faded in at the starting gain
    rig.command(CommandKind::Volume, nullptr, c.to, c.ramp_seconds);
    std::vector<float> out = rig.run(c.frames);
    if (c.ramp_seconds > 0.0f) {
      const float per_frame = std::fabs(c.to - c.from) / (c.ramp_seconds * 48000.0f);
      EXPECT_FLOAT_EQ(rig.mixer->gain_step, per_frame);
      EXPECT_NEAR(out[0], c.from + (c.to > c.from ? per_frame : -per_frame), 1e-6f);
    }
    // Single-precision steps accumulate: 12000 of them drift by a few 1e-4.
    EXPECT_NEAR(out.back(), c.expected, 1e-3f);
  }
}

TEST(Mixer, LongCallbacksRenderInBlocksOf1024) {
  struct Case {
    size_t frames;
    std::vector<uint32_t> blocks;
  };
  const Case cases[] = {{3000, {1024, 1024, 952}}, {1024, {1024}}, {100, {100}}, {2048, {1024, 1024}}};
  for (const Case& c : cases) {
    Rig rig(48000.0f, SampleFormat::F32, 2);
    Constant src;
    rig.command(CommandKind::SetSource, constant_source(src));
    rig.command(CommandKind::Play);
    rig.run(c.frames);
    EXPECT_EQ(src.blocks, c.blocks) << c.frames;
    EXPECT_EQ(rig.shared.frames_rendered.load(), c.frames);
    EXPECT_EQ(rig.shared.frames_played.load(), c.frames);
  }
}

TEST(Mixer, ChannelsTakeLeftAndRightInTurn) {
  struct Case {
    uint32_t channels;
    std::vector<float> frame;
  };
  // Even channels take left and odd ones right, so six channels repeat the pair three times and a
  // mono output carries left alone, not a mix.
  const Case cases[] = {{1, {0.25f}}, {2, {0.25f, -0.5f}}, {6, {0.25f, -0.5f, 0.25f, -0.5f, 0.25f, -0.5f}}};
  for (const Case& c : cases) {
    Rig rig(48000.0f, SampleFormat::F32, c.channels);
    Constant src{0.25f, -0.5f};
    rig.command(CommandKind::SetSource, constant_source(src));
    rig.command(CommandKind::Play);
    std::vector<float> out = rig.run(1300);
    std::vector<float> last(out.end() - c.channels, out.end());
    EXPECT_EQ(last, c.frame) << c.channels << " channels";
  }
}

TEST(Mixer, NoItemIsExactSilenceAndFeedsNoAnalysis) {
  // Play without an item sets the mixer's own playing flag, but a block counts as active only with
  // a source or track, so both passes must look alike.
  for (bool play : {false, true}) {
    Rig rig(48000.0f, SampleFormat::F32, 2);
    if (play) rig.command(CommandKind::Play);  // playing, but nothing to play
    std::vector<float> out = rig.run(3000);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(rig.rings.analysis.size(), 0u);
    EXPECT_FALSE(rig.shared.playing.load());
    EXPECT_EQ(rig.shared.frames_rendered.load(), 3000u);
    EXPECT_EQ(rig.shared.frames_played.load(), 0u);
  }
}

TEST(Mixer, AnalysisSeesTheMonoMixBeforeGainAndFade) {
  Rig rig(48000.0f, SampleFormat::F32, 2);
  Constant src{0.5f, 0.25f};
  rig.command(CommandKind::SetSource, constant_source(src));
  rig.command(CommandKind::Play);
  // Gain drops to 0.1 on the first frame and the fade gets no further than 100 / 1200, so either
  // one would show in the analysis samples. Without them the value is (0.5 + 0.25) * 0.5 = 0.375.
  rig.command(CommandKind::Volume, nullptr, 0.1f);
  rig.run(100);
  std::vector<float> mono(200, 0.0f);
  ASSERT_EQ(rig.rings.analysis.pop_bulk(mono.data(), mono.size()), 100u);
  EXPECT_EQ(mono[0], 0.375f);
  EXPECT_EQ(mono[99], 0.375f);
  EXPECT_TRUE(rig.shared.playing.load());
}

TEST(Mixer, ConversionsClampAtTheFormatsLimits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float value;
    int16_t s16;
    uint16_t u16;
    int32_t s32;
  };
  // The unsigned column is the signed 16-bit one plus 32768. 0.99999 scales to about 32767.67 and
  // hits the 16-bit limit, yet in 32 bits it stays below the limit and comes out unclamped.
  const Case cases[] = {
      {0.0f, 0, 32768, 0},
      {0.5f, 16384, 49152, 1073741824},
      {-0.5f, -16384, 16384, -1073741824},
      {1.0f, 32767, 65535, 2147483520},
      {-1.0f, -32768, 0, -2147483647 - 1},
      {4.0f, 32767, 65535, 2147483520},
      {-4.0f, -32768, 0, -2147483647 - 1},
      {0.99999f, 32767, 65535, 2147462144},
      {-0.00001f, 0, 32768, -21474},  // truncated toward zero
      {nan, 0, 32768, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(to_s16(c.value), c.s16);
    EXPECT_EQ(to_u16(c.value), c.u16);
    EXPECT_EQ(to_s32(c.value), c.s32);
  }
}

TEST(Mixer, CallbackWritesEachFormat) {
  // A full-scale source after the fade: left 1.0 clamps, right -0.5.
  Constant src{1.0f, -0.5f};
  auto last_frame = [&](SampleFormat format, size_t bytes) {
    Rig rig(48000.0f, format, 2);
    rig.command(CommandKind::SetSource, constant_source(src));
    rig.command(CommandKind::Play);
    std::vector<uint8_t> buffer(1300 * 2 * bytes);
    mixer_callback(*rig.mixer, buffer.data(), 1300 * 2, 0);
    return std::vector<uint8_t>(buffer.end() - static_cast<ptrdiff_t>(2 * bytes), buffer.end());
  };
  auto bytes_of = [](auto a, auto b) {
    std::vector<uint8_t> v(2 * sizeof a);
    std::memcpy(v.data(), &a, sizeof a);
    std::memcpy(v.data() + sizeof a, &b, sizeof b);
    return v;
  };
  EXPECT_EQ(last_frame(SampleFormat::F32, 4), bytes_of(1.0f, -0.5f));
  EXPECT_EQ(last_frame(SampleFormat::S16, 2), bytes_of(int16_t{32767}, int16_t{-16384}));
  EXPECT_EQ(last_frame(SampleFormat::U16, 2), bytes_of(uint16_t{65535}, uint16_t{16384}));
  EXPECT_EQ(last_frame(SampleFormat::S32, 4), bytes_of(int32_t{2147483520}, int32_t{-1073741824}));
}

TEST(Mixer, ReplacedItemsGoBackToTheWindowThread) {
  int destroyed = 0;
  Constant a, b;
  a.destroyed = b.destroyed = &destroyed;
  Rig rig;
  rig.command(CommandKind::SetSource, constant_source(a));
  rig.command(CommandKind::Play);
  rig.run(10);
  EXPECT_EQ(rig.shared.frames_played.load(), 10u);
  // A new source replaces the first, which comes back through the return ring.
  rig.command(CommandKind::SetSource, constant_source(b));
  rig.run(10);
  // 10 and not 20: setting the source zeroes the count before the new block adds its own 10.
  EXPECT_EQ(rig.shared.frames_played.load(), 10u) << "reset by set source";
  EXPECT_EQ(destroyed, 0) << "never released on the audio thread";
  std::optional<AudioObject> back = rig.rings.returns.try_pop();
  ASSERT_TRUE(back && back->source);
  EXPECT_EQ(back->source->self, &a);
  release_object(*back);
  EXPECT_EQ(destroyed, 1);
  // A track replaces the source; stop hands back the track.
  auto track = std::make_shared<Track>(64);
  rig.command(CommandKind::SetTrack, new TrackBox(track));
  rig.run(1);
  back = rig.rings.returns.try_pop();
  ASSERT_TRUE(back && back->source);
  EXPECT_EQ(back->source->self, &b);
  release_object(*back);
  // One reference is the test's own, the other sits in the box the mixer holds; deleting that box
  // brings the count back to 1.
  EXPECT_EQ(track.use_count(), 2);
  rig.command(CommandKind::Stop);
  rig.run(1);
  back = rig.rings.returns.try_pop();
  ASSERT_TRUE(back && back->track);
  release_object(*back);
  EXPECT_EQ(track.use_count(), 1);
  EXPECT_FALSE(rig.rings.returns.try_pop());
}

TEST(Mixer, AFullReturnRingKeepsObjectsForTheNextCallback) {
  int destroyed = 0;
  std::vector<Constant> sources(kCommandRingCapacity);
  Rig rig;
  // Fills the command ring exactly. The first source replaces nothing, so 64 commands hand back 63
  // objects.
  for (Constant& c : sources) {
    c.destroyed = &destroyed;
    rig.command(CommandKind::SetSource, constant_source(c));
  }
  rig.run(1);  // 63 replaced sources go back; the ring holds 64
  ASSERT_EQ(rig.rings.returns.size(), kCommandRingCapacity - 1);
  // Pushed straight into the ring, since the mixer skips empty objects; it takes the 64th slot,
  // and releasing it does nothing.
  ASSERT_TRUE(rig.rings.returns.try_push(AudioObject{}));  // the window thread is behind: the ring is full
  rig.command(CommandKind::Stop);
  rig.run(1);
  EXPECT_EQ(rig.mixer->pending_count, 1u) << "the last source waits in the mixer";
  while (auto o = rig.rings.returns.try_pop()) release_object(*o);
  // These 63 came from the first callback; the 64th source is still parked and goes out when the
  // next callback flushes its pending list.
  EXPECT_EQ(destroyed, static_cast<int>(kCommandRingCapacity) - 1);
  rig.run(1);
  while (auto o = rig.rings.returns.try_pop()) release_object(*o);
  EXPECT_EQ(rig.mixer->pending_count, 0u);
  EXPECT_EQ(destroyed, static_cast<int>(kCommandRingCapacity));
}

TEST(Mixer, TracksPlayUntilTheirDecoderFinishesAndTheRingRunsDry) {
  Rig rig(48000.0f, SampleFormat::F32, 2);
  auto track = std::make_shared<Track>(4096);
  std::vector<float> samples;
  for (int i = 0; i < 1500; ++i) {
    samples.push_back(0.5f);
    samples.push_back(-0.25f);
  }
  // 1500 frames are 3000 samples, which fit the ring. The first run uses 1300 frames and leaves
  // 200 for the next, which asks for 400.
  ASSERT_EQ(track->samples.push_bulk(samples.data(), samples.size()), samples.size());
  rig.command(CommandKind::SetTrack, new TrackBox(track));
  rig.command(CommandKind::Play);
  std::vector<float> out = rig.run(1300);
  EXPECT_EQ(out[2 * 1299], 0.5f);
  EXPECT_EQ(out[2 * 1299 + 1], -0.25f);
  EXPECT_TRUE(rig.mixer->playing);
  // The decoder is behind: missing frames are silent but the track keeps playing.
  out = rig.run(400);
  EXPECT_EQ(out[2 * 199], 0.5f);
  EXPECT_EQ(out[2 * 200], 0.0f);
  EXPECT_TRUE(rig.mixer->playing);
  // While the decoder runs, a lone left sample waits for its right half.
  ASSERT_EQ(track->samples.push_bulk(samples.data(), 1), 1u);
  out = rig.run(10);
  // One waiting sample rounds down to zero whole frames, so nothing is popped and the sample stays
  // in the ring.
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(track->samples.size(), 1u);
  ASSERT_EQ(track->samples.push_bulk(samples.data() + 1, 3), 3u);  // its right half and one more frame
  out = rig.run(10);
  EXPECT_EQ((std::vector<float>(out.begin(), out.begin() + 6)), (std::vector<float>{0.5f, -0.25f, 0.5f, -0.25f, 0, 0}));
  track->finished = true;
  // The ring is already empty, so the first block after the finish finds nothing left and stops
  // playback.
  rig.run(10);
  EXPECT_FALSE(rig.mixer->playing);
  EXPECT_FALSE(rig.shared.playing.load());
}

// A decoder that finishes with an odd number of samples left (a trailing half
// frame) still ends the track: the half frame plays as its left sample with a
// silent right, then playing, the position and the analysis stop.
TEST(Mixer, AFinishedTrackWithAHalfFrameLeftStops) {
  struct Case {
    const char* what;
    size_t samples;   // left waiting when the decoder finishes
    size_t callback;  // frames per callback
  };
  // In the third case the first block takes 2048 of 2049 samples and plays on, and the second
  // takes the lone left. In the fourth, 601 samples give 300 frames, then one more sample in the
  // next callback.
  const Case cases[] = {
      {"a lone sample", 1, 256},
      {"two frames and a half", 5, 256},
      {"the half frame falls in the second block of a callback", 2 * 1024 + 1, 2048},
      {"the half frame falls in the next callback", 2 * 300 + 1, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(48000.0f, SampleFormat::F32, 2);
    rig.mixer->fade = 1.0f;  // already faded in: the output is the track itself
    auto track = std::make_shared<Track>(8192);
    std::vector<float> samples(c.samples);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 == 0 ? 0.5f : -0.25f;
    ASSERT_EQ(track->samples.push_bulk(samples.data(), samples.size()), samples.size());
    track->finished = true;
    rig.command(CommandKind::SetTrack, new TrackBox(track));
    rig.command(CommandKind::Play);
    std::vector<float> heard;
    // The first pass is unconditional because playing turns true only once the callback has
    // applied Play. Two passes at most are needed by these cases, and the bound stops a track that
    // never ends from hanging the test.
    for (int i = 0; i < 4 && (i == 0 || rig.mixer->playing); ++i) {
      std::vector<float> out = rig.run(c.callback);
      heard.insert(heard.end(), out.begin(), out.end());
    }
    ASSERT_FALSE(rig.mixer->playing) << "the track never stopped";
    EXPECT_EQ(track->samples.size(), 0u);
    EXPECT_FALSE(rig.shared.playing.load());
    // Every decoded sample is heard in place, the missing right is silent.
    ASSERT_GE(heard.size(), c.samples + 1);
    for (size_t i = 0; i < c.samples; ++i) ASSERT_EQ(heard[i], samples[i]) << i;
    for (size_t i = c.samples; i < heard.size(); ++i) ASSERT_EQ(heard[i], 0.0f) << i;
    // Stopped: the position and the analysis no longer move.
    const uint64_t played = rig.shared.frames_played.load();
    const size_t analysed = rig.rings.analysis.size();
    rig.run(c.callback);
    EXPECT_EQ(rig.shared.frames_played.load(), played);
    EXPECT_EQ(rig.rings.analysis.size(), analysed);
    EXPECT_FALSE(rig.shared.playing.load());
  }
}

TEST(Mixer, MessagesReachTheSourceTruncatedTo64Bytes) {
  Rig rig;
  Constant src;
  // Queued for the same callback as the messages; commands are applied first, so the source is in
  // place to receive them.
  rig.command(CommandKind::SetSource, constant_source(src));
  AudioMessage small;
  small.size = 3;
  small.data[0] = 1, small.data[1] = 2, small.data[2] = 3;
  AudioMessage large;
  // 200 fits the record's 256 bytes, so the message is queued whole and cut to the limit only when
  // the mixer hands it over.
  large.size = 200;
  ASSERT_TRUE(rig.rings.messages.try_push(small));
  ASSERT_TRUE(rig.rings.messages.try_push(large));
  rig.run(1);
  ASSERT_EQ(src.messages.size(), 2u);
  EXPECT_EQ(src.messages[0], (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(src.messages[1].size(), kMaxMessageBytes);
}

}  // namespace
}  // namespace kestro
