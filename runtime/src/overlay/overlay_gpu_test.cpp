#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "runtime/src/gpu/draw.h"
#include "runtime/src/gpu/gpu_testing.h"
#include "runtime/src/overlay/overlay.h"
#include "runtime/src/overlay/overlay_testing.h"

namespace kestro {
namespace {

// Colours as the target stores them, 0..1 per channel.
struct Rgb {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
};

float quantise(float v) { return std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f; }

// The shader's coverage, on the CPU.
float rounded_box(float px, float py, float hx, float hy, float radius) {
  const float limited = std::min(radius, std::min(hx, hy));
  const float cx = std::fabs(px) - hx + limited;
  const float cy = std::fabs(py) - hy + limited;
  return std::hypot(std::max(cx, 0.0f), std::max(cy, 0.0f)) + std::min(std::max(cx, cy), 0.0f) - limited;
}

float shape_coverage(float lx, float ly, float w, float h, float radius, float border) {
  const float distance = rounded_box(lx - w / 2.0f, ly - h / 2.0f, w / 2.0f, h / 2.0f, radius);
  const float outer = std::clamp(0.5f - distance, 0.0f, 1.0f);
  if (border <= 0.0f) return outer;
  const float inner = std::clamp(0.5f - (distance + border), 0.0f, 1.0f);
  return outer - inner;
}

enum class Mode { SourceOver, Exclusion, Difference };

// A picture of `width` x `height` pixels in a non-sRGB target.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<Rgb> pixels;

  Picture(uint32_t w, uint32_t h, Rgb fill) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
  Rgb& at(uint32_t x, uint32_t y) { return pixels[static_cast<size_t>(y) * width + x]; }

  // Draws one rectangle instance as the pipeline would: every pixel whose
  // centre lies in the quad, premultiplied output, blended, stored in 8 bits.
  void draw(const Instance& inst, Mode mode, const Picture* backdrop = nullptr) {
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const float cx = static_cast<float>(x) + 0.5f;
        const float cy = static_cast<float>(y) + 0.5f;
        if (cx < inst.rect[0] || cx >= inst.rect[0] + inst.rect[2]) continue;
        if (cy < inst.rect[1] || cy >= inst.rect[1] + inst.rect[3]) continue;
        const float a = inst.color[3] * shape_coverage(cx - inst.rect[0], cy - inst.rect[1], inst.rect[2], inst.rect[3],
                                                       inst.shape[0], inst.shape[1]);
        if (a <= 0.0f) continue;
        float c[3] = {inst.color[0], inst.color[1], inst.color[2]};
        if (mode == Mode::Difference) {
          const Rgb below = backdrop->pixels[static_cast<size_t>(y) * backdrop->width + x];
          c[0] = std::fabs(below.r - c[0]);
          c[1] = std::fabs(below.g - c[1]);
          c[2] = std::fabs(below.b - c[2]);
        }
        Rgb& d = at(x, y);
        float* dst[3] = {&d.r, &d.g, &d.b};
        for (int k = 0; k < 3; ++k) {
          const float s = c[k] * a;
          const float v =
              mode == Mode::Exclusion ? s * (1.0f - *dst[k]) + *dst[k] * (1.0f - s) : s + *dst[k] * (1.0f - a);
          *dst[k] = quantise(v);
        }
      }
    }
  }
};

// Every pixel within one 8-bit step of the expected picture; counts the
// pixels that differ so that a failure names the first few.
void expect_picture(const std::vector<uint8_t>& rgba, const Picture& expected) {
  ASSERT_EQ(rgba.size(), expected.pixels.size() * 4);
  int reported = 0;
  for (uint32_t y = 0; y < expected.height; ++y) {
    for (uint32_t x = 0; x < expected.width; ++x) {
      const size_t i = static_cast<size_t>(y) * expected.width + x;
      const float want[3] = {expected.pixels[i].r, expected.pixels[i].g, expected.pixels[i].b};
      for (int k = 0; k < 3; ++k) {
        const float got = static_cast<float>(rgba[i * 4 + k]);
        if (std::fabs(got - want[k] * 255.0f) > 1.0f && reported++ < 8) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << k << ": got " << got << ", want "
                        << want[k] * 255.0f;
        }
      }
    }
  }
}

