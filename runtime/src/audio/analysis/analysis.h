// The per-frame analysis of what the mixer played, on the window thread: a
// smoothed magnitude spectrum in decibels from a Blackman-windowed FFT of the
// latest N mono samples, sixteen logarithmic bands normalised by an automatic
// gain control, bass, mid and treble, an overall level and an onset pulse from
// the spectral flux, and the loudness: the RMS of the latest 0.3 s of samples in
// dBFS, not normalised. Every buffer is allocated at construction; a step
// allocates nothing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <kestro/audio.h>

#include "runtime/src/audio/fft/fft.h"
#include "runtime/src/audio/ring/ring.h"

namespace kestro {

constexpr size_t kBandCount = kAudioBandCount;
// e_k = 30 * (1600/3)^(k/16) Hz.
constexpr std::array<float, kBandCount + 1> kBandEdges = {
    30.0f,     44.41797f, 65.76519f, 97.37187f, 144.16867f, 213.456f,   316.0427f,   467.9325f, 692.8203f,
    1025.789f, 1518.782f, 2248.707f, 3329.433f, 4929.5547f, 7298.6934f, 10806.4375f, 15999.999f};

// The dBFS range that maps to 0 .. 1 (`AudioLevels::loudness`), and the least
// dBFS value reported (silence).
constexpr float kLoudnessMinDb = -60.0f;
constexpr float kLoudnessMaxDb = -6.0f;
constexpr float kLoudnessFloorDb = -100.0f;

// The FFT size after clamping to 32 .. 32768 and rounding up to a power of two.
uint32_t clamp_fft_size(uint32_t size);
// The spectrum smoothing: 0.8 when not finite, else clamped to 0 .. 1.
float clamp_smoothing(float smoothing);

// Band k covers the fractional bins lo[k] .. hi[k]; its centre lies at
// centre_hz[k].
struct BandTable {
  std::array<float, kBandCount> lo{};
  std::array<float, kBandCount> hi{};
  std::array<float, kBandCount> centre_hz{};
  float bin_hz = 0.0f;
};
BandTable make_band_table(float sample_rate, uint32_t fft_size);

struct AudioAnalysis {
  std::array<float, kBandCount> bands{};  // normalised 0 .. 1
  float level = 0.0f;
  float bass = 0.0f;
  float mid = 0.0f;
  float treble = 0.0f;
  float onset = 0.0f;
  float loudness = 0.0f;                 // loudness_unit(loudness_db)
  float loudness_db = kLoudnessFloorDb;  // dBFS of the latest 0.3 s
  std::array<float, kBandCount> previous_bands{};
  float peak = 0.2f;
  float average_flux = 0.0f;
};

// The decibel range that maps to 0 .. 1 (-100 .. -30 dB).
struct DecibelRange {
  float min = -100.0f;
  float max = -30.0f;
};

// Band analysis of the spectrum values `spectrum` (possibly none) for a frame
// step of `dt` seconds.
void analyse_bands(AudioAnalysis& a, const BandTable& table, std::span<const float> spectrum, float dt,
                   DecibelRange range = {});

// The loudness over a sliding window of the latest kLoudnessBlocks whole
// blocks of samples, each block about 10 ms (sample rate / 100 samples): the
// window's sums of squares, kept per block so that nothing drifts. Before the
// first blocks are gathered the missing ones count as silence.
constexpr size_t kLoudnessBlocks = 30;  // 0.3 s
struct LoudnessWindow {
  std::array<double, kLoudnessBlocks> blocks{};  // circular, the next whole block replaces blocks[next]
  size_t next = 0;
  double partial = 0.0;  // the sum of squares of the block being gathered
  uint32_t partial_count = 0;
  uint32_t block_length = 480;
};
LoudnessWindow make_loudness_window(float sample_rate);
// Adds mono samples to the window.
void loudness_add(LoudnessWindow& w, std::span<const float> samples);
// The window's RMS in dBFS (a full-scale square wave is 0, a full-scale sine
// about -3), kLoudnessFloorDb at the least.
float loudness_db(const LoudnessWindow& w);
// dBFS to 0 .. 1 over kLoudnessMinDb .. kLoudnessMaxDb, linear in decibels.
float loudness_unit(float db);

struct AnalysisState {
  uint32_t size = 0;  // N
  float smoothing = 0.8f;
  float sample_rate = 0.0f;
  DecibelRange range;
  std::vector<float> history;  // circular, written at history_write
  size_t history_write = 0;
  std::vector<float> unrolled;  // oldest first; zeros while silent
  std::vector<float> window;
  std::vector<float> real;      // the windowed input of the transform
  std::vector<float> smoothed;  // N/2
  std::vector<float> spectrum;  // N/2, dB; minus infinity while silent
  std::vector<float> scratch;   // for draining the analysis ring
  RealFft fft;                  // holds the spectrum's bins after a step
  BandTable table;
  AudioAnalysis record;
  LoudnessWindow loudness;
  double position_seconds = 0.0;  // of the current item
};

// `fft_size` and `smoothing` as given (clamped here).
AnalysisState make_analysis(uint32_t fft_size, float smoothing, float sample_rate, DecibelRange range = {});

// What one frame's analysis reads from the mixer's side.
struct AnalysisInput {
  SpscRing<float>* samples = nullptr;  // the analysis ring; may be null
  bool playing = false;
  uint64_t frames_played = 0;
  float sample_rate = 48000.0f;
  float dt = 0.0f;
};
void analysis_step(AnalysisState& s, const AnalysisInput& in);

}  // namespace kestro
