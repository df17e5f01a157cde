/*
 * Reduces one frame's raw ticks to milliseconds. frame_timing walks the passes in registration
 * order, charging each only for time not yet covered, and gathers the valid intervals;
 * union_length then sorts and merges those to get the busy time. The results live in the caller's
 * TimingScratch, whose vectors are reused between frames, so they hold only until the next call.
 */
#include "runtime/src/timer/timing.h"

#include <algorithm>

namespace kestro::timer {
namespace {

constexpr size_t kInsertionSortLimit = 20;

bool before(const Interval& a, const Interval& b) { return a.begin < b.begin || (a.begin == b.begin && a.end < b.end); }

}  // namespace

double ticks_to_milliseconds(uint64_t ticks, double period) {
  return static_cast<double>(ticks) * period / 1'000'000.0;
}

void sort_intervals(std::span<Interval> intervals) {
  if (intervals.size() <= kInsertionSortLimit) {
    for (size_t i = 1; i < intervals.size(); ++i) {
      Interval value = intervals[i];
      size_t j = i;
      for (; j > 0 && before(value, intervals[j - 1]); --j) intervals[j] = intervals[j - 1];
      intervals[j] = value;
    }
    return;
  }
  // Intervals equal in both ends are interchangeable, so any sort gives the same order.
  std::sort(intervals.begin(), intervals.end(), before);
}

uint64_t union_length(std::span<Interval> intervals) {
  if (intervals.empty()) return 0;
  if (intervals.size() == 1) return intervals[0].end - intervals[0].begin;
  sort_intervals(intervals);
  uint64_t run_start = intervals[0].begin;
  uint64_t run_end = intervals[0].end;
  uint64_t total = 0;
  for (size_t i = 1; i < intervals.size(); ++i) {
    const Interval& next = intervals[i];
    // Strictly less, so touching intervals extend the run: 100 to 200 and 200 to 210 make one run
    // of 110 ticks.
    if (run_end < next.begin) {
      total += run_end - run_start;
      run_start = next.begin;
      run_end = next.end;
    } else {
      run_end = std::max(run_end, next.end);
    }
  }
  return total + (run_end - run_start);
}

TimingScratch make_timing_scratch() {
  TimingScratch scratch;
  scratch.intervals.reserve(kMaxPasses);
  scratch.timing.passes.reserve(kMaxPasses);
  return scratch;
}

bool frame_timing(std::span<const uint64_t> ticks, std::span<const std::string> names, double period,
                  TimingScratch& scratch, std::span<const PassTarget> targets) {
  scratch.intervals.clear();
  std::vector<PassTime>& passes = scratch.timing.passes;
  size_t pass_entries = 0;
  uint64_t first = UINT64_MAX;
  uint64_t last = 0;
  uint64_t covered = 0;
  const size_t count = std::min(names.size(), ticks.size() / 2);
  for (size_t k = 0; k < count; ++k) {
    uint64_t b = ticks[2 * k];
    uint64_t e = ticks[2 * k + 1];
    if (b == 0 || b > e) continue;
    first = std::min(first, b);
    last = std::max(last, e);
    scratch.intervals.push_back({b, e});
    // With 100 to 200 covered, a pass from 150 to 260 is charged 60 ticks. One from 110 to 120
    // would start at 200, past its end, and gets 0 instead of wrapping the unsigned subtraction.
    uint64_t own_start = std::max(b, covered);
    uint64_t own = own_start > e ? 0 : e - own_start;
    covered = std::max(covered, e);
    double ms = ticks_to_milliseconds(own, period);
    const PassTarget target = k < targets.size() ? targets[k] : PassTarget::Offscreen;

    const std::string& name = names[k];
    // Only the first pass_entries entries belong to this frame; the rest are left from an earlier
    // one and must not match by name.
    auto found = std::find_if(passes.begin(), passes.begin() + static_cast<std::ptrdiff_t>(pass_entries),
                              [&](const PassTime& p) { return p.name == name; });
    if (found != passes.begin() + static_cast<std::ptrdiff_t>(pass_entries)) {
      found->milliseconds += ms;
      if (target == PassTarget::Output) found->target = target;
      continue;
    }
    if (pass_entries == passes.size()) passes.emplace_back();
    passes[pass_entries].name.assign(name);
    passes[pass_entries].milliseconds = ms;
    passes[pass_entries].target = target;
    ++pass_entries;
  }
  passes.resize(pass_entries);
  // The empty check goes first, as first and last still hold their starting values then. On false,
  // span and busy keep their earlier figures, so callers must check the result before using
  // scratch.timing.
  if (scratch.intervals.empty() || last - first == 0) return false;
  scratch.timing.span = ticks_to_milliseconds(last - first, period);
  scratch.timing.busy = ticks_to_milliseconds(union_length(scratch.intervals), period);
  return true;
}

}  // namespace kestro::timer
