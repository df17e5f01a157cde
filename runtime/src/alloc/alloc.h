// Allocation counting. The counters live here, in the runtime; the counting
// allocator (counting_allocator.cpp, the library kestro_alloc_counting) is the
// program's global operator new (every form) and counts each allocation twice:
// in a process-wide total and in a counter of the allocating thread. Reading
// either is a relaxed load; nothing here locks.
//
// The runtime itself defines no global allocation function, so an app may
// bring its own. A program opts in to counting by linking
// kestro_alloc_counting; without it every count stays 0 and counting() is
// false. Under AddressSanitizer, ThreadSanitizer, MemorySanitizer or HWASan,
// which bring their own operator new, the counting library is empty and
// counting stays off even where it is linked.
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
#pragma once

#include <cstdint>

namespace kestro::alloc {

// Whether allocations are being counted: whether the counting allocator is
// linked into this program.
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

// Counts one allocation of the calling thread. Only the counting allocator
// calls this, from every successful allocation; it neither allocates nor
// throws, and is usable before any constructor of the process has run.
void count_allocation() noexcept;

}  // namespace kestro::alloc