ViewSize pixel_view(uint32_t w, uint32_t h, float scale = 1.0f) {
  ViewSize v;
  v.logical_width = static_cast<float>(w) / scale;
  v.logical_height = static_cast<float>(h) / scale;
  v.pixel_width = w;
  v.pixel_height = h;
  v.pixel_density = scale;
  return v;
}

class OverlayGpuTest : public testing::GpuSuite<> {
 protected:
  static testing::Target target(uint32_t w, uint32_t h, WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm) {
    return testing::make_target(*gpu_, "overlay-test-target", w, h, format);
  }

  // A texture holding `picture`, for the backdrop.
  static Owned<WGPUTexture> texture_of(const Picture& picture) {
    Owned<WGPUTexture> texture =
        make_texture_2d(gpu_->device.get(), "overlay-test-backdrop", picture.width, picture.height,
                        WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst);
    std::vector<uint8_t> bytes;
    for (const Rgb& p : picture.pixels) {
      bytes.insert(bytes.end(),
                   {static_cast<uint8_t>(std::lround(p.r * 255.0f)), static_cast<uint8_t>(std::lround(p.g * 255.0f)),
                    static_cast<uint8_t>(std::lround(p.b * 255.0f)), 255});
    }
    WGPUTexelCopyTextureInfo destination{};
    destination.texture = texture.get();
    destination.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout layout{0, picture.width * 4, picture.height};
    WGPUExtent3D extent{picture.width, picture.height, 1};
    wgpuQueueWriteTexture(gpu_->queue.get(), &destination, bytes.data(), bytes.size(), &layout, &extent);
    return texture;
  }

  // One frame: upload, a pass cleared to `clear` with the overlay drawn in it,
  // and the target read back.
  static std::vector<uint8_t> frame(OverlayState& overlay, const testing::Target& t, Rgb clear) {
    auto pixels = testing::draw_and_read_back(*gpu_, overlay, t, {clear.r, clear.g, clear.b, 1.0}, "overlay-test");
    EXPECT_TRUE(pixels) << pixels.error();
    return pixels ? pixels.value() : std::vector<uint8_t>{};
  }
};

constexpr Rgb kBackground{64.0f / 255.0f, 128.0f / 255.0f, 192.0f / 255.0f};

TEST_F(OverlayGpuTest, RectanglesFollowTheShaderCoverage) {
  const testing::Target t = target(32, 16);
  OverlayState overlay = make_overlay(*gpu_, t.format);
  overlay.begin_frame(0.0, 0.0f, pixel_view(32, 16), false);
  overlay.rect({1.0f, 1.0f, 6.0f, 5.0f}, 0.0f, {1.0f, 0.5f, 0.0f, 1.0f});
  overlay.rect({4.3f, 3.6f, 8.2f, 6.0f}, 0.0f, {0.2f, 0.9f, 0.4f, 0.5f});
  overlay.rect({13.1f, 1.2f, 0.2f, 0.2f}, 0.0f, {1.0f, 1.0f, 1.0f, 1.0f});  // one pixel
  overlay.rect({16.25f, 2.5f, 10.5f, 9.25f}, 1.5f, {0.0f, 0.0f, 0.0f, 1.0f});
  overlay.rect({2.4f, 10.3f, 8.2f, 4.4f}, 0.75f, {1.0f, 1.0f, 1.0f, 0.8f});
  ASSERT_EQ(overlay.draw_list.instances.size(), 5u);
  const std::vector<uint8_t> rgba = frame(overlay, t, kBackground);

  Picture expected(32, 16, kBackground);
  for (const Instance& inst : overlay.draw_list.instances) expected.draw(inst, Mode::SourceOver);
  expect_picture(rgba, expected);
  // The one-pixel rectangle is one whole white pixel.
  EXPECT_EQ(rgba[(1 * 32 + 13) * 4], 255);
  EXPECT_EQ(rgba[(1 * 32 + 14) * 4], 64);
  // The outline's left edge at x = 16.25 covers pixel 16 only partly, and its
  // inside is untouched.
  const uint8_t edge = rgba[(6 * 32 + 16) * 4];
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 64);
  EXPECT_EQ(rgba[(6 * 32 + 21) * 4], 64);
}

