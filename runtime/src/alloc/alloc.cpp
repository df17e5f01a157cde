#include "runtime/src/alloc/alloc.h"

#include <atomic>

#if KESTRO_COUNT_ALLOCATIONS
#include <cstdlib>
#include <new>
#endif

namespace kestro::alloc {
namespace {

#if KESTRO_COUNT_ALLOCATIONS
// Constant-initialised, so both are usable from the first allocation of the
// process (before any constructor runs) and in every thread without a TLS
// initialiser.
constinit std::atomic<uint64_t> g_total{0};
constinit thread_local uint64_t t_count = 0;
#endif

}  // namespace

#if KESTRO_COUNT_ALLOCATIONS
bool counting() { return true; }
uint64_t total() { return g_total.load(std::memory_order_relaxed); }
uint64_t thread_count() { return t_count; }
#else
bool counting() { return false; }
uint64_t total() { return 0; }
uint64_t thread_count() { return 0; }
#endif

Mark mark() { return Mark{total(), thread_count()}; }

Counts between(const Mark& from, const Mark& to) { return Counts{to.total - from.total, to.thread - from.thread}; }

Counts since(const Mark& from) { return between(from, mark()); }

}  // namespace kestro::alloc

#if KESTRO_COUNT_ALLOCATIONS

// The replacement global allocation functions. They allocate with malloc (or
// posix_memalign for over-aligned types) and free with free, the same pairing
// as the standard library's own, so memory allocated by code that was linked
// against the default operators is still released correctly.
namespace {

void count_one() {
  kestro::alloc::g_total.fetch_add(1, std::memory_order_relaxed);
  ++kestro::alloc::t_count;
}

void* try_allocate(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void* try_allocate_aligned(std::size_t size, std::size_t alignment) {
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* p = nullptr;
  if (posix_memalign(&p, alignment, size == 0 ? 1 : size) != 0) return nullptr;
  return p;
}

// The standard's loop: call the new-handler until the allocation succeeds, or
// throw when there is none.
void* allocate(std::size_t size) {
  for (;;) {
    if (void* p = try_allocate(size)) {
      count_one();
      return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  for (;;) {
    if (void* p = try_allocate_aligned(size, static_cast<std::size_t>(alignment))) {
      count_one();
      return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* allocate_nothrow(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}

void* allocate_aligned_nothrow(std::size_t size, std::align_val_t alignment) noexcept {
  try {
    return allocate_aligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned_nothrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned_nothrow(size, alignment);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

#endif  // KESTRO_COUNT_ALLOCATIONS
