/*
 * Turns the mono samples drained from a ring into a smoothed decibel spectrum and a record of
 * band, level, onset and loudness values. make_analysis sizes the buffers and builds the window,
 * band table and loudness window; analysis_step then runs once per frame on that state. Samples go
 * both to a circular history, which feeds the transform and then analyse_bands, and to the
 * loudness window, which bypasses the gain control. The record carries its own past (peak,
 * previous bands, average flux), so analyse_bands must see the frames in order.
 */
#include "runtime/src/audio/analysis/analysis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace kestro {

// Clamping comes first because bit_ceil is undefined when the result does not fit the type. 100
// becomes 128, and 0 becomes 32.
uint32_t clamp_fft_size(uint32_t size) { return std::bit_ceil(std::clamp<uint32_t>(size, 32, 32768)); }

float clamp_smoothing(float smoothing) {
  // std::clamp would let NaN through, and a NaN factor would then stay in every smoothed bin.
  if (!std::isfinite(smoothing)) return 0.8f;
  return std::clamp(smoothing, 0.0f, 1.0f);
}

BandTable make_band_table(float sample_rate, uint32_t fft_size) {
  BandTable t;
  t.bin_hz = sample_rate / static_cast<float>(fft_size);
  for (size_t k = 0; k < kBandCount; ++k) {
    // Edges become fractional bin positions: at 48000 Hz and size 2048 a bin is 23.4375 Hz wide,
    // so the 30 Hz edge lies at 1.28.
    t.lo[k] = kBandEdges[k] / t.bin_hz;
    t.hi[k] = kBandEdges[k + 1] / t.bin_hz;
    t.centre_hz[k] = (t.lo[k] + t.hi[k]) / 2.0f * t.bin_hz;
  }
  return t;
}

namespace {

// The share of the remaining distance to cover in dt seconds. Being exponential, two half steps
// toward a fixed target land where one full step does, so the easing does not depend on the frame
// rate.
float ease_factor(float rate, float dt) { return 1.0f - std::exp(-rate * dt); }

}  // namespace

