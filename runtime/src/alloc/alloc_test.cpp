/*
 * Exercises the global allocation functions through the counters: a test takes a mark, allocates,
 * and checks the difference. Where the test's own thread does all the work its count is checked
 * exactly, while the process-wide total gets only a lower bound, because other threads may
 * allocate meanwhile. Tests that depend on counting skip when counting() is false and the last one
 * skips when it is true, so the same source suits programs with and without the counting
 * allocator.
 */
#include "runtime/src/alloc/alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace kestro::alloc {
namespace {

// Aligned beyond what plain operator new guarantees on common platforms, so new-expressions for it
// pick the std::align_val_t overloads.
struct alignas(64) Wide {
  char bytes[64];
};

// Keeps the optimiser from removing an allocation whose result is unused.
template <typename T>
T* keep(T* p) {
  // The compiler may elide a matching new and delete, which would leave a count of 0. The empty
  // asm takes the pointer as input and clobbers memory, so the allocation has to happen.
  asm volatile("" : : "g"(p) : "memory");
  return p;
}

// Each case allocates exactly once through one form of operator new and
// releases through the matching delete.
struct AllocationCase {
  const char* what;
  size_t alignment;  // the pointer must be a multiple of this
  std::function<void()> allocate_and_free;
};

// A new row must allocate exactly once on the calling thread. make_shared qualifies because object
// and control block share one allocation.
const AllocationCase kAllocationForms[] = {
    {"new", alignof(std::max_align_t), [] { delete keep(new int(7)); }},
    {"new[]", alignof(std::max_align_t), [] { delete[] keep(new int[9]); }},
    {"new nothrow", alignof(std::max_align_t), [] { delete keep(new (std::nothrow) int(7)); }},
    {"new[] nothrow", alignof(std::max_align_t), [] { delete[] keep(new (std::nothrow) int[9]); }},
    {"new aligned", 64, [] { delete keep(new Wide); }},
    {"new[] aligned", 64, [] { delete[] keep(new Wide[3]); }},
    {"new aligned nothrow", 64, [] { delete keep(new (std::nothrow) Wide); }},
    {"new[] aligned nothrow", 64, [] { delete[] keep(new (std::nothrow) Wide[3]); }},
    {"operator new size 0", 1, [] { ::operator delete(keep(::operator new(0))); }},
    {"sized delete", 1, [] { ::operator delete(keep(::operator new(24)), 24); }},
    {"aligned 4096", 4096,
     [] {
       void* p = ::operator new (100, std::align_val_t{4096});
       EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
       ::operator delete (p, 100, std::align_val_t{4096});
     }},
    {"make_shared", 1, [] { (void)std::make_shared<long>(3); }},
};

TEST(CountingAllocator, EveryFormCountsOnce) {
  if (!counting()) GTEST_SKIP() << "the counting allocator is not linked";
  for (const AllocationCase& c : kAllocationForms) {
    Mark before = mark();
    c.allocate_and_free();
    // Read before the expectations, so nothing they allocate enters the count.
    Counts counts = since(before);
    EXPECT_EQ(counts.thread, 1u) << c.what;
    EXPECT_GE(counts.total, 1u) << c.what;
  }
}

// Needs no counters, so it runs in every build. Both zero-size blocks stay live until compared;
// freeing the first early could let the second reuse its address.
TEST(CountingAllocator, PointersAreAlignedAndDistinct) {
  for (size_t alignment : {size_t{16}, size_t{64}, size_t{256}}) {
    void* a = ::operator new (0, std::align_val_t{alignment});
    void* b = ::operator new (0, std::align_val_t{alignment});
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignment, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignment, 0u);
    ::operator delete (a, std::align_val_t{alignment});
    ::operator delete (b, std::align_val_t{alignment});
  }
  void* a = ::operator new(0);
  void* b = ::operator new(0);
  EXPECT_NE(a, b);
  ::operator delete(a);
  ::operator delete(b);
}

TEST(CountingAllocator, FailedAllocationsThrowOrReturnNullAndAreNotCounted) {
  // Under a sanitizer an impossible allocation aborts instead of failing.
  if (!counting()) GTEST_SKIP() << "the counting allocator is not linked";
  // On a 64-bit target this is 2^63 - 1 bytes, more than any address space can supply.
  const size_t impossible = SIZE_MAX / 2;
  Mark before = mark();
  // With no new-handler installed, the first failure throws; the delete runs only if the
  // allocation unexpectedly succeeds.
  EXPECT_THROW(::operator delete(::operator new(impossible)), std::bad_alloc);
  EXPECT_THROW(::operator delete(::operator new (impossible, std::align_val_t{64})), std::bad_alloc);
  EXPECT_EQ(::operator new(impossible, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](impossible, std::align_val_t{64}, std::nothrow), nullptr);
  EXPECT_EQ(since(before).thread, 0u);
}

TEST(CountingAllocator, OtherThreadsCountInTheTotalOnly) {
  if (!counting()) GTEST_SKIP() << "the counting allocator is not linked";
  constexpr uint64_t kPerThread = 1000;
  uint64_t worker_counts[2] = {};
  // Thread creation allocates on this thread; take the marks around the work.
  std::vector<std::thread> workers;
  // Reserved before the mark, so the vector's own buffer stays out of this thread's count.
  workers.reserve(2);
  Mark before = mark();
  for (uint64_t& result : worker_counts) {
    workers.emplace_back([&result] {
      // Read inside the worker, since the counter is thread-local; the difference leaves out
      // allocations made while the thread started.
      uint64_t start = thread_count();
      for (uint64_t i = 0; i < kPerThread; ++i) delete keep(new int(static_cast<int>(i)));
      result = thread_count() - start;
    });
  }
  // Joining first makes both results safe to read and puts all 2 * 1000 worker allocations into
  // the total.
  for (std::thread& t : workers) t.join();
  Counts counts = since(before);
  for (uint64_t result : worker_counts) EXPECT_EQ(result, kPerThread);
  EXPECT_GE(counts.total, 2 * kPerThread);
  EXPECT_LT(counts.thread, 20u);  // only the thread starts, not the workers' allocations
}

TEST(CountingAllocator, MarksMeasureAStretchOfWork) {
  if (!counting()) GTEST_SKIP() << "the counting allocator is not linked";
  std::vector<std::unique_ptr<std::string>> kept;
  // Without this, push_back would regrow the buffer between the marks and push the count above 10
  // * 2 = 20.
  kept.reserve(10);
  Mark from = mark();
  for (int i = 0; i < 10; ++i) kept.push_back(std::make_unique<std::string>(100, 'x'));
  Mark to = mark();
  Counts counts = between(from, to);
  EXPECT_EQ(counts.thread, 20u);  // each string and its 100-byte buffer
  EXPECT_GE(counts.total, 20u);
  EXPECT_EQ(between(to, to).thread, 0u);
}

TEST(CountingAllocator, WithoutCountingEverythingIsZero) {
  if (counting()) GTEST_SKIP() << "the counting allocator is linked";
  delete keep(new int(1));
  EXPECT_EQ(total(), 0u);
  EXPECT_EQ(thread_count(), 0u);
}

}  // namespace
}  // namespace kestro::alloc
