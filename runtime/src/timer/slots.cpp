/*
 * Decides slot transitions by setting flags in a TimerBook and returns plans for the GPU work that
 * must follow. A frame goes through choose_next_slot, register_pass, end_frame, plan_resolves and
 * plan_readbacks in that order, because each step selects slots by the flags earlier ones left. A
 * planning call marks its slots at once, so its plan has to be carried out before those slots are
 * collected.
 */
#include "runtime/src/timer/slots.h"

namespace kestro::timer {

bool is_free(const SlotState& slot) { return !slot.recorded && !slot.resolved; }

TimerBook make_timer_book() {
  TimerBook book;
  book.pass_names.resize(kMaxPasses);
  for (SlotState& slot : book.slots) slot.pass_names.resize(kMaxPasses);
  return book;
}

std::optional<PassQueries> register_pass(TimerBook& book, std::string_view name, PassTarget target) {
  if (!book.active || book.pass_count >= kMaxPasses) return std::nullopt;
  uint32_t k = book.pass_count++;
  book.pass_names[k].assign(name);
  book.pass_targets[k] = target;
  return PassQueries{begin_query(book.current_slot, k), end_query(book.current_slot, k)};
}

EndFrame end_frame(TimerBook& book) {
  if (!book.active) return EndFrame{false, book.current_slot};
  book.active = false;
  SlotState& slot = book.slots[book.current_slot];
  // The slot keeps its own copy because the next frame refills the book's list while this one
  // still waits for its readback.
  for (uint32_t k = 0; k < book.pass_count; ++k) slot.pass_names[k].assign(book.pass_names[k]);
  slot.pass_targets = book.pass_targets;
  slot.pass_count = book.pass_count;
  slot.recorded = book.pass_count > 0;
  return EndFrame{book.pass_count > 0, book.current_slot};
}

ResolvePlan plan_resolves(TimerBook& book, EndFrame frame) {
  ResolvePlan plan;
  for (uint32_t s = 0; s < kSlotCount; ++s) {
    SlotState& slot = book.slots[s];
    // An untimed frame leaves current_slot on an older slot that may still be recorded; registered
    // is false then, so that slot is resolved here instead of skipped.
    if (!slot.recorded || (frame.registered && s == frame.slot)) continue;
    // Slot 1 with three passes gives first query 256, 6 queries, offset 2048 and 48 bytes.
    plan.steps[plan.count++] =
        ResolveStep{s, kQueriesPerSlot * s, 2 * slot.pass_count, resolve_offset(s), timestamp_bytes(slot.pass_count)};
    slot.recorded = false;
    slot.resolved = true;
  }
  return plan;
}

ReadbackPlan plan_readbacks(TimerBook& book) {
  ReadbackPlan plan;
  for (uint32_t s = 0; s < kSlotCount; ++s) {
    SlotState& slot = book.slots[s];
    if (!slot.resolved || slot.mapping) continue;
    slot.mapping = true;
    plan.requests[plan.count++] = ReadbackRequest{s, timestamp_bytes(slot.pass_count)};
  }
  return plan;
}

bool collect_slot(TimerBook& book, uint32_t slot_index, std::span<const uint64_t> ticks, double period,
                  TimingScratch& scratch, FrameStats* stats) {
  SlotState& slot = book.slots[slot_index];
  std::span<const std::string> names(slot.pass_names.data(), slot.pass_count);
  std::span<const PassTarget> targets(slot.pass_targets.data(), slot.pass_count);
  bool usable =
      frame_timing(ticks.first(std::min<size_t>(ticks.size(), 2 * slot.pass_count)), names, period, scratch, targets);
  if (usable && stats) add_gpu_frame(*stats, scratch.timing);
  // The slot is released even when the frame was unusable; otherwise it would stay busy and could
  // not be chosen again.
  slot.recorded = false;
  slot.resolved = false;
  slot.mapping = false;
  return usable;
}

void choose_next_slot(TimerBook& book) {
  const uint32_t c = book.current_slot;
  book.active = false;
  for (uint32_t step = 1; step <= kSlotCount; ++step) {
    uint32_t s = (c + step) % kSlotCount;
    if (is_free(book.slots[s])) {
      book.current_slot = s;
      book.active = true;
      break;
    }
  }
  book.pass_count = 0;
}

ResolvePlan plan_flush(TimerBook& book) {
  EndFrame frame = end_frame(book);
  // Reporting no registered pass keeps plan_resolves from skipping the current slot.
  return plan_resolves(book, EndFrame{false, frame.slot});
}

}  // namespace kestro::timer
