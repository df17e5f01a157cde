/*
 * Times render passes with GPU timestamp queries and reads the results back without stalling the
 * frame. A frame's passes get their query pairs from timer_pass_writes; timer_end_frame closes the
 * frame, and timer_resolve encodes the copy into a slot's readback buffer. Once the caller has
 * submitted that, timer_request_readbacks maps the slot, and a later timer_collect passes the
 * times to the stats. TimerBook decides which slot does what, while a counted ReadyFlag links each
 * slot to its map callback. The timer_ functions accept a null timer, so callers need no check of
 * their own.
 */
#include "runtime/src/timer/gpu_timer.h"

#include <cstdio>

#include "runtime/src/base/messages.h"
#include "runtime/src/gpu/draw.h"

namespace kestro {
namespace {

using namespace timer;

// The slot holds one reference and each pending map callback another; whoever drops the last one
// deletes the flag.
void release_flag(ReadyFlag* flag) {
  if (flag && flag->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete flag;
}

// Runs wherever the GPU layer notices the mapping finished (inside a submit, a
// poll or a wait, possibly on another thread); only raises the flag and drops
// the callback's reference.
void on_mapped(WGPUMapAsyncStatus status, WGPUStringView, void* flag_pointer, void*) {
  auto* flag = static_cast<ReadyFlag*>(flag_pointer);
  // Pairs with the acquire load in timer_collect. A failed mapping leaves the flag down, so its
  // slot is not read. The store must precede the release, which may delete the flag.
  if (status == WGPUMapAsyncStatus_Success) flag->ready.store(true, std::memory_order_release);
  release_flag(flag);
}

}  // namespace

// Drops only the slots' own references, so a callback that arrives after the timer is gone still
// finds its flag alive.
GpuTimer::~GpuTimer() {
  for (TimerSlotBuffer& slot : slots) release_flag(slot.flag);
}

std::unique_ptr<GpuTimer> create_gpu_timer(const GpuContext& gpu) {
  if (!gpu.has_timestamps) {
    say(Message::NoGpuTimes);
    return nullptr;
  }
  WGPUDevice device = gpu.device.get();
  auto t = std::make_unique<GpuTimer>();
  WGPUQuerySetDescriptor query_desc{};
  query_desc.label = label("kestro-timer");
  query_desc.type = WGPUQueryType_Timestamp;
  query_desc.count = kQueryCount;
  t->query_set = Owned<WGPUQuerySet>(wgpuDeviceCreateQuerySet(device, &query_desc));
  // WebGPU lets a MapRead buffer be used only as a copy target besides, so queries cannot resolve
  // straight into the readback buffers and pass through this one.
  t->resolve_buffer = make_buffer(device, "kestro-timer-resolve",
                                  WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc, kResolveBufferBytes);
  for (TimerSlotBuffer& slot : t->slots) {
    slot.buffer =
        make_buffer(device, "kestro-timer-readback", WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, kSlotBytes);
    slot.flag = new ReadyFlag;
  }
  // This WebGPU layer reports timestamps in nanoseconds.
  t->period = 1.0;
  t->book = make_timer_book();
  t->scratch = make_timing_scratch();
  return t;
}

const WGPUPassTimestampWrites* timer_pass_writes(GpuTimer* timer, std::string_view pass_name, PassTarget target) {
  if (!timer) return nullptr;
  // Read before register_pass can change the count, so that k is the new pass's own index.
  const uint32_t k = timer->book.pass_count;
  auto queries = register_pass(timer->book, pass_name, target);
  // Without queries the pass still runs, just untimed.
  if (!queries) return nullptr;
  WGPUPassTimestampWrites& w = timer->writes[k];
  w = WGPUPassTimestampWrites{};
  w.querySet = timer->query_set.get();
  w.beginningOfPassWriteIndex = queries->begin;
  w.endOfPassWriteIndex = queries->end;
  return &w;
}

EndFrame timer_end_frame(GpuTimer* timer) {
  if (!timer) return EndFrame{};
  return end_frame(timer->book);
}

namespace {

// An empty plan gives a null command buffer, which timer_flush tests for. Each step resolves at
// its own offset in the shared buffer, then copies to the start of its slot's buffer.
Owned<WGPUCommandBuffer> encode_resolves(GpuTimer& timer, WGPUDevice device, const ResolvePlan& plan) {
  if (plan.count == 0) return {};
  WGPUCommandEncoderDescriptor desc{};
  desc.label = label("kestro-timer-resolve");
  Owned<WGPUCommandEncoder> encoder(wgpuDeviceCreateCommandEncoder(device, &desc));
  for (const ResolveStep& step : plan) {
    wgpuCommandEncoderResolveQuerySet(encoder.get(), timer.query_set.get(), step.first_query, step.query_count,
                                      timer.resolve_buffer.get(), step.resolve_offset);
    wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), timer.resolve_buffer.get(), step.resolve_offset,
                                         timer.slots[step.slot].buffer.get(), 0, step.bytes);
  }
  WGPUCommandBufferDescriptor finish{};
  finish.label = label("kestro-timer-resolve");
  return Owned<WGPUCommandBuffer>(wgpuCommandEncoderFinish(encoder.get(), &finish));
}

// The caller keeps its reference; submitting does not take it over.
void submit(const GpuContext& gpu, Owned<WGPUCommandBuffer>& commands) {
  WGPUCommandBuffer raw = commands.get();
  wgpuQueueSubmit(gpu.queue.get(), 1, &raw);
}

}  // namespace

