// The last frames' times, for the frame-time graph: fixed rings of 240
// samples each (CPU time, GPU time, interval between frames), so feeding them
// never allocates and they never empty; the oldest sample gives way to the
// newest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestro {

inline constexpr size_t kHistoryFrames = 240;

struct TimeRing {
  std::array<float, kHistoryFrames> samples{};
  uint32_t next = 0;   // where the next sample goes
  uint32_t count = 0;  // samples held, at most kHistoryFrames
};

void ring_push(TimeRing& ring, double milliseconds);
// The sample `age` frames before the newest (0: the newest); age < count.
float ring_sample(const TimeRing& ring, size_t age);
// The mean of the newest `n` samples (fewer when the ring holds fewer); 0
// when empty.
double ring_mean(const TimeRing& ring, size_t n);
// The largest of the samples held; 0 when empty.
float ring_maximum(const TimeRing& ring);

struct FrameHistory {
  TimeRing cpu;       // ms per presented frame
  TimeRing gpu;       // ms of GPU work per frame read back (busy time)
  TimeRing interval;  // ms between consecutive presented frames
};

}  // namespace kestro
