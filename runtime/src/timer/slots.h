// The GPU pass timer's bookkeeping, apart from the GPU objects: which readback
// slot the frame being recorded uses, which passes it handed timestamps to,
// and each slot's way from recorded to resolved, mapped and collected. The GPU
// side (query set, buffers, map callbacks with their ready flags) acts on what
// these operations decide.
//
// A slot goes: free, current (passes register), recorded (end frame, when a
// pass registered), resolved (the next frame's resolve), mapping (after that
// frame's submission), ready (the map callback) and free again when collected.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/src/stats/stats.h"
#include "runtime/src/timer/timing.h"

namespace kestro::timer {

struct SlotState {
  std::vector<std::string> pass_names;  // kMaxPasses entries; the first pass_count are this slot's frame's
  std::array<PassTarget, kMaxPasses> pass_targets{};
  uint32_t pass_count = 0;
  bool recorded = false;  // holds a frame whose queries are not resolved yet
  bool resolved = false;  // resolve and copy submitted; readback pending
  bool mapping = false;   // a read mapping was requested
};

// Neither recorded nor resolved.
bool is_free(const SlotState& slot);

struct TimerBook {
  std::array<SlotState, kSlotCount> slots;
  uint32_t current_slot = 0;
  bool active = false;  // the frame being recorded has a slot and may hand out timestamps
  uint32_t pass_count = 0;
  std::vector<std::string> pass_names;  // kMaxPasses entries; the first pass_count are this frame's
  std::array<PassTarget, kMaxPasses> pass_targets{};
};

// Inactive, slot 0 current, every name list sized for kMaxPasses.
TimerBook make_timer_book();

struct PassQueries {
  uint32_t begin = 0;
  uint32_t end = 0;
};

// The queries for a pass about to be recorded, drawing into `target`, or
// nothing when the book is not active or the frame already timed kMaxPasses
// passes (the pass runs untimed).
std::optional<PassQueries> register_pass(TimerBook& book, std::string_view name,
                                         PassTarget target = PassTarget::Offscreen);

struct EndFrame {
  bool registered = false;  // the frame registered at least one pass
  uint32_t slot = 0;        // the current slot
};

// Closes the frame: the current slot takes the frame's names and becomes
// recorded when a pass registered. Does nothing but report when inactive.
EndFrame end_frame(TimerBook& book);

// One slot's resolve: `query_count` queries from `first_query` into the resolve
// buffer at `resolve_offset`, then `bytes` copied from there to the slot's
// readback buffer at offset 0.
struct ResolveStep {
  uint32_t slot = 0;
  uint32_t first_query = 0;
  uint32_t query_count = 0;
  uint64_t resolve_offset = 0;
  uint64_t bytes = 0;
};

struct ResolvePlan {
  std::array<ResolveStep, kSlotCount> steps;
  uint32_t count = 0;
  const ResolveStep* begin() const { return steps.data(); }
  const ResolveStep* end() const { return steps.data() + count; }
};

// Every recorded slot in index order, except the frame's own slot when it
// registered passes (its queries are written by the submission this resolve
// goes with). The chosen slots become resolved.
ResolvePlan plan_resolves(TimerBook& book, EndFrame frame);

struct ReadbackRequest {
  uint32_t slot = 0;
  uint64_t bytes = 0;  // the first bytes of the slot's readback buffer to map
};

struct ReadbackPlan {
  std::array<ReadbackRequest, kSlotCount> requests;
  uint32_t count = 0;
  const ReadbackRequest* begin() const { return requests.data(); }
  const ReadbackRequest* end() const { return requests.data() + count; }
};

// Every resolved slot not mapping yet; they become mapping.
ReadbackPlan plan_readbacks(TimerBook& book);

// Collects one mapped slot: reduces its timestamps (2 x its pass count ticks)
// and, when the frame is usable, appends the timing to the statistics (when
// there are any). The slot becomes free. Returns whether the frame was usable.
bool collect_slot(TimerBook& book, uint32_t slot, std::span<const uint64_t> ticks, double period,
                  TimingScratch& scratch, FrameStats* stats);

// Picks the slot for the next frame: the first free one of c + 1, c + 2, c + 3
// and c (mod 4), c the current slot, which makes the book active; with none
// free the next frame runs untimed. Either way the frame's pass list empties.
void choose_next_slot(TimerBook& book);

// The final flush of a headless run: closes the frame and resolves every
// recorded slot, the current one included. The caller then submits the plan,
// requests the readbacks, waits, collects, and sets `active` to false, since
// collecting chooses a slot for a next frame that never comes.
ResolvePlan plan_flush(TimerBook& book);

}  // namespace kestro::timer