// Signed distance (pixels, negative inside) from (px, py) to the rectangle
// (x, y, w, h) whose corners are quarter circles of radius r, limited to half
// its shorter side: beyond the circle centres on both axes the distance is to
// the nearest circle, elsewhere to the nearest side.
float rounded_rect_distance(float px, float py, const float rect[4], float r) {
  const float x = rect[0], y = rect[1], w = rect[2], h = rect[3];
  r = std::min(r, std::min(w, h) / 2.0f);
  const float cx = std::clamp(px, x + r, x + w - r);
  const float cy = std::clamp(py, y + r, y + h - r);
  if (px != cx && py != cy) return std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy)) - r;
  return std::max(std::max(x - px, px - (x + w)), std::max(y - py, py - (y + h)));
}

// Rounded rectangles and rings: every pixel centre inside a quad is covered
// by 0.5 - distance (clamped), a ring of width b by that less the coverage
// b further in; opaque white over black, so a pixel's value is its coverage.
TEST_F(OverlayGpuTest, RoundedCornersFollowTheirCircles) {
  struct Shape {
    const char* what;
    float rect[4];
    float radius, border;
  };
  const Shape shapes[] = {
      {"rounded box", {2.0f, 2.0f, 14.0f, 12.0f}, 5.0f, 0.0f},
      {"radius past half the height: a pill", {18.0f, 2.0f, 12.0f, 6.0f}, 10.0f, 0.0f},
      {"rounded ring at a fractional place", {18.25f, 9.5f, 11.5f, 6.25f}, 2.5f, 1.25f},
  };
  const testing::Target t = target(32, 16);
  OverlayState overlay = make_overlay(*gpu_, t.format);
  overlay.begin_frame(0.0, 0.0f, pixel_view(32, 16), false);
  for (const Shape& shape : shapes) {
    Instance inst{};
    std::copy_n(shape.rect, 4, inst.rect);
    inst.color[0] = inst.color[1] = inst.color[2] = inst.color[3] = 1.0f;
    inst.data[0] = KIND_RECT;
    inst.shape[0] = shape.radius;
    inst.shape[1] = shape.border;
    overlay.push(inst, std::nullopt);
  }
  ASSERT_EQ(overlay.draw_list.instances.size(), 3u);
  const std::vector<uint8_t> rgba = frame(overlay, t, {0.0f, 0.0f, 0.0f});
  ASSERT_EQ(rgba.size(), 32u * 16u * 4u);

  int partial = 0;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    for (uint32_t y = 0; y < 16; ++y) {
      for (uint32_t x = 0; x < 32; ++x) {
        const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
        if (px < shape.rect[0] || px >= shape.rect[0] + shape.rect[2]) continue;
        if (py < shape.rect[1] || py >= shape.rect[1] + shape.rect[3]) continue;
        const float d = rounded_rect_distance(px, py, shape.rect, shape.radius);
        float coverage = std::clamp(0.5f - d, 0.0f, 1.0f);
        if (shape.border > 0.0f) coverage -= std::clamp(0.5f - (d + shape.border), 0.0f, 1.0f);
        const int got = rgba[(y * 32 + x) * 4];
        EXPECT_NEAR(got, coverage * 255.0f, 1.0f) << "pixel " << x << ", " << y;
        partial += coverage > 0.02f && coverage < 0.98f ? 1 : 0;
      }
    }
  }
  EXPECT_GT(partial, 30) << "the comparison covers the curved edges";
  // The box's corner pixel lies outside its circle (centre (7, 7), radius 5);
  // a square corner would cover it.
  EXPECT_EQ(rgba[(2 * 32 + 2) * 4], 0);
  EXPECT_EQ(rgba[(7 * 32 + 2) * 4], 255);  // the straight left side
  // The pill's ends are half circles of radius 3 about (21, 5) and (27, 5).
  EXPECT_EQ(rgba[(2 * 32 + 18) * 4], 0);
  EXPECT_EQ(rgba[(5 * 32 + 19) * 4], 255);
}

struct BlendCase {
  std::string name;
  std::optional<Blend> blend;
  float alpha;
  Mode mode;
};

