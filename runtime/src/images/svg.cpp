#include "runtime/src/images/svg.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace kestro {
namespace {

// Physical units in documents convert at CSS's 96 pixels per inch.
constexpr double kDpi = 96.0;
// Cairo's largest image surface side.
constexpr uint32_t kMaxSide = 32767;

struct HandleRef {
  RsvgHandle* handle = nullptr;
  HandleRef() = default;
  HandleRef(const HandleRef&) = delete;
  HandleRef& operator=(const HandleRef&) = delete;
  ~HandleRef() {
    if (handle) g_object_unref(handle);
  }
};

// The size a document has in user units along an axis whose length is a
// percentage or missing: the view box's, or 100 without one (the viewport a
// document of unknown size is given).
constexpr double kDefaultViewport = 100.0;

// Physical units at 96 pixels per inch; font-relative units have no size
// without a font, and count as none.
std::optional<double> pixels_per_unit(RsvgUnit unit) {
  switch (unit) {
    case RSVG_UNIT_PX: return 1.0;
    case RSVG_UNIT_IN: return kDpi;
    case RSVG_UNIT_CM: return kDpi / 2.54;
    case RSVG_UNIT_MM: return kDpi / 25.4;
    case RSVG_UNIT_PT: return kDpi / 72.0;
    case RSVG_UNIT_PC: return kDpi / 6.0;
    default: return std::nullopt;
  }
}

// One axis of the intrinsic size when the library can't give both in pixels:
// a percentage (or no length) of the view box or of the default viewport, or a
// length in a unit that converts; 0 otherwise.
double axis_size(gboolean has_length, const RsvgLength& length, gboolean has_viewbox, double box) {
  const double base = has_viewbox ? box : kDefaultViewport;
  if (!has_length) return base;
  if (length.unit == RSVG_UNIT_PERCENT) return base * length.length;
  if (auto scale = pixels_per_unit(length.unit)) return length.length * *scale;
  return 0.0;
}

// A size as the overlay keeps it: negative and NaN as 0, at most the largest
// float.
float finite_size(double v) {
  if (!(v > 0.0)) return 0.0f;
  return static_cast<float>(std::min(v, static_cast<double>(std::numeric_limits<float>::max())));
}

// Parses `source` into `ref`; the intrinsic size, or the reason it was refused.
Result<SvgInfo> parse(std::span<const uint8_t> source, HandleRef& ref) {
  if (source.size() >= 2 && source[0] == 0x1F && source[1] == 0x8B) {
    return Failure{"the SVG is gzip-compressed"};
  }
  const auto* text = reinterpret_cast<const gchar*>(source.data());
  if (!g_utf8_validate_len(text, source.size(), nullptr)) return Failure{"the SVG isn't UTF-8 text"};

  GError* error = nullptr;
  ref.handle = rsvg_handle_new_from_data(source.data(), source.size(), &error);
  if (!ref.handle) {
    std::string reason = error && error->message ? error->message : "the SVG can't be read";
    if (error) g_error_free(error);
    return Failure{std::move(reason)};
  }
  rsvg_handle_set_dpi(ref.handle, kDpi);

  double width = 0.0, height = 0.0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(ref.handle, &width, &height)) {
    gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
    RsvgLength w{}, h{};
    RsvgRectangle box{};
    rsvg_handle_get_intrinsic_dimensions(ref.handle, &has_width, &w, &has_height, &h, &has_viewbox, &box);
    width = axis_size(has_width, w, has_viewbox, box.width);
    height = axis_size(has_height, h, has_viewbox, box.height);
  }
  return SvgInfo{finite_size(width), finite_size(height)};
}

}  // namespace

Result<SvgInfo> svg_inspect(std::span<const uint8_t> source) {
  HandleRef ref;
  Result<SvgInfo> parsed = parse(source, ref);
  if (!parsed) return Failure{"the SVG doesn't parse"};
  return parsed;
}

Result<std::vector<uint8_t>> svg_rasterise(std::span<const uint8_t> source, uint32_t width, uint32_t height) {
  const std::string prefix = "the SVG doesn't rasterise: ";
  HandleRef ref;
  Result<SvgInfo> parsed = parse(source, ref);
  if (!parsed) return Failure{prefix + parsed.error()};
  const SvgInfo tree = parsed.value();

  width = std::max<uint32_t>(width, 1);
  height = std::max<uint32_t>(height, 1);
  if (width > kMaxSide || height > kMaxSide) return Failure{prefix + "the SVG has no area"};
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return Failure{prefix + "the SVG has no area"};
  }

  // Fitted and centred: scale k, then the leftover space split on both sides.
  // A document without area is fitted as one of the smallest size.
  const float tree_w = std::max(tree.width, kMinIntrinsicSize);
  const float tree_h = std::max(tree.height, kMinIntrinsicSize);
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  const float k = std::min(w / tree_w, h / tree_h);
  const float tx = (w - tree_w * k) / 2.0f;
  const float ty = (h - tree_h * k) / 2.0f;

  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, tx, ty);
  cairo_scale(cr, k, k);
  RsvgRectangle viewport{0.0, 0.0, tree_w, tree_h};
  GError* error = nullptr;
  const bool rendered = rsvg_handle_render_document(ref.handle, cr, &viewport, &error);
  cairo_destroy(cr);
  if (!rendered) {
    std::string reason = error && error->message ? error->message : "the SVG can't be drawn";
    if (error) g_error_free(error);
    cairo_surface_destroy(surface);
    return Failure{prefix + reason};
  }
  cairo_surface_flush(surface);

  // Cairo's ARGB32 is premultiplied, one native-endian u32 per pixel, rows
  // `stride` bytes apart.
  const uint8_t* data = cairo_image_surface_get_data(surface);
  const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(surface));
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    uint8_t* out = rgba.data() + static_cast<size_t>(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t p = row[x];
      out[4 * x + 0] = static_cast<uint8_t>(p >> 16);
      out[4 * x + 1] = static_cast<uint8_t>(p >> 8);
      out[4 * x + 2] = static_cast<uint8_t>(p);
      out[4 * x + 3] = static_cast<uint8_t>(p >> 24);
    }
  }
  cairo_surface_destroy(surface);
  return rgba;
}

}  // namespace kestro
