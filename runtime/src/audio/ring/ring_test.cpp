/*
 * Exercises SpscRing from a single thread that plays both producer and consumer, so sizes and
 * refusals are exact. Move-only and shared pointers show who owns an element after a refusal, a
 * pop, a discard or the ring's destruction. Plain numbers show that order survives slot wraps, one
 * element at a time and in bulk.
 */
#include "runtime/src/audio/ring/ring.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kestro {
namespace {

TEST(SpscRing, FullRingRefusesAndHandsTheElementBack) {
  struct Case {
    size_t capacity;
  };
  for (Case c : {Case{64}, Case{5}, Case{1}}) {
    SCOPED_TRACE(c.capacity);
    SpscRing<std::unique_ptr<int>> ring(c.capacity);
    for (size_t i = 0; i < c.capacity; ++i) ASSERT_TRUE(ring.try_push(std::make_unique<int>(static_cast<int>(i))));
    auto extra = std::make_unique<int>(-1);
    // try_push checks for room before it moves from its argument, so std::move here is only a cast
    // and `extra` keeps its pointer for the later push.
    EXPECT_FALSE(ring.try_push(std::move(extra)));
    ASSERT_TRUE(extra) << "a refused element stays with the caller";
    EXPECT_EQ(*extra, -1);
    EXPECT_EQ(ring.size(), c.capacity);
    // One pop frees one slot.
    auto first = ring.try_pop();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, 0);
    EXPECT_TRUE(ring.try_push(std::move(extra)));
    EXPECT_FALSE(ring.try_push(std::make_unique<int>(-2)));
  }
}

TEST(SpscRing, KeepsOrderAcrossWrapsOfAnyCapacity) {
  for (size_t capacity : {3u, 7u, 64u}) {
    SpscRing<int> ring(capacity);
    int next_in = 0, next_out = 0;
    // Uneven bursts so that the slots wrap many times at different offsets.
    for (int round = 0; round < 200; ++round) {
      const int burst = 1 + round % static_cast<int>(capacity);
      // The number advances only after a successful push, so one refused by a full ring is offered
      // again next round and leaves no gap.
      for (int i = 0; i < burst && ring.try_push(next_in); ++i) ++next_in;
      // With capacity 7 this is 1 every round, while bursts run from 1 to 7, so the ring fills and
      // pushes get refused.
      const int take = 1 + (round * 7) % static_cast<int>(capacity);
      for (int i = 0; i < take; ++i) {
        std::optional<int> v = ring.try_pop();
        if (!v) break;
        ASSERT_EQ(*v, next_out++) << "capacity " << capacity;
      }
    }
    while (std::optional<int> v = ring.try_pop()) ASSERT_EQ(*v, next_out++);
    EXPECT_EQ(next_in, next_out);
    EXPECT_FALSE(ring.try_pop());
  }
}

TEST(SpscRing, BulkTransfersTakeWhatFits) {
  SpscRing<float> ring(10);
  const std::vector<float> in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(ring.push_bulk(in.data(), 6), 6u);
  std::vector<float> out(12, 0.0f);
  EXPECT_EQ(ring.pop_bulk(out.data(), 4), 4u);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{1, 2, 3, 4}));
  // 2 waiting, 8 free: only 8 of 12 go in, wrapping the slots.
  EXPECT_EQ(ring.push_bulk(in.data(), 12), 8u);
  EXPECT_EQ(ring.push_bulk(in.data(), 1), 0u);
  EXPECT_EQ(ring.pop_bulk(out.data(), 12), 10u);
  // 5 and 6 were left from the first push; 1 to 8 follow from slots 6 to 9, then 0 to 3. The last
  // two zeros are the initial ones: pop_bulk writes only the elements it counts.
  EXPECT_EQ(out, (std::vector<float>{5, 6, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0}));
  EXPECT_EQ(ring.pop_bulk(out.data(), 12), 0u);
}

TEST(SpscRing, DroppingTheRingDropsWhatIsLeft) {
  auto counted = std::make_shared<int>(7);
  {
    SpscRing<std::shared_ptr<int>> ring(4);
    ASSERT_TRUE(ring.try_push(counted));
    ASSERT_TRUE(ring.try_push(counted));
    ASSERT_TRUE(ring.try_pop());  // moved out and dropped
    // `counted` itself and the one copy still in a slot.
    EXPECT_EQ(counted.use_count(), 2);
  }
  EXPECT_EQ(counted.use_count(), 1);
}

// Discarding drops the oldest elements as pops would, releasing what they
// own, and the ring carries on in order from the next.
TEST(SpscRing, DiscardingDropsTheOldestAndReleasesThem) {
  auto counted = std::make_shared<int>(7);
  SpscRing<std::shared_ptr<int>> ring(3);
  ASSERT_TRUE(ring.try_push(counted));
  ASSERT_TRUE(ring.try_push(counted));
  ASSERT_TRUE(ring.try_push(std::make_shared<int>(8)));
  EXPECT_EQ(ring.discard(2), 2u);
  // discard overwrites each slot with an empty value, so the references go at once, not when a
  // later push reuses the slot.
  EXPECT_EQ(counted.use_count(), 1);
  EXPECT_EQ(ring.size(), 1u);
  ASSERT_TRUE(ring.try_push(std::make_shared<int>(9)));  // wraps into a discarded slot
  auto next = ring.try_pop();
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(**next, 8);
  EXPECT_EQ(ring.discard(5), 1u);  // only what is there
  EXPECT_EQ(ring.size(), 0u);
  EXPECT_EQ(ring.discard(1), 0u);
}

}  // namespace
}  // namespace kestro
