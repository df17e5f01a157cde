// The arithmetic of GPU pass timing, apart from the GPU: the query layout of
// the four readback slots, and the reduction of one frame's resolved
// timestamps to per-pass milliseconds, busy time and span.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/src/stats/stats.h"

namespace kestro::timer {

inline constexpr uint32_t kMaxPasses = 128;       // timed passes per frame
inline constexpr uint32_t kSlotCount = 4;         // readback slots
inline constexpr uint32_t kQueriesPerSlot = 256;  // two per pass
inline constexpr uint32_t kQueryCount = kSlotCount * kQueriesPerSlot;
inline constexpr uint64_t kSlotBytes = kQueriesPerSlot * 8;  // one slot's range of the resolve buffer
inline constexpr uint64_t kResolveBufferBytes = kSlotCount * kSlotBytes;

// Query written at the beginning (end: + 1) of the k-th pass timed in a frame
// that uses `slot`.
constexpr uint32_t begin_query(uint32_t slot, uint32_t pass) { return kQueriesPerSlot * slot + 2 * pass; }
constexpr uint32_t end_query(uint32_t slot, uint32_t pass) { return begin_query(slot, pass) + 1; }
// Where the slot's timestamps sit in the resolve buffer.
constexpr uint64_t resolve_offset(uint32_t slot) { return kSlotBytes * slot; }
// Bytes of timestamps a frame with `pass_count` timed passes produces.
constexpr uint64_t timestamp_bytes(uint32_t pass_count) { return 16ull * pass_count; }

// A pass's begin and end timestamps, in ticks.
struct Interval {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// ticks x period / 1 000 000, with the period in nanoseconds per tick.
double ticks_to_milliseconds(uint64_t ticks, double period);

// Sorts by begin, then end (ascending; insertion sort up to 20 intervals).
void sort_intervals(std::span<Interval> intervals);
// Length of the union of the intervals, in ticks; sorts them in place.
// Intervals that touch join.
uint64_t union_length(std::span<Interval> intervals);

// Storage reused from frame to frame, sized for the most passes a frame can time.
struct TimingScratch {
  std::vector<Interval> intervals;
  GpuFrameTiming timing;
};
TimingScratch make_timing_scratch();

// Reduces one frame's timestamps, t[2k] and t[2k + 1] for the k-th name, into
// scratch.timing. A pass whose begin is 0 or after its end is left out; each
// pass's own time leaves out what passes registered before it already
// covered; passes sharing a name are summed into one entry at the name's first
// appearance, which draws into the output when any of them does. `targets`
// holds the k-th pass's target; a pass beyond it draws offscreen. Returns
// false when no pass was usable or the span is zero: the frame gives no
// record.
bool frame_timing(std::span<const uint64_t> ticks, std::span<const std::string> names, double period,
                  TimingScratch& scratch, std::span<const PassTarget> targets = {});

}  // namespace kestro::timer
