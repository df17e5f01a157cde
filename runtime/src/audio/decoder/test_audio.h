// Audio files for tests and benchmarks, written with libsndfile: interleaved
// float samples saved as 16-bit WAV or FLAC, or as Ogg Vorbis or MP3.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "runtime/src/audio/mixer/mixer.h"

namespace kestro::testing {

enum class AudioFileKind { Wav16, Flac16, OggVorbis, WavFloat, Mp3 };

inline int sndfile_format(AudioFileKind kind) {
  switch (kind) {
    case AudioFileKind::Wav16: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case AudioFileKind::Flac16: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioFileKind::OggVorbis: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case AudioFileKind::WavFloat: return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    case AudioFileKind::Mp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  }
  return 0;
}

// Writes `samples` (interleaved, `channels` per frame) to `path`; false when
// libsndfile refuses. `make(frame, channel)` variants write long files in
// pieces without holding them.
template <typename Make>
bool write_audio_file(const std::string& path, AudioFileKind kind, int rate, int channels, int64_t frames,
                      Make&& make) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = sndfile_format(kind);
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  // 16-bit files get whole steps of 1/32768 (what reading them gives back),
  // rounded to nearest; others get the floats as they are.
  const bool pcm = kind == AudioFileKind::Wav16 || kind == AudioFileKind::Flac16;
  std::vector<float> block(4096 * static_cast<size_t>(channels));
  std::vector<short> shorts(block.size());
  for (int64_t at = 0; at < frames;) {
    const int64_t n = std::min<int64_t>(4096, frames - at);
    for (int64_t i = 0; i < n; ++i)
      for (int c = 0; c < channels; ++c) block[static_cast<size_t>(i * channels + c)] = make(at + i, c);
    for (size_t i = 0; pcm && i < block.size(); ++i)
      shorts[i] = static_cast<short>(std::clamp(std::lround(block[i] * 32768.0f), -32768L, 32767L));
    if ((pcm ? sf_writef_short(f, shorts.data(), n) : sf_writef_float(f, block.data(), n)) != n) {
      sf_close(f);
      return false;
    }
    at += n;
  }
  return sf_close(f) == 0;
}

inline bool write_audio_file(const std::string& path, AudioFileKind kind, int rate, int channels,
                             const std::vector<float>& samples) {
  return write_audio_file(path, kind, rate, channels, static_cast<int64_t>(samples.size()) / channels,
                          [&](int64_t frame, int c) { return samples[static_cast<size_t>(frame * channels + c)]; });
}

// A 16-bit value as a float sample: exact in every 16-bit format.
inline float pcm16(int value) { return static_cast<float>(value) / 32768.0f; }

// A sine of `hz` at `amplitude`, frame `i` at `rate`.
inline float sine(int64_t i, double hz, double rate, double amplitude) {
  return static_cast<float>(amplitude * std::sin(2.0 * 3.14159265358979323846 * hz * static_cast<double>(i) / rate));
}

// A file's samples as libsndfile reads them, interleaved floats.
inline std::vector<float> read_audio_file(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> out(static_cast<size_t>(info.frames * info.channels));
  out.resize(static_cast<size_t>(sf_readf_float(f, out.data(), info.frames) * info.channels));
  sf_close(f);
  return out;
}

// Pops everything a track's decoder makes until it finishes (the consumer side,
// off the audio thread).
inline std::vector<float> drain_track(Track& t) {
  std::vector<float> out;
  std::vector<float> block(8192);
  for (;;) {
    const uint32_t seen = t.progress.load(std::memory_order_acquire);
    const bool finished = t.finished.load(std::memory_order_acquire);
    const size_t got = t.samples.pop_bulk(block.data(), block.size());
    out.insert(out.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(got));
    if (got > 0) continue;
    if (finished) return out;
    t.progress.wait(seen, std::memory_order_acquire);
  }
}

}  // namespace kestro::testing
