// Link input over the previous frame's hit regions: the pointer's press and
// release, keyboard focus with Tab, and activation by Enter or Space. Pure
// functions of the regions and the frame's events; the overlay opens URLs and
// reports clicked ids.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "runtime/src/input/input.h"
#include "runtime/src/overlay/instance.h"

namespace kestro {

struct LinkInput {
  std::optional<uint32_t> pressed;
  std::optional<uint32_t> focused;
};

// The id of the topmost (last pushed) region containing (x, y): x in
// [rx, rx + width), y in [ry, ry + height).
std::optional<uint32_t> region_at(std::span<const HitRegion> regions, float x, float y);

// The frame's pointer events in order: Cancel clears the press; a primary Press
// records the region under it and clears focus; a primary Release over the
// pressed region activates it and clears the press either way. Other buttons
// change nothing. A press on a region and the release that ends it are marked
// taken. The last activation, if any.
std::optional<uint32_t> handle_pointer_events(LinkInput& input, std::span<PointerEvent> events,
                                              std::span<const HitRegion> previous);

// Tab (Shift+Tab when `back`): the next (previous) of the regions' distinct ids
// in first-pushed order after `focused`, wrapping; the first (last) when nothing
// or an id not in the list is focused. `focused` unchanged for no regions.
std::optional<uint32_t> focus_step(std::span<const HitRegion> regions, std::optional<uint32_t> focused, bool back);

// The frame's pressed keys (auto-repeats excluded): the first Tab moves focus,
// any Escape clears it, then any Enter or Space activates the focused id. The
// Tab that moved the focus (there were regions) and the Enter and Space keys
// that activated are marked taken. The keyboard activation, if any; it
// replaces a pointer activation of the frame.
std::optional<uint32_t> handle_focus_keys(LinkInput& input, std::span<Key> pressed, bool shift,
                                          std::span<const HitRegion> previous);

}  // namespace kestro