// Submit the result before calling timer_request_readbacks: WebGPU rejects a submit that uses a
// buffer with a mapping pending.
Owned<WGPUCommandBuffer> timer_resolve(GpuTimer* timer, WGPUDevice device, EndFrame frame) {
  if (!timer) return {};
  return encode_resolves(*timer, device, plan_resolves(timer->book, frame));
}

void timer_request_readbacks(GpuTimer* timer) {
  if (!timer) return;
  for (const ReadbackRequest& request : plan_readbacks(timer->book)) {
    TimerSlotBuffer& slot = timer->slots[request.slot];
    slot.flag->ready.store(false, std::memory_order_relaxed);
    // Counted before the map call, because the callback may run inside that call and drop this
    // reference at once.
    slot.flag->references.fetch_add(1, std::memory_order_relaxed);
    WGPUBufferMapCallbackInfo info{};
    // Spontaneous: the mapping reports as soon as the GPU layer sees it done,
    // so collecting needs no poll (which would allocate inside the GPU layer on
    // every update).
    info.mode = WGPUCallbackMode_AllowSpontaneous;
    info.callback = on_mapped;
    info.userdata1 = slot.flag;
    wgpuBufferMapAsync(slot.buffer.get(), WGPUMapMode_Read, 0, static_cast<size_t>(request.bytes), info);
  }
}

void timer_collect(GpuTimer* timer, FrameStats* stats, GpuLoad* load) {
  if (!timer) return;
  TimerBook& book = timer->book;
  for (uint32_t s = 0; s < kSlotCount; ++s) {
    TimerSlotBuffer& slot = timer->slots[s];
    if (!book.slots[s].resolved || !slot.flag->ready.load(std::memory_order_acquire)) continue;
    const size_t bytes = static_cast<size_t>(timestamp_bytes(book.slots[s].pass_count));
    const auto* ticks = static_cast<const uint64_t*>(wgpuBufferGetConstMappedRange(slot.buffer.get(), 0, bytes));
    std::span<const uint64_t> values;
    // If the range is null, collect_slot still runs, with an empty span.
    if (ticks) values = std::span<const uint64_t>(ticks, bytes / 8);
    // The scratch is shared by all slots, so its timing must be added before the next slot
    // overwrites it.
    if (collect_slot(book, s, values, timer->period, timer->scratch, stats) && load)
      add_gpu_load(*load, timer->scratch.timing);
    // Unmapped only now, since values points into the mapped memory; the buffer must be unmapped
    // before a later submit can copy into it.
    wgpuBufferUnmap(slot.buffer.get());
    slot.flag->ready.store(false, std::memory_order_relaxed);
  }
  choose_next_slot(book);
}

void timer_flush(GpuTimer* timer, const GpuContext& gpu, FrameStats* stats) {
  if (!timer) return;
  // The first wait lets mappings already under way finish; the second covers those requested here,
  // so one collect can take both. No load is passed, so flushed frames reach only the stats.
  wait_for_gpu(gpu);
  Owned<WGPUCommandBuffer> commands = encode_resolves(*timer, gpu.device.get(), plan_flush(timer->book));
  if (commands) {
    submit(gpu, commands);
    timer_request_readbacks(timer);
  }
  wait_for_gpu(gpu);
  timer_collect(timer, stats);
  timer->book.active = false;
}

}  // namespace kestro