TEST_F(OverlayGpuTest, BlendModes) {
  // The backdrop: a gradient, so that each fragment must read its own pixel.
  Picture backdrop(32, 16, {});
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      backdrop.at(x, y) = {static_cast<float>(x * 8) / 255.0f, static_cast<float>(y * 16) / 255.0f, 100.0f / 255.0f};
    }
  }
  const Owned<WGPUTexture> backdrop_texture = texture_of(backdrop);
  const Owned<WGPUTextureView> backdrop_view(wgpuTextureCreateView(backdrop_texture.get(), nullptr));

  const std::vector<BlendCase> cases = {
      {"source-over, opaque", std::nullopt, 1.0f, Mode::SourceOver},
      {"source-over, translucent", std::nullopt, 0.6f, Mode::SourceOver},
      {"exclusion, opaque", Blend::Exclusion, 1.0f, Mode::Exclusion},
      {"exclusion, translucent", Blend::Exclusion, 0.6f, Mode::Exclusion},
      {"difference, opaque", Blend::Difference, 1.0f, Mode::Difference},
      {"difference, translucent", Blend::Difference, 0.6f, Mode::Difference},
  };
  const testing::Target t = target(32, 16);
  for (const BlendCase& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayState overlay = make_overlay(*gpu_, t.format);
    overlay.set_backdrop(backdrop_view.get());
    overlay.begin_frame(0.0, 0.0f, pixel_view(32, 16), false);
    // A plain rectangle first, so that the blend's batch follows another one.
    overlay.rect({0.0f, 0.0f, 3.0f, 16.0f}, 0.0f, {0.1f, 0.1f, 0.1f, 1.0f});
    overlay.set_blend(c.blend);
    overlay.rect({2.0f, 2.0f, 28.0f, 12.0f}, 0.0f, {0.9f, 0.2f, 0.5f, c.alpha});
    overlay.rect({5.5f, 4.5f, 10.0f, 8.0f}, 2.0f, {0.3f, 0.7f, 1.0f, c.alpha});
    ::testing::internal::CaptureStderr();
    const std::vector<uint8_t> rgba = frame(overlay, t, kBackground);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    Picture expected(32, 16, kBackground);
    expected.draw(overlay.draw_list.instances[0], Mode::SourceOver);
    expected.draw(overlay.draw_list.instances[1], c.mode, &backdrop);
    expected.draw(overlay.draw_list.instances[2], c.mode, &backdrop);
    expect_picture(rgba, expected);
  }
}

TEST_F(OverlayGpuTest, DifferenceWithoutBackdropDrawsExclusionAndSaysSoOnce) {
  const testing::Target t = target(32, 16);
  OverlayState overlay = make_overlay(*gpu_, t.format);
  Picture expected(32, 16, kBackground);
  ::testing::internal::CaptureStderr();
  std::vector<uint8_t> rgba;
  for (int i = 0; i < 2; ++i) {
    overlay.begin_frame(i / 60.0, i == 0 ? 0.0f : 1.0f / 60.0f, pixel_view(32, 16), false);
    overlay.set_blend(Blend::Difference);
    overlay.rect({2.0f, 2.0f, 20.0f, 10.0f}, 0.0f, {0.9f, 0.2f, 0.5f, 0.8f});
    overlay.set_blend(std::nullopt);
    overlay.rect({24.0f, 2.0f, 4.0f, 4.0f}, 0.0f, {0.0f, 0.0f, 0.0f, 1.0f});
    overlay.set_blend(Blend::Difference);
    overlay.rect({24.0f, 8.0f, 4.0f, 4.0f}, 0.0f, {1.0f, 1.0f, 1.0f, 1.0f});
    rgba = frame(overlay, t, kBackground);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[kestro] Blend::Difference needs overlay.set_backdrop(\xE2\x80\xA6): drawing Blend::Exclusion until it "
            "has one\n");
  expected.draw(overlay.draw_list.instances[0], Mode::Exclusion);
  expected.draw(overlay.draw_list.instances[1], Mode::SourceOver);
  expected.draw(overlay.draw_list.instances[2], Mode::Exclusion);
  expect_picture(rgba, expected);
}

