#include "runtime/src/headless/record.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstring>

namespace kestro {
namespace {

std::atomic<int> g_interrupt{0};
static_assert(std::atomic<int>::is_always_lock_free);  // safe to store from a signal handler

void note_interrupt(int signal) { g_interrupt.store(signal, std::memory_order_relaxed); }

// Frames read back at once: frame i renders while frame i - 1 is read.
constexpr size_t kReadbackSlots = 2;
// Slots between the main thread and the encoder: how far encoding may lag
// (each holds a whole frame).
constexpr size_t kHandoffSlots = 2;
// Interleaved samples in one sound slot (4096 stereo frames).
constexpr size_t kSoundChunk = 8192;

void encode_slots(Recorder& r) {
  pthread_setname_np(pthread_self(), "kestro-encode");
  Handoff<RecordSlot>& h = *r.handoff;
  for (;;) {
    RecordSlot& slot = handoff_next(h);
    const RecordSlot::Kind kind = slot.kind;
    // After a failure the slots are still taken, so the main thread never
    // waits for room; it stops at its next frame.
    if (!r.failed.load(std::memory_order_relaxed) && kind != RecordSlot::Kind::End) {
      Status done = kind == RecordSlot::Kind::Picture
                        ? add_video_picture(*r.video, slot.index, slot.pixels, r.readback.padded_row)
                        : add_video_sound(*r.video, slot.sound);
      if (!done) {
        r.failure = done.error();
        r.failed.store(true, std::memory_order_release);
      }
    }
    handoff_release(h);
    if (kind == RecordSlot::Kind::End) return;
  }
}

void publish_sound(Recorder& r) {
  if (!r.sound) return;
  r.sound = nullptr;
  handoff_publish(*r.handoff);
}

void take_sound(void* self, const float* stereo, size_t samples) {
  Recorder& r = *static_cast<Recorder*>(self);
  while (samples > 0) {
    if (!r.sound) {
      r.sound = &handoff_acquire(*r.handoff);
      r.sound->kind = RecordSlot::Kind::Sound;
      r.sound->sound.clear();
    }
    const size_t n = std::min(samples, kSoundChunk - r.sound->sound.size());
    r.sound->sound.insert(r.sound->sound.end(), stereo, stereo + n);  // within the reserved chunk
    stereo += n;
    samples -= n;
    if (r.sound->sound.size() == kSoundChunk) publish_sound(r);
  }
}

// Waits for the waiting frame's readback and hands its rows to the encoder.
void hand_over(Recorder& r, const GpuContext& gpu) {
  if (!r.waiting) return;
  r.waiting = false;
  const size_t readback_slot = r.waiting_index % kReadbackSlots;
  auto mapped = wait_readback(r.readback, gpu, readback_slot);
  if (!mapped) {
    if (r.main_failure.empty()) r.main_failure = mapped.error();
    end_readback(r.readback, readback_slot);
    return;
  }
  // The frame's sound so far goes first.
  publish_sound(r);
  RecordSlot& slot = handoff_acquire(*r.handoff);
  slot.kind = RecordSlot::Kind::Picture;
  slot.index = r.waiting_index;
  std::memcpy(slot.pixels.data(), mapped.value().data(), slot.pixels.size());
  end_readback(r.readback, readback_slot);
  handoff_publish(*r.handoff);
}

// Ends the encoding thread: the sound so far, then the end.
void end_encoder(Recorder& r) {
  if (!r.encoder.joinable()) return;
  publish_sound(r);
  RecordSlot& slot = handoff_acquire(*r.handoff);
  slot.kind = RecordSlot::Kind::End;
  handoff_publish(*r.handoff);
  r.encoder.join();
}

}  // namespace

Recorder::~Recorder() { end_encoder(*this); }

Result<std::unique_ptr<Recorder>> start_recorder(const GpuContext& gpu, const CaptureTarget& target,
                                                 const std::string& path, double fps, double sound_rate) {
  return start_recorder(gpu, target, path, VideoSpec{.fps = fps, .sound_rate = sound_rate});
}

Result<std::unique_ptr<Recorder>> start_recorder(const GpuContext& gpu, const CaptureTarget& target,
                                                 const std::string& path, VideoSpec spec) {
  spec.bgra = target.format == WGPUTextureFormat_BGRA8Unorm || target.format == WGPUTextureFormat_BGRA8UnormSrgb;
  spec.width = target.width;
  spec.height = target.height;
  auto r = std::make_unique<Recorder>();
  r->path = path;
  auto opened = open_video(path, spec);
  if (!opened) return Failure{opened.error()};
  r->video = std::move(opened.value());
  r->readback = make_readback_ring(gpu, target.width, target.height, kReadbackSlots,
                                   {.buffer = "kestro-record", .encoder = "record", .what = "frame"});
  r->handoff = std::make_unique<Handoff<RecordSlot>>(kHandoffSlots);
  for (RecordSlot& slot : r->handoff->slots) {
    slot.pixels.resize(static_cast<size_t>(r->readback.size));
    slot.sound.reserve(kSoundChunk);
  }
  Recorder* self = r.get();
  r->encoder = std::thread([self] { encode_slots(*self); });
  return r;
}

void record_frame(Recorder& r, const GpuContext& gpu, const CaptureTarget& target, uint64_t i) {
  // Frame i's copy is queued behind its rendering before frame i - 1 is read,
  // so the GPU works on frame i meanwhile.
  start_readback(r.readback, gpu, target.texture.get(), i % kReadbackSlots);
  hand_over(r, gpu);
  r.waiting = true;
  r.waiting_index = i;
  r.frames = i + 1;
}

MixSink recorder_sink(Recorder& r) { return MixSink{&r, take_sound}; }

bool recorder_failed(const Recorder& r) { return !r.main_failure.empty() || r.failed.load(std::memory_order_acquire); }

Status finish_recorder(Recorder& r, const GpuContext& gpu, const CaptureTarget& target) {
  // A run that quit before its first frame records the texture as it is.
  if (r.frames == 0) record_frame(r, gpu, target, 0);
  hand_over(r, gpu);
  end_encoder(r);
  if (!r.main_failure.empty()) return Failure{r.main_failure};
  if (r.failed.load(std::memory_order_acquire)) return Failure{r.failure};
  return finish_video(*r.video);
}

Status commit_recorder(Recorder& r) { return commit_video(*r.video); }

Status commit_recorder(Recorder& r, const std::string& path) {
  r.video->file.path = path;
  return commit_video(*r.video);
}

std::string partial_recording_path(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot <= name) return path + ".partial";
  return path.substr(0, dot) + ".partial" + path.substr(dot);
}

void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int interrupt_signal() { return g_interrupt.load(std::memory_order_relaxed); }

void release_interrupts() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void abandon_recorder(Recorder& r, const GpuContext& gpu) {
  // Every mapping is settled before its buffer goes.
  for (size_t s = 0; s < r.readback.count; ++s) {
    if (!r.readback.slots[s].busy) continue;
    (void)wait_readback(r.readback, gpu, s);
    end_readback(r.readback, s);
  }
  r.waiting = false;
  end_encoder(r);
  r.video.reset();
}

}  // namespace kestro
