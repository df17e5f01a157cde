#include "runtime/src/images/svg.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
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

// One axis of a size given only as a viewBox: a percentage of the box, or a
// length in pixels.
bool axis_from_viewbox(gboolean has, const RsvgLength& length, double box, double& out) {
  if (!has || length.unit == RSVG_UNIT_PERCENT) {
    out = has ? box * length.length : box;
    return true;
  }
  if (length.unit == RSVG_UNIT_PX) {
    out = length.length;
    return true;
  }
  return false;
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
    if (!has_viewbox || !axis_from_viewbox(has_width, w, box.width, width) ||
        !axis_from_viewbox(has_height, h, box.height, height)) {
      return Failure{"the SVG has no size"};
    }
  }
  SvgInfo info{static_cast<float>(width), static_cast<float>(height)};
  if (!(info.width > 0.0f) || !(info.height > 0.0f) || !std::isfinite(info.width) || !std::isfinite(info.height)) {
    return Failure{"the SVG has no size"};
  }
  return info;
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
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  const float k = std::min(w / tree.width, h / tree.height);
  const float tx = (w - tree.width * k) / 2.0f;
  const float ty = (h - tree.height * k) / 2.0f;

  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, tx, ty);
  cairo_scale(cr, k, k);
  RsvgRectangle viewport{0.0, 0.0, tree.width, tree.height};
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
