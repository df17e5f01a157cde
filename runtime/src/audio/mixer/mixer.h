// The mixer: runs on the output stream's audio thread inside its data callback.
// It applies the commands queued by the window thread, renders the current
// source or track into left and right blocks, feeds a mono copy to the
// analysis ring, and writes the output with a per-frame gain ramp and a 25 ms
// fade, converted to the device's sample format and channel layout.
//
// Threads: once the output runs, the mixer record is touched only by the audio
// thread. It talks to the window thread only through the rings of
// `AudioRings` (commands and messages in, released objects and analysis
// samples out) and the atomics of `AudioShared`. Nothing here allocates,
// frees, locks or blocks: replaced sources and tracks go back to the window
// thread through the return ring.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <kestro/audio.h>

#include "runtime/src/audio/ring/ring.h"

namespace kestro {

// AudioSource, the app's own sound, is public (<kestro/audio.h>).
// Releases a boxed source (window thread only).
void release_source(AudioSource* source);

enum class TrackStatus : int32_t { Decoding, Ready, Failed };

// A track being decoded: the decoder pushes interleaved stereo samples, the
// mixer pops them. The message is written before the status turns Failed.
// `progress` changes after every push and when the decoder finishes, so that a
// consumer off the audio thread can wait on it.
struct Track {
  explicit Track(size_t capacity_samples) : samples(capacity_samples) {}
  SpscRing<float> samples;
  std::atomic<bool> finished{false};
  std::atomic<TrackStatus> status{TrackStatus::Decoding};
  std::atomic<uint32_t> progress{0};
  std::string message;
};
// A track handle boxed for the trip through the rings.
using TrackBox = std::shared_ptr<Track>;

enum class CommandKind : int32_t { Stop = 0, Pause = 1, Play = 2, SetTrack = 3, SetSource = 4, Volume = 5 };

// One command from the window thread. The payload is owned: a TrackBox* for
// SetTrack, an AudioSource* for SetSource, null otherwise.
struct AudioCommand {
  int32_t kind = 0;
  float value = 0.0f;         // Volume: the target gain
  float ramp_seconds = 0.0f;  // Volume: the ramp time
  void* payload = nullptr;
};
static_assert(sizeof(AudioCommand) == 24);
// Releases a command's payload (window thread only).
void release_payload(AudioCommand& command);

constexpr size_t kMaxMessageBytes = kAudioMessageBytes;
struct AudioMessage {
  uint32_t size = 0;
  uint8_t data[256] = {};
};
static_assert(sizeof(AudioMessage) == 260);

// An object the audio thread hands back for release on the window thread.
struct AudioObject {
  AudioSource* source = nullptr;
  TrackBox* track = nullptr;
};
static_assert(sizeof(AudioObject) == 16);
// Releases whatever the object holds (window thread only).
void release_object(AudioObject& object);

constexpr size_t kCommandRingCapacity = 64;
constexpr size_t kMessageRingCapacity = 1024;
constexpr size_t kReturnRingCapacity = 64;
constexpr size_t kAnalysisRingCapacity = 65536;

struct AudioRings {
  SpscRing<AudioCommand> commands{kCommandRingCapacity};  // window -> audio
  SpscRing<AudioMessage> messages{kMessageRingCapacity};  // window -> audio
  SpscRing<AudioObject> returns{kReturnRingCapacity};     // audio -> window
  SpscRing<float> analysis{kAnalysisRingCapacity};        // audio -> window: the mono mix
};

// Shared between the window thread and the audio thread; atomics only.
struct AudioShared {
  std::atomic<uint64_t> latency_ns{0};
  // Callbacks that found the track's ring short while its decoder was still
  // running.
  std::atomic<uint64_t> underruns{0};
  std::atomic<uint64_t> frames_rendered{0};
  std::atomic<uint64_t> frames_played{0};  // of the current item
  // The track the mixer holds (its Track), null for a source or nothing, and
  // the frames of it mixed so far, the last partial block's included.
  std::atomic<const void*> item{nullptr};
  std::atomic<uint64_t> item_frames{0};
  std::atomic<double> sample_rate{48000.0};
  std::atomic<bool> playing{false};
};

enum class SampleFormat : uint8_t { F32, S16, U16, S32 };

constexpr uint32_t kBlockFrames = 1024;
// Objects the return ring could not take, kept for the next callback: each of
// the 64 queued commands hands back at most two.
constexpr size_t kPendingReturns = 2 * kCommandRingCapacity;

struct Mixer {
  std::array<float, kBlockFrames> left{};
  std::array<float, kBlockFrames> right{};
  std::array<float, kBlockFrames> mono{};
  std::array<float, 2 * kBlockFrames> scratch{};  // interleaved samples popped from a track
  AudioShared* shared = nullptr;
  AudioRings* rings = nullptr;
  TrackBox* track = nullptr;
  AudioSource* source = nullptr;
  float gain = 1.0f;
  float gain_step = 1.0f;
  float target_gain = 1.0f;
  float fade = 0.0f;
  float fade_step = 1.0f;
  float sample_rate = 48000.0f;
  bool fading = false;
  bool playing = false;
  bool starved = false;  // this callback found the track's ring short
  // The stream's layout, fixed when the output opens.
  SampleFormat format = SampleFormat::F32;
  uint32_t channels = 2;
  uint64_t stream_latency_ns = 0;  // what the stream reports to each callback
  std::array<AudioObject, kPendingReturns> pending{};
  size_t pending_count = 0;
};

// The mixer's state at the start of the output: gain 1, no fade, stopped, a
// 25 ms fade step. Keeps the buffers, rings and shared record.
void mixer_reset(Mixer& m, float sample_rate);
// Pops every command and message and acts on them in order.
void mixer_apply_commands(Mixer& m);
// Renders `frames` (at most 1024) into left and right.
void mixer_render(Mixer& m, uint32_t frames);
// The data callback: `buffer` holds `samples` interleaved samples of
// `m.channels` channels in `m.format`.
void mixer_callback(Mixer& m, void* buffer, size_t samples, uint64_t latency_ns);

int16_t to_s16(float v);
uint16_t to_u16(float v);
int32_t to_s32(float v);

// Sets flush-to-zero and denormals-are-zero for the calling thread.
void flush_denormals();

// Keeps the calling thread's floating-point modes across its life, for running
// the callback on a thread other than the audio thread (tests, benchmarks).
struct FloatModeScope {
  FloatModeScope();
  ~FloatModeScope();
  FloatModeScope(const FloatModeScope&) = delete;
  FloatModeScope& operator=(const FloatModeScope&) = delete;
  uint32_t saved = 0;
};

}  // namespace kestro
