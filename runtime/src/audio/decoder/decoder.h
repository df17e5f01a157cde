// Audio files played as tracks: a decoder thread reads the file through
// libsndfile (WAV, AIFF, FLAC, Ogg Vorbis, Opus and the rest it opens) or,
// for MP3 and the formats libsndfile lacks (AAC in .m4a, for one), through
// FFmpeg's libraries, turns it into stereo, converts it to the engine's sample rate with
// libsamplerate and pushes interleaved samples onto the track's ring, which
// holds two seconds: a long file is streamed, never held.
//
// Threads: the decoder thread is the ring's only producer; the mixer (on the
// audio thread, or on the main thread in an offline run) its only consumer.
// When the ring is full the decoder sleeps a few milliseconds and looks again:
// the consumer is the audio thread, which must not wake anyone. It publishes
// `progress` after each push and when it ends, for a consumer that may wait.
// When it ends it sets the track's status (Ready, or Failed with the message
// written first) and then `finished`.
//
// The decoders' own messages (mpg123's on standard error while libsndfile
// opens a file, FFmpeg's log) never reach the terminal: they are caught and
// folded into the failure's one line, or dropped when the file plays.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "runtime/src/audio/mixer/mixer.h"
#include "runtime/src/base/result.h"

namespace kestro {

// Seconds of audio the track's ring holds.
inline constexpr double kTrackRingSeconds = 2.0;
// Frames read from the file at a time.
inline constexpr size_t kDecodeChunkFrames = 4096;

// What the open file says about itself.
struct TrackFileInfo {
  double sample_rate = 0.0;
  int channels = 0;
  int64_t frames = -1;    // as the header says; -1 when it does not say
  double seconds = -1.0;  // the track's length as the file says (FFmpeg's estimate); -1 when unknown
  std::string format;     // the container's name, "WAV (Microsoft)", "QuickTime / MOV"
};

struct TrackDecoder {
  std::shared_ptr<Track> track;
  TrackFileInfo info;
  float sample_rate = 48000.0f;  // the rate the ring is filled at
  std::atomic<bool> stop{false};
  std::thread thread;
  // Opaque state of the open file and the converter, owned by the thread.
  struct Work;
  std::unique_ptr<Work> work;

  TrackDecoder() = default;
  TrackDecoder(const TrackDecoder&) = delete;
  TrackDecoder& operator=(const TrackDecoder&) = delete;
  // Stops the thread and waits for it.
  ~TrackDecoder();
};

// Opens `path` (a regular file whose header libsndfile or FFmpeg reads and
// believes) and
// starts its decoder thread, filling a ring of two seconds at `sample_rate`.
// The failure says why, beginning with the path.
Result<std::unique_ptr<TrackDecoder>> start_track_decoder(const std::string& path, float sample_rate);

// Asks the thread to stop and waits for it; the track is then finished (and
// Failed with "stopped" unless it had ended). Safe to call twice.
void stop_track_decoder(TrackDecoder& decoder);

// A track that never plays: status Failed with `message`, finished.
std::shared_ptr<Track> failed_track(const std::string& message);

// Blocks until the track's ring holds at least `samples` samples or the track
// is finished. Never called on the audio thread.
void wait_for_track(Track& track, size_t samples);

}  // namespace kestro
