// Pictures on the overlay: SVG documents registered once, rasterised at the
// pixel size they are drawn at, with a linear-light mip chain per rasterisation.
#include <algorithm>
#include <cmath>
#include <string>

#include "runtime/src/base/check.h"
#include "runtime/src/gpu/draw.h"
#include "runtime/src/images/mip.h"
#include "runtime/src/images/svg.h"
#include "runtime/src/overlay/overlay.h"

namespace kestro {
namespace {

// A whole-pixel size as u32, saturating (NaN and below 0 give 0).
uint32_t pixel_count(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967295.0f) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

// The picture at (width, height): rasterised, its mip chain built and uploaded,
// and a new bind group over the new texture (the previous texture goes with the
// previous group).
void rasterise(const OverlayRenderer& r, OverlayPicture& picture, uint32_t width, uint32_t height) {
  Result<std::vector<uint8_t>> pixels = svg_rasterise(picture.source, width, height);
  KESTRO_ASSERT(pixels.ok(), pixels.error());
  const std::vector<MipLevel> levels =
      build_mip_chain({std::max(width, 1u), std::max(height, 1u), std::move(pixels.value())});
  Owned<WGPUTexture> texture = upload_mip_chain(r.device, r.queue, levels);
  Owned<WGPUTextureView> view(wgpuTextureCreateView(texture.get(), nullptr));
  WGPUBindGroupEntry entries[2]{};
  entries[0].binding = 0;
  entries[0].textureView = view.get();
  entries[1].binding = 1;
  entries[1].sampler = r.sampler.get();
  WGPUBindGroupDescriptor d{};
  d.label = label("kestro-chrome-image");
  d.layout = r.image_layout.get();
  d.entryCount = 2;
  d.entries = entries;
  picture.bind_group = Owned<WGPUBindGroup>(wgpuDeviceCreateBindGroup(r.device, &d));
}

}  // namespace

Result<uint32_t> OverlayState::register_svg(std::span<const uint8_t> source) {
  Result<SvgInfo> info = svg_inspect(source);
  if (!info) return Failure{"the SVG doesn't parse"};
  OverlayPicture entry;
  entry.source = source;
  entry.intrinsic_width = info->width;
  entry.intrinsic_height = info->height;
  pictures.push_back(std::move(entry));
  return static_cast<uint32_t>(pictures.size() - 1);
}

void OverlayState::picture(uint32_t index, const Rect& box, const Color& color, bool tinted) {
  if (index >= pictures.size()) return;
  const float alpha = color.a * draw_list.opacity;
  if (!(alpha > 0.0f)) return;
  OverlayPicture& entry = pictures[index];
  // Fitted, aspect kept, centred in the box.
  const float w = std::max(entry.intrinsic_width, kMinIntrinsicSize);
  const float h = std::max(entry.intrinsic_height, kMinIntrinsicSize);
  const float k = std::min(box.width / w, box.height / h);
  const float dw = w * k;
  const float dh = h * k;
  const float x = box.x + (box.width - dw) / 2.0f;
  const float y = box.y + (box.height - dh) / 2.0f;
  // Whole pixels, at least one each way (std::round takes halves away from zero).
  const float s = view.pixel_density;
  const float x0 = std::round(x * s);
  const float y0 = std::round(y * s);
  const float x1 = std::round((x + dw) * s);
  const float y1 = std::round((y + dh) * s);
  const float pw = std::max(x1, x0 + 1.0f) - x0;
  const float ph = std::max(y1, y0 + 1.0f) - y0;
  const uint32_t width = pixel_count(pw);
  const uint32_t height = pixel_count(ph);
  if (entry.width != width || entry.height != height) {
    if (renderer) rasterise(*renderer, entry, width, height);
    entry.width = width;
    entry.height = height;
    ++entry.rasterisations;
  }
  Instance inst{};
  inst.rect[0] = x0;
  inst.rect[1] = y0;
  inst.rect[2] = pw;
  inst.rect[3] = ph;
  inst.uv[2] = 1.0f;
  inst.uv[3] = 1.0f;
  inst.color[0] = color.r;
  inst.color[1] = color.g;
  inst.color[2] = color.b;
  inst.color[3] = alpha;
  inst.data[0] = tinted ? KIND_TINTED_IMAGE : KIND_IMAGE;
  push(inst, index);
}

}  // namespace kestro