// The overlay's three pipelines are started together when it is made, so that
// they compile at once and beside the app's, and are taken at the first upload.
// One that cannot be built (an integer target takes no blending) is a GPU error
// as any other, and its batches are left out.
TEST_F(OverlayGpuTest, PipelinesBuildInTheBackgroundAndFailuresAreReported) {
  const uint64_t before = pipelines_in_flight();
  OverlayState overlay = make_overlay(*gpu_, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(pipelines_in_flight(), before + 3);
  EXPECT_FALSE(overlay.renderer->normal);
  overlay.upload();
  EXPECT_EQ(pipelines_in_flight(), before);
  EXPECT_TRUE(overlay.renderer->normal);
  EXPECT_TRUE(overlay.renderer->exclusion);
  EXPECT_TRUE(overlay.renderer->difference);

  const uint64_t errors = gpu_->error_count();
  ::testing::internal::CaptureStderr();
  OverlayState failing = make_overlay(*gpu_, WGPUTextureFormat_R32Uint);
  failing.upload();
  wait_for_gpu(*gpu_);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(gpu_->error_count(), errors + 3);
  size_t lines = 0;
  for (size_t at = printed.find("[kestro] GPU error: "); at != std::string::npos;
       at = printed.find("[kestro] GPU error: ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 3u) << printed;
  EXPECT_FALSE(failing.renderer->normal);
}

TEST_F(OverlayGpuTest, SrgbAndUnormTargetsLookTheSame) {
  const std::vector<Color> colours = {{0.2f, 0.4f, 0.6f, 1.0f},
                                      {0.9f, 0.05f, 0.5f, 1.0f},
                                      {0.02f, 0.03f, 0.04f, 1.0f},  // the curve's linear segment
                                      {1.0f, 1.0f, 1.0f, 1.0f},
                                      {0.5f, 0.5f, 0.5f, 1.0f}};
  std::vector<std::vector<uint8_t>> pictures;
  for (WGPUTextureFormat format : {WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_RGBA8UnormSrgb}) {
    const testing::Target t = target(32, 8, format);
    OverlayState overlay = make_overlay(*gpu_, format);
    overlay.begin_frame(0.0, 0.0f, pixel_view(32, 8), false);
    for (size_t i = 0; i < colours.size(); ++i) {
      overlay.rect({static_cast<float>(i) * 6.0f, 0.0f, 6.0f, 8.0f}, 0.0f, colours[i]);
    }
    pictures.push_back(frame(overlay, t, {0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(overlay.renderer->uploaded_uniforms[2], format == WGPUTextureFormat_RGBA8UnormSrgb ? 1.0f : 0.0f);
  }
  ASSERT_EQ(pictures[0].size(), pictures[1].size());
  for (size_t i = 0; i < colours.size(); ++i) {
    SCOPED_TRACE(i);
    const size_t pixel = (4 * 32 + i * 6 + 3) * 4;
    const float want[3] = {colours[i].r * 255.0f, colours[i].g * 255.0f, colours[i].b * 255.0f};
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(pictures[0][pixel + k], want[k], 1.0) << "unorm, channel " << k;
      EXPECT_NEAR(pictures[1][pixel + k], want[k], 1.0) << "sRGB, channel " << k;
    }
  }
}

TEST_F(OverlayGpuTest, UploadWritesOnlyWhatChanged) {
  const testing::Target t = target(32, 16);
  OverlayState overlay = make_overlay(*gpu_, t.format);
  OverlayRenderer& r = *overlay.renderer;
  EXPECT_EQ(r.instance_capacity, 256u);
  EXPECT_EQ(wgpuBufferGetSize(r.instance_buffer.get()), 24576u);
  // One pixel each, a colour per index.
  auto push_pixels = [&](int count) {
    overlay.begin_frame(0.0, 0.0f, pixel_view(32, 16), false);
    for (int i = 0; i < count; ++i) {
      const Color c{static_cast<float>(i % 256) / 255.0f, static_cast<float>(i / 256) / 255.0f, 0.6f, 1.0f};
      overlay.rect({static_cast<float>(i % 32), static_cast<float>(i / 32), 1.0f, 1.0f}, 0.0f, c);
    }
  };
  ::testing::internal::CaptureStderr();

  push_pixels(3);
  overlay.upload();
  EXPECT_EQ(r.last_instance_offset, 0u);
  EXPECT_EQ(r.last_instance_bytes, 288u);
  EXPECT_EQ(r.uploaded_uniforms[0], 32.0f);
  EXPECT_EQ(r.uploaded_uniforms[1], 16.0f);

  push_pixels(3);  // the same list
  overlay.upload();
  EXPECT_EQ(r.last_instance_bytes, 0u);

  push_pixels(4);  // one appended
  overlay.upload();
  EXPECT_EQ(r.last_instance_offset, 288u);
  EXPECT_EQ(r.last_instance_bytes, 96u);

  push_pixels(257);  // past the capacity
  const std::vector<uint8_t> rgba = frame(overlay, t, {0.0f, 0.0f, 0.0f});
  EXPECT_EQ(r.instance_capacity, 512u);
  EXPECT_EQ(wgpuBufferGetSize(r.instance_buffer.get()), 49152u);
  EXPECT_EQ(r.last_instance_offset, 0u);
  EXPECT_EQ(r.last_instance_bytes, 257u * 96u);
  EXPECT_EQ(r.uploaded_instances.size(), 257u);
  // Every instance reached the GPU.
  for (int i = 0; i < 257; ++i) {
    const size_t p = static_cast<size_t>(i) * 4;
    ASSERT_EQ(rgba[p], i % 256) << i;
    ASSERT_EQ(rgba[p + 1], i / 256) << i;
    ASSERT_EQ(rgba[p + 2], 153) << i;
  }
  EXPECT_EQ(rgba[257 * 4 + 2], 0);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors.find("GPU error"), std::string::npos) << errors;
}

TEST_F(OverlayGpuTest, GlyphBuffersGrowByPowersOfTwo) {
  const testing::Target t = target(16, 8);
  OverlayState overlay = make_overlay(*gpu_, t.format);
  OverlayRenderer& r = *overlay.renderer;
  EXPECT_EQ(r.band_buffer.capacity, 16384u);
  EXPECT_EQ(r.curve_buffer.capacity, 4096u);
  ::testing::internal::CaptureStderr();

  // Within the first buffers: tails only, the same bind group.
  overlay.typeset.glyphs.bands.assign(100, 7u);
  overlay.typeset.glyphs.curves.assign(10, {1.0f, 2.0f, 3.0f, 4.0f});
  WGPUBindGroup globals = r.globals.get();
  overlay.upload();
  EXPECT_EQ(r.globals.get(), globals);
  EXPECT_EQ(r.band_buffer.last_offset, 0u);
  EXPECT_EQ(r.band_buffer.last_bytes, 400u);
  EXPECT_EQ(r.curve_buffer.last_bytes, 160u);
  overlay.typeset.glyphs.bands.resize(16384, 9u);  // exactly 65,536 bytes still fit
  overlay.upload();
  EXPECT_EQ(r.globals.get(), globals);
  EXPECT_EQ(r.band_buffer.last_offset, 400u);
  EXPECT_EQ(r.band_buffer.last_bytes, 65536u - 400u);
  EXPECT_EQ(r.curve_buffer.last_bytes, 0u);

  // Past 65,536 bytes: a new buffer at the next power of two, all written, and
  // new globals in the same upload.
  overlay.typeset.glyphs.bands.push_back(1u);
  WGPUBuffer old_bands = r.band_buffer.buffer.get();
  overlay.upload();
  EXPECT_NE(r.band_buffer.buffer.get(), old_bands);
  EXPECT_EQ(r.band_buffer.capacity, 32768u);
  EXPECT_EQ(wgpuBufferGetSize(r.band_buffer.buffer.get()), 131072u);
  EXPECT_EQ(r.band_buffer.uploaded, 16385u);
  EXPECT_EQ(r.band_buffer.last_offset, 0u);
  EXPECT_EQ(r.band_buffer.last_bytes, 16385u * 4u);
  EXPECT_NE(r.globals.get(), globals);
  globals = r.globals.get();

  overlay.typeset.glyphs.curves.resize(4097, {0.0f, 0.0f, 0.0f, 0.0f});
  WGPUBuffer bands_now = r.band_buffer.buffer.get();
  overlay.upload();
  EXPECT_EQ(r.band_buffer.buffer.get(), bands_now);
  EXPECT_EQ(r.band_buffer.last_bytes, 0u);
  EXPECT_EQ(r.curve_buffer.capacity, 8192u);
  EXPECT_EQ(wgpuBufferGetSize(r.curve_buffer.buffer.get()), 131072u);
  EXPECT_EQ(r.curve_buffer.last_bytes, 4097u * 16u);
  EXPECT_NE(r.globals.get(), globals);
  globals = r.globals.get();

  overlay.upload();  // nothing new
  EXPECT_EQ(r.globals.get(), globals);
  EXPECT_EQ(r.band_buffer.last_bytes, 0u);
  EXPECT_EQ(r.curve_buffer.last_bytes, 0u);

  // The new globals draw.
  overlay.begin_frame(0.0, 0.0f, pixel_view(16, 8), false);
  overlay.rect({0.0f, 0.0f, 16.0f, 8.0f}, 0.0f, {1.0f, 0.0f, 0.0f, 1.0f});
  const std::vector<uint8_t> rgba = frame(overlay, t, {0.0f, 0.0f, 0.0f});
  EXPECT_EQ(rgba[0], 255);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors.find("GPU error"), std::string::npos) << errors;
}

}  // namespace
}  // namespace kestro

namespace kestro {
namespace {

// 4 x 2 user units: an opaque red left half, a transparent right half.
constexpr std::string_view kHalfRed =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="2"><rect width="2" height="2" fill="#ff0000"/></svg>)";

TEST_F(OverlayGpuTest, PicturesRasteriseAtTheirDrawnSizeOnly) {
  const std::span<const uint8_t> source(reinterpret_cast<const uint8_t*>(kHalfRed.data()), kHalfRed.size());
  const testing::Target small = target(32, 16);
  OverlayState overlay = make_overlay(*gpu_, small.format);
  Result<uint32_t> registered = overlay.register_svg(source);
  ASSERT_TRUE(registered) << registered.error();
  const uint32_t index = registered.value();
  EXPECT_EQ(overlay.pictures[index].intrinsic_width, 4.0f);

  // Not drawn at alpha 0: nothing pushed, nothing rasterised.
  overlay.begin_frame(0.0, 0.0f, pixel_view(32, 16), false);
  overlay.picture(index, {0, 0, 32, 16}, {1, 1, 1, 0}, false);
  EXPECT_TRUE(overlay.draw_list.instances.empty());
  EXPECT_EQ(overlay.pictures[index].rasterisations, 0u);

  // Own colours in the left half of a box twice as wide as high; tinted blue
  // at half alpha below it, in a box that letterboxes it.
  std::vector<uint8_t> rgba;
  for (int i = 0; i < 2; ++i) {
    overlay.begin_frame(i, 0.0f, pixel_view(32, 16), false);
    overlay.picture(index, {0, 0, 32, 8}, {1, 1, 1, 1}, false);
    overlay.picture(index, {0, 8, 32, 8}, {0, 0, 1, 0.5f}, true);
    ASSERT_EQ(overlay.draw_list.instances.size(), 2u);
    EXPECT_EQ(overlay.draw_list.instances[0].data[0], KIND_IMAGE);
    EXPECT_EQ(overlay.draw_list.instances[1].data[0], KIND_TINTED_IMAGE);
    EXPECT_EQ(overlay.draw_list.batches.size(), 1u);
    rgba = frame(overlay, small, kBackground);
  }
  EXPECT_EQ(overlay.pictures[index].rasterisations, 1u);  // one size, once
  EXPECT_EQ(overlay.pictures[index].width, 16u);
  EXPECT_EQ(overlay.pictures[index].height, 8u);
  ASSERT_TRUE(overlay.pictures[index].bind_group);
  auto at = [&](int x, int y, int c) { return static_cast<int>(rgba[(y * 32 + x) * 4 + c]); };
  // Fitted 16 x 8 and centred in each 32 x 8 box: the left half of the quad
  // in the picture's red, its right half and the letterbox the background.
  EXPECT_EQ(at(12, 4, 0), 255);
  EXPECT_EQ(at(12, 4, 1), 0);
  EXPECT_EQ(at(12, 4, 2), 0);
  EXPECT_EQ(at(4, 4, 0), 64);
  EXPECT_EQ(at(20, 4, 0), 64);
  // Tinted: blue at half alpha over the background (on a non-sRGB target the
  // blend happens on the encoded values).
  EXPECT_NEAR(at(12, 12, 0), 32, 1);
  EXPECT_NEAR(at(12, 12, 2), 224, 1);
  EXPECT_EQ(at(20, 12, 2), 192);

  // At pixel density 2 the same boxes need twice the pixels: rasterised again.
  const testing::Target large = target(64, 32);
  overlay.begin_frame(2.0, 0.0f, pixel_view(64, 32, 2.0f), false);
  overlay.picture(index, {0, 0, 32, 8}, {1, 1, 1, 1}, false);
  frame(overlay, large, kBackground);
  EXPECT_EQ(overlay.pictures[index].rasterisations, 2u);
  EXPECT_EQ(overlay.pictures[index].width, 32u);
  EXPECT_EQ(overlay.pictures[index].height, 16u);
}

}  // namespace
}  // namespace kestro
