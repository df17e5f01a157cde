#include "runtime/src/video/handoff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace kestro {
namespace {

struct Slot {
  uint64_t number = 0;
  std::vector<uint64_t> payload = std::vector<uint64_t>(64);  // plain memory both threads touch in turn
  bool taken = true;                                          // the consumer's mark, read back by the producer
  bool end = false;
};

// The producer fills `count` slots with their number; the consumer checks
// every one arrives once, in order, whole, and marks it. The slot count is not
// a power of two, so the counters' wrap and the slot index are checked apart.
void run_handoff(size_t slots, uint64_t count) {
  Handoff<Slot> h(slots);
  std::vector<uint64_t> bad;
  std::thread consumer([&] {
    for (uint64_t expected = 0;; ++expected) {
      Slot& s = handoff_next(h);
      if (s.end) {
        handoff_release(h);
        if (expected != count) bad.push_back(expected);
        return;
      }
      if (s.number != expected) bad.push_back(s.number);
      for (uint64_t v : s.payload)
        if (v != s.number * 3 + 1) bad.push_back(v);
      s.taken = true;
      handoff_release(h);
    }
  });
  uint64_t reused_before_taken = 0;
  for (uint64_t i = 0; i <= count; ++i) {
    Slot& s = handoff_acquire(h);
    if (!s.taken) ++reused_before_taken;
    s.taken = false;
    s.end = i == count;
    s.number = i;
    for (uint64_t& v : s.payload) v = i * 3 + 1;
    handoff_publish(h);
  }
  consumer.join();
  EXPECT_TRUE(bad.empty()) << bad.size() << " slots out of order or torn, first " << bad.front();
  EXPECT_EQ(reused_before_taken, 0u);
}

TEST(Handoff, EverySlotArrivesOnceInOrderWhole) {
  for (size_t slots : {1u, 2u, 3u}) {
    SCOPED_TRACE(slots);
    run_handoff(slots, 10000);
  }
}

TEST(Handoff, CountersWrapWithoutLosingTheOrder) {
  // Start both sides just below 2^32, as after four billion slots.
  Handoff<Slot> h(3);
  h.produced = h.consumed = 0xFFFFFFF0u;
  h.published = h.released = 0xFFFFFFF0u;
  std::vector<uint64_t> seen;
  std::thread consumer([&] {
    for (;;) {
      Slot& s = handoff_next(h);
      const bool end = s.end;
      if (!end) seen.push_back(s.number);
      handoff_release(h);
      if (end) return;
    }
  });
  for (uint64_t i = 0; i <= 100; ++i) {
    Slot& s = handoff_acquire(h);
    s.end = i == 100;
    s.number = i;
    handoff_publish(h);
  }
  consumer.join();
  ASSERT_EQ(seen.size(), 100u);
  for (uint64_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
}

}  // namespace
}  // namespace kestro
