/*
 * Keeps a fixed ring of recent times: pushing overwrites the slot at `next`, and the readers walk
 * back from it by age.
 */
#include "runtime/src/stats/history.h"

#include <algorithm>

namespace kestro {

void ring_push(TimeRing& ring, double milliseconds) {
  ring.samples[ring.next] = static_cast<float>(milliseconds);
  ring.next = static_cast<uint32_t>((ring.next + 1) % kHistoryFrames);
  if (ring.count < kHistoryFrames) ++ring.count;
}

// Adding kHistoryFrames before subtracting keeps the unsigned index from wrapping below zero.
// After 250 pushes `next` is 10, so age 0 reads (10 + 240 - 1) % 240 = 9, the 250th sample.
float ring_sample(const TimeRing& ring, size_t age) {
  return ring.samples[(ring.next + kHistoryFrames - 1 - age % kHistoryFrames) % kHistoryFrames];
}

double ring_mean(const TimeRing& ring, size_t n) {
  n = std::min<size_t>(n, ring.count);
  if (n == 0) return 0.0;
  double sum = 0.0;
  for (size_t age = 0; age < n; ++age) sum += ring_sample(ring, age);
  return sum / static_cast<double>(n);
}

float ring_maximum(const TimeRing& ring) {
  float largest = 0.0f;
  for (size_t age = 0; age < ring.count; ++age) largest = std::max(largest, ring_sample(ring, age));
  return largest;
}

}  // namespace kestro
