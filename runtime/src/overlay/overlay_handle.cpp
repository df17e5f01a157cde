// The app's handle on the overlay: each call goes to the host's state.
#include "runtime/src/overlay/overlay.h"

namespace kestro {

// Coordinates and border are in logical units, and a border of 0 means filled: at pixel density 2,
// a border of 1 is stored as 2 pixels.
void Overlay::rect(const Rect& rect, float border, const Color& color) { state_->rect(rect, border, color); }

void Overlay::rounded_rect(const Rect& rect, float radius, float border, const Color& color) {
  state_->rounded_rect(rect, radius, border, color);
}

void Overlay::set_blend(std::optional<Blend> blend) { state_->set_blend(blend); }

void Overlay::set_opacity(float opacity) { state_->set_opacity(opacity); }

void Overlay::hit_region(uint32_t id, const Rect& rect) { state_->hit_region(id, rect); }

// A load failure comes back to the caller in the Result.
Result<uint32_t> Overlay::load_font(std::span<const uint8_t> bytes, std::optional<float> weight) {
  return state_->load_font(bytes, weight);
}

uint32_t Overlay::layout(const TextSpec& spec, const TextStyle& style) { return state_->layout(spec, style); }

void Overlay::text(uint32_t block, float x, float y, const Color& color) { state_->text(block, x, y, color); }

Result<uint32_t> Overlay::register_svg(std::span<const uint8_t> source) { return state_->register_svg(source); }

// The index is the one register_svg returned. An index past the registered pictures draws nothing
// and reports nothing.
void Overlay::picture(uint32_t index, const Rect& box, const Color& color, bool tinted) {
  state_->picture(index, box, color, tinted);
}

void Overlay::set_backdrop(WGPUTextureView backdrop) { state_->set_backdrop(backdrop); }

// The reference points into the state itself, so its values change at the next begin_frame. Copy
// the struct to keep one frame's numbers.
const ViewSize& Overlay::view() const { return state_->view; }

double Overlay::time() const { return state_->now; }

float Overlay::dt() const { return state_->dt; }

bool Overlay::reduced_motion() const { return state_->reduced_motion; }

}  // namespace kestro
