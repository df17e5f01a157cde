// Slots handed from one producer thread to one consumer thread, in order, with
// a fixed number of them in flight: the producer fills a slot and publishes
// it, the consumer takes it, uses it and releases it for reuse. Each side
// waits (on an atomic counter, never on a lock) only when it has to: the
// producer while every slot is published and not yet released, the consumer
// while none is published. The slots are allocated once, with the hand-off,
// so a steady stream of them allocates nothing.
//
// The hand-off knows no end: the producer publishes a slot that says so, as
// the slot type defines.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace kestro {

template <typename Slot>
struct Handoff {
  explicit Handoff(size_t count) : slots(count) {}
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  std::vector<Slot> slots;
  // Slots published and released so far, modulo 2^32 (their difference is
  // what counts).
  std::atomic<uint32_t> published{0};
  std::atomic<uint32_t> released{0};
  // Each side's own count of the slots it has passed; only that side touches it.
  uint64_t produced = 0;
  uint64_t consumed = 0;
};

// Producer: the next slot to fill, once the consumer has released it.
template <typename Slot>
Slot& handoff_acquire(Handoff<Slot>& h) {
  const uint32_t mine = static_cast<uint32_t>(h.produced);
  for (;;) {
    const uint32_t released = h.released.load(std::memory_order_acquire);
    if (static_cast<uint32_t>(mine - released) < h.slots.size()) break;
    h.released.wait(released, std::memory_order_acquire);
  }
  return h.slots[h.produced % h.slots.size()];
}

// Producer: hands the slot filled since handoff_acquire to the consumer.
template <typename Slot>
void handoff_publish(Handoff<Slot>& h) {
  ++h.produced;
  h.published.store(static_cast<uint32_t>(h.produced), std::memory_order_release);
  h.published.notify_one();
}

// Consumer: the next published slot, waiting for one.
template <typename Slot>
Slot& handoff_next(Handoff<Slot>& h) {
  const uint32_t mine = static_cast<uint32_t>(h.consumed);
  for (;;) {
    const uint32_t published = h.published.load(std::memory_order_acquire);
    if (published != mine) break;
    h.published.wait(published, std::memory_order_acquire);
  }
  return h.slots[h.consumed % h.slots.size()];
}

// Consumer: gives the slot from handoff_next back to the producer.
template <typename Slot>
void handoff_release(Handoff<Slot>& h) {
  ++h.consumed;
  h.released.store(static_cast<uint32_t>(h.consumed), std::memory_order_release);
  h.released.notify_one();
}

}  // namespace kestro
