// The counting allocator: the program's global allocation functions, every
// form of operator new and operator delete, counting each allocation in
// kestro::alloc's counters. Built as its own library, kestro_alloc_counting,
// apart from libkestro: a program opts in by linking it, and an app with an
// allocator of its own leaves it out.
//
// Sanitizers bring their own operator new; under one this file defines no
// allocation function, so counting stays off.
#include "runtime/src/alloc/alloc.h"

// What the linker is told to look for (-u kestro_alloc_counting), so that it
// takes this file whatever the order of the libraries, also where the file
// defines nothing else.
extern "C" {
extern const char kestro_alloc_counting;
const char kestro_alloc_counting = 1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_HWADDRESS__)
#define KESTRO_COUNTING_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(hwaddress_sanitizer)
#define KESTRO_COUNTING_ALLOCATOR 0
#endif
#endif
#ifndef KESTRO_COUNTING_ALLOCATOR
#define KESTRO_COUNTING_ALLOCATOR 1
#endif

#if KESTRO_COUNTING_ALLOCATOR

#include <cstdlib>
#include <new>

// Its address tells kestro::alloc::counting() that this allocator is in the
// program.
extern "C" {
extern const char kestro_alloc_counting_on;
const char kestro_alloc_counting_on = 1;
}

// The replacement global allocation functions. They allocate with malloc (or
// posix_memalign for over-aligned types) and free with free, the same pairing
// as the standard library's own, so memory allocated by code that was linked
// against the default operators is still released correctly.
namespace {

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
      kestro::alloc::count_allocation();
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
      kestro::alloc::count_allocation();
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

#endif  // KESTRO_COUNTING_ALLOCATOR
