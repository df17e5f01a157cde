// An app's own global operator new and operator delete, as an app with an
// allocator of its own defines them. They count what they hand out and, when
// the program ends, print the count on standard error:
//   [own allocator] N allocations
// The other forms (arrays, nothrow, sized delete) reach these through the
// standard library's defaults.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

constinit std::atomic<unsigned long long> g_allocations{0};

struct Report {
  ~Report() { std::fprintf(stderr, "[own allocator] %llu allocations\n", g_allocations.load()); }
};
const Report g_report;

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
