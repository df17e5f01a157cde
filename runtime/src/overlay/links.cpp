/*
 * Turns pointer events and key presses into the id of an activated region. LinkInput carries the
 * pressed and focused ids between calls, and both handlers look regions up in the list passed as
 * previous. A primary press also drops keyboard focus.
 */
#include "runtime/src/overlay/links.h"

namespace kestro {
namespace {

constexpr uint8_t kPrimary = static_cast<uint8_t>(ButtonCode::Primary);

// True when regions[i] is the first region with its id.
bool first_with_id(std::span<const HitRegion> regions, size_t i) {
  for (size_t j = 0; j < i; ++j) {
    if (regions[j].id == regions[i].id) return false;
  }
  return true;
}

}  // namespace

std::optional<uint32_t> region_at(std::span<const HitRegion> regions, float x, float y) {
  // Runs backwards so that the later region wins where two overlap. Right and bottom edges are
  // excluded, so regions that touch don't both match.
  for (size_t i = regions.size(); i-- > 0;) {
    const Rect& r = regions[i].rect;
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return regions[i].id;
  }
  return std::nullopt;
}

std::optional<uint32_t> handle_pointer_events(LinkInput& input, std::span<PointerEvent> events,
                                              std::span<const HitRegion> previous) {
  std::optional<uint32_t> activated;
  for (PointerEvent& e : events) {
    switch (e.kind) {
      case PointerKind::Cancel: input.pressed.reset(); break;
      case PointerKind::Press:
        if (e.button != kPrimary) break;
        input.pressed = region_at(previous, e.x, e.y);
        input.focused.reset();
        if (input.pressed) e.taken = true;
        break;
      case PointerKind::Release:
        if (e.button != kPrimary) break;
        // Activates only if the release lands on the id that was pressed; a later click in the
        // same span replaces an earlier one.
        if (input.pressed && region_at(previous, e.x, e.y) == input.pressed) activated = input.pressed;
        if (input.pressed) e.taken = true;
        input.pressed.reset();
        break;
      case PointerKind::Leave:
      case PointerKind::Move: break;
    }
  }
  return activated;
}

// Wraps at both ends. For ids 3, 5, 3, 8 the walk sees 3, 5, 8: from 8 forward gives 3, and from 3
// back gives 8.
std::optional<uint32_t> focus_step(std::span<const HitRegion> regions, std::optional<uint32_t> focused, bool back) {
  // Walks the distinct ids without building the list; there are few regions.
  std::optional<uint32_t> first, last, before, after;
  bool seen = false;
  for (size_t i = 0; i < regions.size(); ++i) {
    if (!first_with_id(regions, i)) continue;
    const uint32_t id = regions[i].id;
    if (!first) first = id;
    // Tested before seen is set, so the focused id can't become its own successor.
    if (seen && !after) after = id;
    if (focused && id == *focused) {
      seen = true;
      before = last;
    }
    last = id;
  }
  if (!first) return focused;
  // Nothing focused, or its region is gone: start from an end.
  if (!seen) return back ? last : first;
  if (back) return before ? before : last;
  return after ? after : first;
}

std::optional<uint32_t> handle_focus_keys(LinkInput& input, std::span<Key> pressed, bool shift,
                                          std::span<const HitRegion> previous) {
  for (Key& k : pressed) {
    if (k.name() == "Tab") {
      input.focused = focus_step(previous, input.focused, shift);
      k.taken = !previous.empty();
      break;
    }
  }
  // Runs after Tab whatever the key order, so Escape clears a focus just set.
  for (const Key& k : pressed) {
    if (k.name() == "Escape") input.focused.reset();
  }
  if (!input.focused) return std::nullopt;
  bool activated = false;
  for (Key& k : pressed) {
    // Several matching keys are all taken but give one activation.
    if (k.name() == "Enter" || k.name() == " ") k.taken = activated = true;
  }
  return activated ? input.focused : std::nullopt;
}

}  // namespace kestro
