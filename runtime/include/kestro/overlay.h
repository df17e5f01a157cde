// The overlay as an app draws with it: the runtime's immediate-mode 2-D layer
// over the app's picture. Every frame starts empty; what the app pushes while it
// updates (rectangles, text, pictures, hit regions) is drawn over its picture,
// under the runtime's chrome, in the order pushed.
//
// The app never owns an overlay: the runtime keeps it and hands the app this
// handle (AppInit::overlay at construction, FrameContext::overlay each update).
// The handle holds only a pointer to the runtime's state; copying it copies the
// pointer. A steady frame (the same draws as the last, texts already laid out)
// allocates nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include <kestro/result.h>
#include <kestro/view.h>
#include <kestro/webgpu.h>

namespace kestro {

// r, g, b, a; straight alpha; rgb sRGB-encoded as the user sees it.
struct Color {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 0.0f;
  bool operator==(const Color&) const = default;
};

// x, y, width, height in logical units (origin top-left, y down).
struct Rect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  bool operator==(const Rect&) const = default;
};

// No blend (premultiplied source-over) is the empty option. Difference needs a
// backdrop (Overlay::set_backdrop) and draws as Exclusion until it has one.
enum class Blend : uint8_t { Difference, Exclusion };

// A text's link: none, a URL (opened by the runtime when activated), or an app
// id (reported in FrameContext::clicked_id; bit 31 is cleared).
using TextLink = std::variant<std::monostate, std::string_view, uint32_t>;

// What to lay out. The text is read during `layout` only.
struct TextSpec {
  std::string_view text;
  TextLink link;
  std::optional<uint32_t> font;  // overrides the style's font
  std::optional<Color> colour;   // none: the colour passed when drawing
};

struct TextStyle {
  uint32_t font = 0;
  float tracking = 0.0f;     // added after every glyph's advance
  float line_height = 0.0f;  // distance between baselines
  float size = 0.0f;         // one em
  bool tabular = false;      // `tnum` substitution
};

// The typeface built into the runtime (Inter, variable, wght 100..900).
std::span<const uint8_t> embedded_font();

// The overlay's private state, owned by the runtime.
struct OverlayState;

class Overlay {
 public:
  explicit Overlay(OverlayState* state) : state_(state) {}

  // A rectangle filled (border 0) or outlined with a border of `border` logical
  // units, in the current blend and opacity. Filled ones snap to whole pixels.
  void rect(const Rect& rect, float border, const Color& color);
  // The same with corners rounded to `radius` logical units (the shader limits
  // it to half the shorter side).
  void rounded_rect(const Rect& rect, float radius, float border, const Color& color);
  // The blend and the opacity of what is pushed next; each frame starts with
  // no blend and opacity 1.
  void set_blend(std::optional<Blend> blend);
  void set_opacity(float opacity);
  // A region the pointer and the Tab focus find next frame; `id` comes back in
  // FrameContext::clicked_id when it is activated.
  void hit_region(uint32_t id, const Rect& rect);

  // Appends a font (its bytes copied, the `wght` axis set when given) and
  // returns its index, or the parser's reason.
  Result<uint32_t> load_font(std::span<const uint8_t> bytes, std::optional<float> weight);
  // The block index of `spec` in `style`, laid out on a miss. The index stays
  // the block's while it is laid out or drawn at least every 120 frames; an app
  // that stops drawing a text and comes back to it later calls layout again (a
  // lookup while the block is cached).
  uint32_t layout(const TextSpec& spec, const TextStyle& style);
  // Draws block `block` with its top-left corner at (x, y) (nothing for an
  // index that holds no block).
  void text(uint32_t block, float x, float y, const Color& color);

  // Registers an SVG document, which must outlive the run, and returns its
  // picture index, or "the SVG doesn't parse".
  Result<uint32_t> register_svg(std::span<const uint8_t> source);
  // Draws picture `index` fitted and centred in `box`, pixel-snapped, tinted
  // (its alpha masks `color`) or in its own colours.
  void picture(uint32_t index, const Rect& box, const Color& color, bool tinted);

  // The picture under the overlay for Blend::Difference, read where it draws.
  void set_backdrop(WGPUTextureView backdrop);

  // The frame's view, clock and reduced-motion flag, as the update sees them.
  const ViewSize& view() const;
  double time() const;
  float dt() const;
  bool reduced_motion() const;

 private:
  OverlayState* state_;
};

}  // namespace kestro
