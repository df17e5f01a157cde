#include "runtime/src/audio/analysis/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "runtime/src/alloc/alloc.h"

namespace kestro {
namespace {

constexpr float kRate = 48000.0f;
constexpr float kMinusInf = -std::numeric_limits<float>::infinity();

TEST(AudioAnalysis, FftSizeAndSmoothingAreClamped) {
  struct Case {
    uint32_t given, size;
  };
  for (Case c : {Case{100, 128}, Case{20, 32}, Case{100000, 32768}, Case{2048, 2048}, Case{0, 32}, Case{33, 64},
                 Case{32768, 32768}, Case{UINT32_MAX, 32768}})
    EXPECT_EQ(clamp_fft_size(c.given), c.size) << c.given;
  struct Smooth {
    float given, used;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (Smooth c : {Smooth{0.8f, 0.8f}, Smooth{nan, 0.8f}, Smooth{-kMinusInf, 0.8f}, Smooth{-0.5f, 0.0f},
                   Smooth{1.5f, 1.0f}, Smooth{0.3f, 0.3f}})
    EXPECT_EQ(clamp_smoothing(c.given), c.used) << c.given;
  EXPECT_EQ(make_analysis(100, 0.8f, kRate).spectrum.size(), 64u);
}

TEST(AudioAnalysis, BandTableAndWindow) {
  const AnalysisState s = make_analysis(2048, 0.8f, kRate);
  EXPECT_EQ(s.table.bin_hz, 23.4375f);
  EXPECT_FLOAT_EQ(s.table.lo[8], 692.8203f / 23.4375f);
  EXPECT_FLOAT_EQ(s.table.hi[8], 1025.789f / 23.4375f);
  EXPECT_NEAR(s.table.centre_hz[8], 859.3f, 0.1f);
  // Periodic Blackman: 0 at the start, 1 in the middle, symmetric about it.
  EXPECT_NEAR(s.window[0], 0.0f, 1e-7f);
  EXPECT_FLOAT_EQ(s.window[1024], 1.0f);
  EXPECT_FLOAT_EQ(s.window[512], 0.34f);
  EXPECT_FLOAT_EQ(s.window[100], s.window[2048 - 100]);
  for (float v : s.spectrum) ASSERT_EQ(v, kMinusInf);
}

// Spectrum values in dB at the given bins, -100 dB elsewhere.
std::vector<float> spectrum_with(std::initializer_list<std::pair<size_t, float>> bins) {
  std::vector<float> v(1024, -100.0f);
  for (auto [bin, db] : bins) v[bin] = db;
  return v;
}

TEST(AudioAnalysis, NarrowBandsInterpolateAndWideBandsTakeTheLargestBin) {
  const BandTable table = make_band_table(kRate, 2048);
  AudioAnalysis a;
  // Bin 1 reads 0, bin 2 reads 1 after normalisation.
  const std::vector<float> v = spectrum_with({{1, -100.0f}, {2, -30.0f}});
  analyse_bands(a, table, v, 0.0f);
  // Band 0 (bins 1.28 .. 1.895) interpolates at 1.0876 between bins 1 and 2;
  // band 1 (1.895 .. 2.806) at 1.8506; band 2 (2.806 .. 4.155) is wide and
  // takes bin 2. The peak becomes 1.
  EXPECT_NEAR(a.bands[0], 0.08758f, 1e-4f);
  EXPECT_NEAR(a.bands[1], 0.85058f, 1e-4f);
  EXPECT_EQ(a.bands[2], 1.0f);
  for (size_t k = 3; k < kBandCount; ++k) EXPECT_EQ(a.bands[k], 0.0f) << k;
  EXPECT_EQ(a.peak, 1.0f);
}

// A frame of analysis fed `samples` new mono samples.
void step(AnalysisState& s, SpscRing<float>& ring, const std::vector<float>& samples, bool playing, float dt) {
  ring.push_bulk(samples.data(), samples.size());
  AnalysisInput in;
  in.samples = &ring;
  in.playing = playing;
  in.sample_rate = kRate;
  in.dt = dt;
  analysis_step(s, in);
}

std::vector<float> sine(float hz, float amplitude, size_t count, size_t& phase) {
  std::vector<float> v(count);
  for (size_t i = 0; i < count; ++i, ++phase)
    v[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(phase) / kRate));
  return v;
}

TEST(AudioAnalysis, FullScaleSineLightsItsBandAndRaisesMid) {
  AnalysisState s = make_analysis(2048, 0.8f, kRate);
  SpscRing<float> ring(65536);
  size_t phase = 0;
  const float dt = 1.0f / 60.0f;
  step(s, ring, sine(1000.0f, 1.0f, 2048, phase), true, dt);
  EXPECT_EQ(s.record.bands[8], 1.0f);
  // The peak bin: 0.5 * 0.42 (the window's mean) * (1 - 0.8) after one frame.
  EXPECT_NEAR(s.spectrum[43], 20.0f * std::log10(0.5f * 0.42f * 0.2f), 1.5f);
  // Mid (bands 4 to 10) rises toward its target at rate 30.
  float target = 0.0f;
  for (size_t k = 4; k <= 10; ++k) target += s.record.bands[k];
  target /= 7.0f;
  EXPECT_GT(target, 0.1f);
  EXPECT_NEAR(s.record.mid, target * (1.0f - std::exp(-30.0f * dt)), 1e-5f);
  float before = s.record.mid;
  for (int i = 0; i < 30; ++i) {
    step(s, ring, sine(1000.0f, 1.0f, 800, phase), true, dt);
    EXPECT_EQ(s.record.bands[8], 1.0f);
    EXPECT_GE(s.record.mid, before);
    before = s.record.mid;
  }
  EXPECT_GT(s.record.mid, s.record.bass);
  EXPECT_GT(s.record.mid, s.record.treble);
  // Spectrum values near 1 kHz stand well above those far from it.
  EXPECT_GT(s.spectrum[43], s.spectrum[400] + 60.0f);
}

// Samples that are not finite or beyond full scale (a live input hands them
// on as the server gives them) count as silence or full scale: the levels
// stay finite, and the analysis hears the clean sound that follows as it would
// have without them.
TEST(AudioAnalysis, SamplesNotFiniteOrBeyondFullScaleDoNotStayInTheSpectrum) {
  const float bad_values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1e30f};
  for (const float bad : bad_values) {
    SCOPED_TRACE(bad);
    AnalysisState clean = make_analysis(2048, 0.8f, kRate), hit = make_analysis(2048, 0.8f, kRate);
    SpscRing<float> clean_ring(65536), hit_ring(65536);
    size_t clean_phase = 0, hit_phase = 0;
    const float dt = 1.0f / 60.0f;
    for (int i = 0; i < 60; ++i) {
      step(clean, clean_ring, sine(1000.0f, 0.5f, 800, clean_phase), true, dt);
      std::vector<float> samples = sine(1000.0f, 0.5f, 800, hit_phase);
      if (i == 10) samples[400] = bad;
      step(hit, hit_ring, samples, true, dt);
      for (const float v : {hit.record.level, hit.record.bass, hit.record.mid, hit.record.onset, hit.record.loudness})
        ASSERT_TRUE(std::isfinite(v)) << "frame " << i;
    }
    // Once the history has moved past the bad sample, the smoothed spectrum
    // converges back to the clean one (a click at full scale may still hold
    // the gain control's peak up for a while).
    EXPECT_NEAR(hit.spectrum[43], clean.spectrum[43], 0.01f);
    EXPECT_LT(hit.spectrum[400], -120.0f) << "far from the tone, nothing is left of the click";
  }
}

TEST(AudioAnalysis, BroadbandHitSetsOnsetThatHalvesInATenthOfASecond) {
  const BandTable table = make_band_table(kRate, 2048);
  AudioAnalysis a;
  for (int i = 0; i < 50; ++i) analyse_bands(a, table, {}, 0.02f);  // silence
  EXPECT_EQ(a.onset, 0.0f);
  const std::vector<float> hit(1024, -20.0f);
  analyse_bands(a, table, hit, 0.02f);
  EXPECT_EQ(a.onset, 1.0f);
  for (int i = 0; i < 5; ++i) analyse_bands(a, table, hit, 0.02f);  // steady: no new flux
  EXPECT_NEAR(a.onset, 0.5f, 1e-5f);

  // The same through the spectrum: white noise after silence.
  AnalysisState s = make_analysis(2048, 0.8f, kRate);
  SpscRing<float> ring(65536);
  for (int i = 0; i < 20; ++i) step(s, ring, {}, false, 0.02f);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> noise(2048);
  for (float& x : noise) x = dist(rng);
  step(s, ring, noise, true, 0.02f);
  EXPECT_EQ(s.record.onset, 1.0f);
}

TEST(AudioAnalysis, SilenceRestsAtMinusInfinityWithThePeakAt02) {
  AnalysisState s = make_analysis(2048, 0.8f, kRate);
  SpscRing<float> ring(65536);
  size_t phase = 0;
  step(s, ring, sine(1000.0f, 1.0f, 2048, phase), true, 0.02f);
  EXPECT_EQ(s.record.peak, 1.0f);
  for (int i = 0; i < 3000; ++i) step(s, ring, {}, false, 0.05f);
  for (float v : s.spectrum) ASSERT_EQ(v, kMinusInf);
  for (float v : s.unrolled) ASSERT_EQ(v, 0.0f);
  for (float b : s.record.bands) EXPECT_EQ(b, 0.0f);
  EXPECT_NEAR(s.record.peak, 0.2f, 1e-6f);
  EXPECT_NEAR(s.record.level, 0.0f, 1e-6f);
  EXPECT_NEAR(s.record.mid, 0.0f, 1e-6f);
  EXPECT_NEAR(s.record.onset, 0.0f, 1e-30f);
}

TEST(AudioAnalysis, LongFrameStepsCountAsFiftyMilliseconds) {
  const BandTable table = make_band_table(kRate, 2048);
  const std::vector<float> loud(1024, -20.0f);
  const std::vector<float> quieter = spectrum_with({{40, -40.0f}, {100, -50.0f}});
  struct Case {
    float dt;
    bool same_as_005;
  };
  auto run = [&](float dt) {
    AudioAnalysis a;
    analyse_bands(a, table, loud, 0.02f);
    analyse_bands(a, table, quieter, dt);
    return a;
  };
  const AudioAnalysis reference = run(0.05f);
  for (Case c : {Case{0.05f, true}, Case{0.2f, true}, Case{5.0f, true}, Case{0.04f, false}}) {
    const AudioAnalysis a = run(c.dt);
    const bool same = a.level == reference.level && a.peak == reference.peak && a.bass == reference.bass &&
                      a.mid == reference.mid && a.treble == reference.treble && a.onset == reference.onset &&
                      a.average_flux == reference.average_flux && a.bands == reference.bands;
    EXPECT_EQ(same, c.same_as_005) << c.dt;
  }
}

TEST(AudioAnalysis, ANewSampleRateRebuildsTheBands) {
  AnalysisState s = make_analysis(2048, 0.8f, kRate);
  s.record.peak = 0.9f;
  AnalysisInput in;
  in.sample_rate = 44100.0f;
  in.frames_played = 44100;
  analysis_step(s, in);
  EXPECT_EQ(s.table.bin_hz, 44100.0f / 2048.0f);
  EXPECT_LT(s.record.peak, 0.9f);  // reset to 0.2, then eased
  EXPECT_EQ(s.position_seconds, 1.0);
}

TEST(AudioAnalysis, LoudnessIsTheRmsOfTheLatestThreeTenthsOfASecondInDbfs) {
  // Steady signals, a full window of each.
  struct Case {
    const char* what;
    float amplitude;
    bool square;
    float db;
  };
  for (Case c : {Case{"full-scale square", 1.0f, true, 0.0f}, Case{"full-scale sine", 1.0f, false, -3.0103f},
                 Case{"sine 30 dB down", 0.0316228f, false, -33.0103f}, Case{"square at 0.1", 0.1f, true, -20.0f},
                 Case{"sine far below the range", 1e-4f, false, -83.0103f}}) {
    SCOPED_TRACE(c.what);
    LoudnessWindow w = make_loudness_window(kRate);
    EXPECT_EQ(w.block_length, 480u);
    size_t phase = 0;
    std::vector<float> samples = sine(50.0f, c.amplitude, 48000, phase);
    if (c.square)
      for (float& x : samples) x = x >= 0.0f ? c.amplitude : -c.amplitude;
    loudness_add(w, samples);
    EXPECT_NEAR(loudness_db(w), c.db, 0.01f);
  }
  // The mapping: linear in decibels from -60 (0) to -6 (1).
  struct Unit {
    float db, unit;
  };
  for (Unit u : {Unit{-100.0f, 0.0f}, Unit{-60.0f, 0.0f}, Unit{-33.0f, 0.5f}, Unit{-6.0f, 1.0f}, Unit{0.0f, 1.0f},
                 Unit{std::numeric_limits<float>::quiet_NaN(), 0.0f}})
    EXPECT_NEAR(loudness_unit(u.db), u.unit, 1e-6f) << u.db;

  // Through the frames: it follows the samples, not the gain control, and
  // silence reads the floor exactly.
  AnalysisState s = make_analysis(2048, 0.8f, kRate);
  SpscRing<float> ring(65536);
  EXPECT_EQ(s.record.loudness, 0.0f);
  EXPECT_EQ(s.record.loudness_db, kLoudnessFloorDb);
  step(s, ring, std::vector<float>(800, 0.0f), true, 1.0f / 60.0f);
  EXPECT_EQ(s.record.loudness, 0.0f);
  EXPECT_EQ(s.record.loudness_db, kLoudnessFloorDb);
  size_t phase = 0;
  // 0.15 s of a full-scale sine: the window's whole blocks (16 of 480
  // samples, after the 800 zeros) hold 6880 of its samples, the rest of the
  // window's 14400 counting as silence.
  for (int i = 0; i < 9; ++i) step(s, ring, sine(1000.0f, 1.0f, 800, phase), true, 1.0f / 60.0f);
  EXPECT_NEAR(s.record.loudness_db, 10.0f * std::log10(0.5f * 6880.0f / 14400.0f), 0.01f);
  for (int i = 0; i < 51; ++i) step(s, ring, sine(1000.0f, 1.0f, 800, phase), true, 1.0f / 60.0f);
  EXPECT_NEAR(s.record.loudness_db, -3.0103f, 0.01f);
  EXPECT_EQ(s.record.loudness, 1.0f);
  // The same tune 30 dB down reads 30 dB lower once the window holds only it,
  // where the normalised bands are back near their loud values.
  for (int i = 0; i < 120; ++i) step(s, ring, sine(1000.0f, 0.0316228f, 800, phase), true, 1.0f / 60.0f);
  EXPECT_NEAR(s.record.loudness_db, -33.0103f, 0.01f);
  EXPECT_NEAR(s.record.loudness, 0.4998f, 0.001f);
  EXPECT_GT(s.record.bands[8], 0.8f);
  // Zeros: the window empties in a little over 0.3 s (the block being
  // gathered still held 320 samples of the tune): after 19 frames of 800.
  for (int i = 0; i < 18; ++i) {
    step(s, ring, std::vector<float>(800, 0.0f), true, 1.0f / 60.0f);
    EXPECT_GT(s.record.loudness_db, -60.0f) << i;
  }
  step(s, ring, std::vector<float>(800, 0.0f), true, 1.0f / 60.0f);
  EXPECT_EQ(s.record.loudness_db, kLoudnessFloorDb);
  EXPECT_EQ(s.record.loudness, 0.0f);
  // Loud, then stopped: 0 at once.
  for (int i = 0; i < 30; ++i) step(s, ring, sine(1000.0f, 1.0f, 800, phase), true, 1.0f / 60.0f);
  EXPECT_EQ(s.record.loudness, 1.0f);
  step(s, ring, {}, false, 1.0f / 60.0f);
  EXPECT_EQ(s.record.loudness, 0.0f);
  EXPECT_EQ(s.record.loudness_db, kLoudnessFloorDb);
}

TEST(AudioAnalysis, StepsAllocateNothing) {
  if (!alloc::counting()) GTEST_SKIP() << "allocation counting is not built in";
  AnalysisState s = make_analysis(2048, 0.8f, kRate);
  SpscRing<float> ring(65536);
  size_t phase = 0;
  const std::vector<float> block = sine(440.0f, 0.5f, 800, phase);
  const alloc::Mark before = alloc::mark();
  for (int i = 0; i < 20; ++i) {
    ring.push_bulk(block.data(), block.size());
    AnalysisInput in;
    in.samples = &ring;
    in.playing = i % 3 != 0;
    in.sample_rate = kRate;
    in.dt = 0.016f;
    analysis_step(s, in);
  }
  EXPECT_EQ(alloc::since(before).thread, 0u);
}

}  // namespace
}  // namespace kestro
