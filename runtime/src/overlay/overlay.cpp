/*
 * Builds a frame's list of quads and works out which part of it must be uploaded again.
 * begin_frame resets the frame's state; rect and rounded_rect then turn logical rectangles into
 * pixel instances and pass them to push, which groups neighbours into batches. Blend and opacity
 * stay in force until set again or until the next begin_frame. Opacity is multiplied in by
 * rounded_rect, whereas push reads the blend, so a caller of push must supply its final alpha.
 */
#include "runtime/src/overlay/overlay.h"

#include <bit>
#include <cmath>
#include <random>

namespace kestro {
namespace {

// An instance holding a NaN never matches itself, so it counts as changed on every comparison.
bool same_instance(const Instance& a, const Instance& b) {
  // Floats compare as numbers (a NaN is never equal), the data words bitwise.
  for (int k = 0; k < 4; ++k) {
    if (!(a.rect[k] == b.rect[k]) || !(a.uv[k] == b.uv[k]) || !(a.color[k] == b.color[k]) ||
        !(a.bands[k] == b.bands[k]) || a.data[k] != b.data[k] || !(a.shape[k] == b.shape[k])) {
      return false;
    }
  }
  return true;
}

bool same_binding(std::optional<uint32_t> a, std::optional<uint32_t> b) { return a == b; }

}  // namespace

// Gives one contiguous range, so unchanged instances between two changes are included: five
// instances differing at 1 and 3 give [1, 4). When the lengths differ, it runs from the first
// difference to the new end; a list merely cut from 5 to 3 gives the empty [3, 3).
InstanceRange changed_instances(const std::vector<Instance>& previous, const std::vector<Instance>& current) {
  const size_t common = std::min(previous.size(), current.size());
  size_t first = 0;
  while (first < common && same_instance(previous[first], current[first])) ++first;
  if (previous.size() != current.size()) {
    return {static_cast<uint32_t>(first), static_cast<uint32_t>(current.size())};
  }
  if (first == common) return {static_cast<uint32_t>(common), static_cast<uint32_t>(common)};
  // The instance at first is known to differ, so the backward scan stops just after it and the
  // range keeps at least one element.
  size_t end = current.size();
  while (end > first + 1 && same_instance(previous[end - 1], current[end - 1])) --end;
  return {static_cast<uint32_t>(first), static_cast<uint32_t>(end)};
}

uint64_t grown_capacity(uint64_t n) {
  if (n < 2) return 1;
  // std::bit_ceil is undefined when its result does not fit, and 2^63 is the largest power of two
  // in 64 bits. Below that, 5 gives 8 and 8 stays 8.
  if (n > (uint64_t{1} << 63)) return uint64_t{1} << 63;
  return std::bit_ceil(n);
}

OverlayState::OverlayState() {
  draw_list.instances.reserve(256);
  draw_list.batches.reserve(16);
  std::random_device random;
  typeset.block_key0 = (static_cast<uint64_t>(random()) << 32) | random();
  typeset.block_key1 = (static_cast<uint64_t>(random()) << 32) | random();
}

void OverlayState::begin_frame(double frame_now, float frame_dt, const ViewSize& frame_view,
                               bool frame_reduced_motion) {
  ++frame_number;
  if (frame_number % kTextBlockSweepFrames == 0) drop_idle_blocks();
  now = frame_now;
  dt = frame_dt;
  view = frame_view;
  reduced_motion = frame_reduced_motion;
  draw_list.instances.clear();
  draw_list.batches.clear();
  draw_list.blend.reset();
  draw_list.opacity = 1.0f;
  // Swap before clear: last frame's regions become the ones input is tested against, and the older
  // buffer is emptied for reuse.
  std::swap(draw_list.hit_regions, draw_list.previous_hit_regions);
  draw_list.hit_regions.clear();
  links.clicked_id.reset();
  chrome.drawn = false;
}

void OverlayState::rect(const Rect& r, float border, const Color& color) { rounded_rect(r, 0.0f, border, color); }

void OverlayState::rounded_rect(const Rect& r, float radius, float border, const Color& color) {
  const float alpha = draw_list.opacity * color.a;
  // Negated tests: a NaN alpha or size pushes nothing either.
  if (!(alpha > 0.0f) || !(r.width > 0.0f) || !(r.height > 0.0f)) return;
  const float s = view.pixel_density;
  Instance inst{};
  // Bordered rectangles keep their fractional pixel positions; filled ones are snapped to whole
  // pixels.
  if (border > 0.0f) {
    inst.rect[0] = r.x * s;
    inst.rect[1] = r.y * s;
    inst.rect[2] = r.width * s;
    inst.rect[3] = r.height * s;
    inst.shape[1] = border * s;
  } else {
    // std::round takes halves away from zero.
    const float x0 = std::round(r.x * s);
    const float y0 = std::round(r.y * s);
    const float x1 = std::round((r.x + r.width) * s);
    const float y1 = std::round((r.y + r.height) * s);
    inst.rect[0] = x0;
    inst.rect[1] = y0;
    // Both edges may round to the same pixel: x = 10.2 with width 0.2 at density 1 gives 10 and
    // 10, and this widens it to one pixel.
    inst.rect[2] = std::max(x1, x0 + 1.0f) - x0;
    inst.rect[3] = std::max(y1, y0 + 1.0f) - y0;
  }
  inst.color[0] = color.r;
  inst.color[1] = color.g;
  inst.color[2] = color.b;
  inst.color[3] = alpha;
  // A radius that is not a positive number draws square corners.
  if (radius > 0.0f) inst.shape[0] = radius * s;
  inst.data[0] = KIND_RECT;
  push(inst, std::nullopt);
}

void OverlayState::set_blend(std::optional<Blend> b) { draw_list.blend = b; }

void OverlayState::set_opacity(float o) { draw_list.opacity = o; }

void OverlayState::hit_region(uint32_t id, const Rect& r) { draw_list.hit_regions.push_back(HitRegion{id, r, 1}); }

void OverlayState::push(const Instance& instance, std::optional<uint32_t> picture) {
  if (!(instance.color[3] > 0.0f)) return;
  const uint32_t n = static_cast<uint32_t>(draw_list.instances.size());
  if (!draw_list.batches.empty()) {
    Batch& last = draw_list.batches.back();
    // A batch is a range of instance indices, so it can grow only while it ends exactly where the
    // new instance lands. Two plain rectangles, a picture and another rectangle under one blend
    // give [0, 2), [2, 3) and [3, 4), which preserves the drawing order.
    if (same_binding(last.picture, picture) && last.blend == draw_list.blend && last.end == n) {
      last.end = n + 1;
      draw_list.instances.push_back(instance);
      return;
    }
  }
  draw_list.batches.push_back(Batch{picture, n, n + 1, draw_list.blend});
  draw_list.instances.push_back(instance);
}

}  // namespace kestro