void analyse_bands(AudioAnalysis& a, const BandTable& table, std::span<const float> v, float dt, DecibelRange range) {
  const size_t count = v.size();
  const float span = range.max - range.min;
  // Minus infinity, the value of a silent bin, clamps to 0 here.
  auto norm = [&](float db) { return std::clamp((db - range.min) / span, 0.0f, 1.0f); };

  // 1-2. Each band's value.
  std::array<float, kBandCount> value{};
  if (count > 0) {
    for (size_t k = 0; k < kBandCount; ++k) {
      const float lo = table.lo[k], hi = table.hi[k];
      if (hi - lo < 1.0f) {
        // A band narrower than one bin is read between two neighbours. Band 0 spans 1.28 to 1.895
        // at 48000 Hz and size 2048, so c is about 1.088: mostly bin 1 with a little of bin 2.
        const float c = (lo + hi) / 2.0f - 0.5f;
        const size_t i = std::min(static_cast<size_t>(std::floor(std::max(c, 0.0f))), count - 1);
        const size_t j = std::min(i + 1, count - 1);
        const float ni = norm(v[i]);
        value[k] = ni + (norm(v[j]) - ni) * std::min(std::max(c - static_cast<float>(i), 0.0f), 1.0f);
      } else {
        const size_t from = static_cast<size_t>(std::floor(lo));
        // Partly covered bins count too: 2.806 to 4.155 reads bins 2, 3 and 4. A band wholly past
        // the last bin gets an empty loop and stays 0.
        const size_t to = std::min(static_cast<size_t>(std::ceil(hi)), count);  // exclusive
        float largest = 0.0f;
        for (size_t b = from; b < to; ++b) largest = std::max(largest, norm(v[b]));
        value[k] = largest;
      }
    }
  }
  // 3.
  dt = std::clamp(dt, 0.0f, 0.05f);
  // 4. Gain control.
  const float m = std::max(0.0f, *std::max_element(value.begin(), value.end()));
  if (m > a.peak) {
    a.peak = m;
  } else {
    // The peak rises at once but sinks slowly, and toward no less than 0.2, so quiet passages are
    // not blown up to full height.
    a.peak += (std::max(m, 0.2f) - a.peak) * ease_factor(0.3f, dt);
  }
  const float divisor = a.peak > 0.05f ? a.peak : 0.05f;
  // 5-6. Normalised bands and the flux.
  float flux = 0.0f;
  for (size_t k = 0; k < kBandCount; ++k) {
    a.bands[k] = std::clamp(value[k] / divisor, 0.0f, 1.0f);
    // Only rises add to the flux; a band that falls contributes nothing.
    flux += std::max(a.bands[k] - a.previous_bands[k], 0.0f);
  }
  // 7. Bass, mid and treble.
  std::array<float, 3> sum{}, n{};
  for (size_t k = 0; k < kBandCount; ++k) {
    const float c = table.centre_hz[k];
    // With the fixed band edges this puts bands 0 to 3 in bass, 4 to 10 in mid and 11 to 15 in
    // treble.
    const size_t range_index = c < 160.0f ? 0 : (c < 2500.0f ? 1 : 2);
    sum[range_index] += a.bands[k];
    n[range_index] += 1.0f;
  }
  float* outputs[3] = {&a.bass, &a.mid, &a.treble};
  for (size_t r = 0; r < 3; ++r) {
    const float target = n[r] > 0.0f ? sum[r] / n[r] : 0.0f;
    float& out = *outputs[r];
    // Rises follow at rate 30 and falls at rate 6, so a hit shows quickly and fades gently.
    out += (target - out) * ease_factor(target > out ? 30.0f : 6.0f, dt);
  }
  // 8. Level.
  float total = 0.0f;
  for (float b : a.bands) total += b;
  const float level = total / static_cast<float>(kBandCount);
  if (level > a.level) {
    a.level = level;
  } else {
    a.level += (level - a.level) * ease_factor(2.0f, dt);
  }
  // 9. Onset.
  a.onset *= std::exp2(-dt / 0.1f);
  // The test uses the average from before this frame, so a hit does not raise its own threshold.
  // The constant 0.4 keeps tiny changes after silence from triggering.
  if (flux > 1.8f * a.average_flux + 0.4f) a.onset = 1.0f;
  a.average_flux += (flux - a.average_flux) * ease_factor(0.8333333f, dt);
  // 10.
  a.previous_bands = a.bands;
}

LoudnessWindow make_loudness_window(float sample_rate) {
  LoudnessWindow w;
  const float length = std::isfinite(sample_rate) ? std::round(sample_rate / 100.0f) : 0.0f;
  // At least 1, since loudness_db divides by the length and loudness_add waits for the count to
  // reach it.
  w.block_length = static_cast<uint32_t>(std::clamp(length, 1.0f, 1e6f));
  return w;
}

void loudness_add(LoudnessWindow& w, std::span<const float> samples) {
  for (float x : samples) {
    const double v = std::isfinite(x) ? static_cast<double>(x) : 0.0;
    w.partial += v * v;
    // An unfinished block carries over to the next call, so the result does not depend on how the
    // samples are split.
    if (++w.partial_count == w.block_length) {
      w.blocks[w.next] = w.partial;
      w.next = (w.next + 1) % kLoudnessBlocks;
      w.partial = 0.0;
      w.partial_count = 0;
    }
  }
}

float loudness_db(const LoudnessWindow& w) {
  double sum = 0.0;
  for (double b : w.blocks) sum += b;
  const double mean_square = sum / (static_cast<double>(w.block_length) * kLoudnessBlocks);
  // Written as a negation so that NaN also yields the floor.
  if (!(mean_square > 0.0)) return kLoudnessFloorDb;
  return std::max(static_cast<float>(10.0 * std::log10(mean_square)), kLoudnessFloorDb);
}

float loudness_unit(float db) {
  if (!(db > kLoudnessMinDb)) return 0.0f;
  return std::min((db - kLoudnessMinDb) / (kLoudnessMaxDb - kLoudnessMinDb), 1.0f);
}

