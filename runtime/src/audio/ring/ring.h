// A fixed-capacity single-producer single-consumer ring. One thread pushes,
// one thread pops; neither ever waits, locks or allocates after construction.
//
// `write` counts the elements produced and is written only by the producer;
// `read` counts the elements consumed and is written only by the consumer.
// Element k lives in slot k % capacity; 0 <= write - read <= capacity. Each
// side publishes its own counter with release ordering and reads the other's
// with acquire ordering, so a slot's contents are visible before the counter
// that hands it over. The counters are 64-bit and never wrap in practice.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace kestro {

template <typename T>
class SpscRing {
 public:
  // `capacity` need not be a power of two; at least 1.
  explicit SpscRing(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)), slots_(new T[capacity_]()) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;
  // Dropping the ring drops the elements still between read and write (the
  // slots own their values).
  ~SpscRing() = default;

  size_t capacity() const { return capacity_; }

  // Producer. Moves `value` in and returns true, or returns false and leaves
  // `value` with the caller when the ring is full.
  bool try_push(T&& value) {
    const uint64_t w = write_.load(std::memory_order_relaxed);
    if (w - read_.load(std::memory_order_acquire) >= capacity_) return false;
    slots_[w % capacity_] = std::move(value);
    write_.store(w + 1, std::memory_order_release);
    return true;
  }
  bool try_push(const T& value) {
    T copy = value;
    return try_push(std::move(copy));
  }

  // Producer. Copies as many of `count` values as fit; returns how many.
  size_t push_bulk(const T* values, size_t count) {
    const uint64_t w = write_.load(std::memory_order_relaxed);
    const uint64_t used = w - read_.load(std::memory_order_acquire);
    const size_t n = std::min<size_t>(count, capacity_ - static_cast<size_t>(used));
    for (size_t i = 0; i < n; ++i) slots_[(w + i) % capacity_] = values[i];
    write_.store(w + n, std::memory_order_release);
    return n;
  }

  // Consumer. The oldest element, or nothing when the ring is empty.
  std::optional<T> try_pop() {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire)) return std::nullopt;
    std::optional<T> value(std::move(slots_[r % capacity_]));
    read_.store(r + 1, std::memory_order_release);
    return value;
  }

  // Consumer. Copies up to `count` of the oldest elements into `out`, advancing
  // read once; returns how many.
  size_t pop_bulk(T* out, size_t count) {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    const uint64_t available = write_.load(std::memory_order_acquire) - r;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(available, count));
    for (size_t i = 0; i < n; ++i) out[i] = std::move(slots_[(r + i) % capacity_]);
    read_.store(r + n, std::memory_order_release);
    return n;
  }

  // Consumer. Drops up to `count` of the oldest elements (each slot's value is
  // released, as a pop would take it); returns how many.
  size_t discard(size_t count) {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    const uint64_t available = write_.load(std::memory_order_acquire) - r;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(available, count));
    for (size_t i = 0; i < n; ++i) slots_[(r + i) % capacity_] = T();
    read_.store(r + n, std::memory_order_release);
    return n;
  }

  // Elements waiting, as seen from either side (exact from the consumer when
  // the producer is idle).
  size_t size() const {
    const uint64_t r = read_.load(std::memory_order_acquire);
    return static_cast<size_t>(write_.load(std::memory_order_acquire) - r);
  }

 private:
  const size_t capacity_;
  std::unique_ptr<T[]> slots_;
  alignas(64) std::atomic<uint64_t> read_{0};
  alignas(64) std::atomic<uint64_t> write_{0};
};

}  // namespace kestro
