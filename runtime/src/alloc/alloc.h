// Allocation counting. When the counting allocator is built in, the program's
// global operator new (every form) counts each allocation twice: in a
// process-wide total and in a counter of the allocating thread. Reading either
// is a relaxed load; nothing here locks.
//
// The host measures a frame by taking marks around it:
//
//   Mark frame = mark();            // at the start of the frame
//   Mark before_update = mark();  ... update ...  Mark after_update = mark();
//   Mark before_render = mark();  ... render ...  Mark after_render = mark();
//   ... present ...
//   every thread = since(frame).total
//   update = between(before_update, after_update).thread
//   render = between(before_render, after_render).thread
//   record_allocations(stats, every thread, update, render)
//
// Whether the counting allocator is built in: it is unless the build defines
// KESTRO_COUNT_ALLOCATIONS=0, and it is always left out under AddressSanitizer,
// ThreadSanitizer, MemorySanitizer or HWASan, which bring their own operator
// new. Without it every count stays 0 and counting() is false.
#pragma once

#include <cstdint>

#ifndef KESTRO_COUNT_ALLOCATIONS
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_HWADDRESS__)
#define KESTRO_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(hwaddress_sanitizer)
#define KESTRO_COUNT_ALLOCATIONS 0
#endif
#endif
#endif
#ifndef KESTRO_COUNT_ALLOCATIONS
#define KESTRO_COUNT_ALLOCATIONS 1
#endif

namespace kestro::alloc {

// Whether allocations are being counted in this build.
bool counting();

// Allocations made by every thread since the process started.
uint64_t total();
// Allocations made by the calling thread since it started.
uint64_t thread_count();

// Both counters at one moment, as seen from the calling thread.
struct Mark {
  uint64_t total = 0;
  uint64_t thread = 0;
};
Mark mark();

// Allocations between two marks taken on the same thread.
struct Counts {
  uint64_t total = 0;   // every thread
  uint64_t thread = 0;  // the thread that took the marks
};
Counts between(const Mark& from, const Mark& to);
// From `from` to now.
Counts since(const Mark& from);

}  // namespace kestro::alloc
