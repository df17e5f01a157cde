#include "runtime/src/alloc/alloc.h"

#include <atomic>

// Defined by the counting allocator alone, beside its operator new. The
// reference is weak, so a program without that allocator links and sees the
// symbol's address as null; with it, counting() is true from the first
// instruction, with no initialiser to wait for.
extern "C" [[gnu::weak]] const char kestro_alloc_counting_on;

namespace kestro::alloc {
namespace {

// Constant-initialised, so both are usable from the first allocation of the
// process (before any constructor runs) and in every thread without a TLS
// initialiser.
constinit std::atomic<uint64_t> g_total{0};
constinit thread_local uint64_t t_count = 0;

}  // namespace

bool counting() { return &kestro_alloc_counting_on != nullptr; }
uint64_t total() { return g_total.load(std::memory_order_relaxed); }
uint64_t thread_count() { return t_count; }

void count_allocation() noexcept {
  g_total.fetch_add(1, std::memory_order_relaxed);
  ++t_count;
}

Mark mark() { return Mark{total(), thread_count()}; }

Counts between(const Mark& from, const Mark& to) { return Counts{to.total - from.total, to.thread - from.thread}; }

Counts since(const Mark& from) { return between(from, mark()); }

}  // namespace kestro::alloc