AnalysisState make_analysis(uint32_t fft_size, float smoothing, float sample_rate, DecibelRange range) {
  AnalysisState s;
  s.size = clamp_fft_size(fft_size);
  s.smoothing = clamp_smoothing(smoothing);
  s.sample_rate = sample_rate;
  s.range = range;
  const size_t n = s.size;
  s.history.assign(n, 0.0f);
  s.unrolled.assign(n, 0.0f);
  s.real.assign(n, 0.0f);
  s.smoothed.assign(n / 2, 0.0f);
  s.spectrum.assign(n / 2, -std::numeric_limits<float>::infinity());
  s.scratch.assign(1024, 0.0f);
  s.window.resize(n);
  for (size_t i = 0; i < n; ++i) {
    // Dividing by n rather than n - 1 makes the window periodic, with its maximum exactly at n /
    // 2.
    const double x = static_cast<double>(i) / static_cast<double>(n);
    s.window[i] = static_cast<float>(0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * x) +
                                     0.08 * std::cos(4.0 * std::numbers::pi * x));
  }
  s.fft = make_real_fft(s.size);
  s.table = make_band_table(sample_rate, s.size);
  s.loudness = make_loudness_window(sample_rate);
  return s;
}

void analysis_step(AnalysisState& s, const AnalysisInput& in) {
  const size_t n = s.size;
  // 1. Collect the mono mix into the history.
  if (in.samples) {
    // Draining happens even when nothing is playing, so stale samples do not pile up in the ring.
    while (size_t got = in.samples->pop_bulk(s.scratch.data(), s.scratch.size())) {
      for (size_t i = 0; i < got; ++i) {
        // A live input's samples come as the server hands them: one that is
        // not finite or out of range would stay in the smoothed spectrum.
        float& x = s.scratch[i];
        x = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
        s.history[s.history_write] = x;
        s.history_write = (s.history_write + 1) % n;
      }
      // Must follow the loop above, which cleans scratch in place.
      loudness_add(s.loudness, std::span<const float>(s.scratch.data(), got));
    }
  }
  // 2. A new sample rate: new bands and a fresh record.
  if (std::fabs(in.sample_rate - s.sample_rate) > 0.5f) {
    s.sample_rate = in.sample_rate;
    s.table = make_band_table(s.sample_rate, s.size);
    // The history and smoothed magnitudes are kept; only the record, bands and loudness start
    // over.
    s.record = AudioAnalysis{};
    s.loudness = make_loudness_window(s.sample_rate);
  }
  if (!in.playing) {
    // 3. Silent.
    analyse_bands(s.record, s.table, {}, in.dt, s.range);
    std::fill(s.spectrum.begin(), s.spectrum.end(), -std::numeric_limits<float>::infinity());
    std::fill(s.unrolled.begin(), s.unrolled.end(), 0.0f);
    // Silence: what the window held counts no more.
    s.loudness = make_loudness_window(s.sample_rate);
    s.record.loudness = 0.0f;
    s.record.loudness_db = kLoudnessFloorDb;
  } else {
    // 4-5. Oldest first, windowed.
    for (size_t i = 0; i < n; ++i) s.unrolled[i] = s.history[(s.history_write + i) % n];
    for (size_t i = 0; i < n; ++i) s.real[i] = s.unrolled[i] * s.window[i];
    // 6-7. The input is real: bins 0 .. N/2 are the whole spectrum.
    real_fft_forward(s.fft, s.real.data());
    const float* re = s.fft.re.data();
    const float* im = s.fft.im.data();
    const float n_f = static_cast<float>(n);
    const float keep = s.smoothing, take = 1.0f - s.smoothing;
    for (size_t k = 0; k < n / 2; ++k) {
      const float m = std::sqrt(re[k] * re[k] + im[k] * im[k]) / n_f;
      // Smoothing acts on linear magnitudes, before the decibels. A smoothing of 1 would hold the
      // old values for good.
      s.smoothed[k] = s.smoothed[k] * keep + m * take;
      // The lower bound avoids the logarithm of 0 and limits a playing spectrum to -240 dB.
      s.spectrum[k] = 20.0f * std::log10(std::max(s.smoothed[k], 1e-12f));
    }
    // 8.
    analyse_bands(s.record, s.table, s.spectrum, in.dt, s.range);
    // 9. The loudness, from the samples themselves.
    s.record.loudness_db = loudness_db(s.loudness);
    s.record.loudness = loudness_unit(s.record.loudness_db);
  }
  // 10.
  s.position_seconds = static_cast<double>(in.frames_played) / static_cast<double>(in.sample_rate);
}

}  // namespace kestro
