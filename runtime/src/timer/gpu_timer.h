// The GPU pass timer: timestamp writes for the passes that ask for them, the
// resolve of a frame's queries one frame later into one of four readback
// slots, and the collection of mapped slots into the frame statistics. Nothing
// here blocks: readbacks are collected only once mapped, and the device is
// polled without waiting.
//
// Per frame, on the main thread:
//   update:  timer_collect(timer, gpu, stats)            first thing
//   render:  timer_pass_writes(timer, "scene") ...       per timed pass
//            EndFrame f = timer_end_frame(timer)         after the output's finish
//            Owned<WGPUCommandBuffer> r = timer_resolve(timer, device, f)
//            submit the frame's command buffer, then r when present
//            timer_request_readbacks(timer)
// A headless run ends with timer_flush after its final wait.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "runtime/src/gpu/context.h"
#include "runtime/src/stats/stats.h"
#include "runtime/src/timer/slots.h"
#include "runtime/src/timer/timing.h"

namespace kestro {

// The flag a slot's map callback raises. Shared between the timer and any
// mapping in flight, so a callback that arrives after the timer is gone (a
// lost or dropped device) still has a flag to write.
struct ReadyFlag {
  std::atomic<bool> ready{false};
  std::atomic<uint32_t> references{1};
};

struct TimerSlotBuffer {
  Owned<WGPUBuffer> buffer;  // "kestro-timer-readback", 2048 bytes, map-read | copy-dst
  ReadyFlag* flag = nullptr;
};

struct GpuTimer {
  Owned<WGPUQuerySet> query_set;     // "kestro-timer", 1024 timestamps
  Owned<WGPUBuffer> resolve_buffer;  // "kestro-timer-resolve", 8192 bytes
  std::array<TimerSlotBuffer, timer::kSlotCount> slots;
  timer::TimerBook book;
  timer::TimingScratch scratch;
  double period = 1.0;  // nanoseconds per tick
  // Storage for the writes handed to each pass of the frame being recorded.
  std::array<WGPUPassTimestampWrites, timer::kMaxPasses> writes{};

  GpuTimer() = default;
  GpuTimer(const GpuTimer&) = delete;
  GpuTimer& operator=(const GpuTimer&) = delete;
  ~GpuTimer();
};

// The timer for this device, or null when the device lacks timestamp queries
// (after printing "[kestro] this GPU can't time passes (no TIMESTAMP_QUERY):
// GPU times are left out" to standard error).
std::unique_ptr<GpuTimer> create_gpu_timer(const GpuContext& gpu);

// Timestamp writes for a pass about to begin, drawing into `target`, or null
// when the pass runs untimed (no timer, no slot this frame, or 128 passes
// timed already). The pointer stays valid until the frame's end.
const WGPUPassTimestampWrites* timer_pass_writes(GpuTimer* timer, std::string_view pass_name,
                                                 PassTarget target = PassTarget::Offscreen);

// Closes the frame being recorded.
timer::EndFrame timer_end_frame(GpuTimer* timer);

// Encodes the resolve and copy of every recorded slot except the frame's own
// ("kestro-timer-resolve"); null when there is nothing to resolve. Submit it
// after the frame's own command buffer.
Owned<WGPUCommandBuffer> timer_resolve(GpuTimer* timer, WGPUDevice device, timer::EndFrame frame);

// Requests read mappings of the slots resolved and not yet mapping.
void timer_request_readbacks(GpuTimer* timer);

// Turns every slot whose mapping has reported (mappings report spontaneously,
// so nothing is polled) into a GpuFrameTiming for the statistics (when there are statistics) and picks the
// slot for the next frame.
// With `load`, every frame read back is also added to it.
void timer_collect(GpuTimer* timer, FrameStats* stats, GpuLoad* load = nullptr);

// The final flush of a headless run: closes the current frame, waits for the
// GPU, resolves every recorded slot (the current one included), submits,
// requests the readbacks, waits again, collects, and leaves the timer inactive.
void timer_flush(GpuTimer* timer, const GpuContext& gpu, FrameStats* stats);

}  // namespace kestro
