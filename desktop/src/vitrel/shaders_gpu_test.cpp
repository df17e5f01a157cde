// GPU regression test of the sculpture's three shaders (scene, temporal resolve,
// tone map). Fixed frames are rendered through the app on the real GPU layer,
// with the uniform blocks set here rather than by the update, and a few pixels
// of the captured output are compared with values computed on the CPU.
//
// How the expected values were obtained: a separate C++ program evaluates the
// same mathematics in single precision, written function by function from the
// shaders' definitions without sharing code with them and without their
// per-pixel hoisting (every quantity recomputed where it is used). It was run
// with the `frame` blocks that frame_block() below builds for each case. Its
// scene colour was rounded to half precision as the HDR targets store it,
// passed through the temporal resolve (rounded again), tone-mapped and
// sRGB-encoded without the dither, scaled to 0..255 and rounded. Probes were
// kept only where that value moves by at most 0.2 of a step when the camera
// ray is nudged by 1/1000 pixel either way in x or y, when the program is built
// with or without fused multiply-add, and (for the resolve case) when the
// history sample leaks 1/256 of a neighbour. So no probe sits on a silhouette,
// a light's edge or anywhere else where rounding decides the path of a ray.
// Most probes were chosen where a particular part of the shading shows:
// self-reflection, the far wall seen through the opening, the contact shadow,
// the tone map's shoulder, the history clamp.
//
// Tolerance: the GPU adds a per-pixel dither of up to half a step, which the
// CPU cannot reproduce (it hashes sin() of large arguments), and rounds to 8
// bits; with the half-precision storage and single-precision differences well
// under half a step on the probes, the output stays within one step of the
// rounded expectation.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "desktop/src/vitrel/vitrel.h"
#include "runtime/src/headless/capture.h"
#include "runtime/src/runner/host.h"

namespace vitrel {
namespace {

constexpr uint32_t kWidth = 48;
constexpr uint32_t kHeight = 30;
constexpr int kTolerance = 1;  // in 8-bit steps

// One frame's animation state, as the update would leave it.
struct FrameSetup {
  int form_from = 0;
  int form_to = 0;
  double morph = 1.0;    // morph progress, before the smoothstep
  double palette = 0.0;  // palette position (wraps modulo 4)
  double yaw = 2.55;
  double phase = 0.35;  // pigment phase
  double swirl = 0.0;   // swirl angle
  uint32_t frame_index = 0;
};

// The radical inverse of `index` in `base`.
double halton(uint32_t index, uint32_t base) {
  double result = 0.0;
  double f = 1.0 / base;
  while (index > 0) {
    result += f * (index % base);
    index /= base;
    f /= base;
  }
  return result;
}

double smooth01(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// The scene's `frame` block for a landscape target of w x h pixels, with the
// camera at its rest pose (no hover, elevation 0.065).
std::array<float, 40> frame_block(const FrameSetup& f, uint32_t w, uint32_t h) {
  const double width = w, height = h, aspect = width / height;
  const double p = std::fmod(std::fmod(f.palette, 4.0) + 4.0, 4.0);
  const double fl = std::floor(p);
  const uint32_t pal_a = static_cast<uint32_t>(fl) % 4;
  const uint32_t pal_b = (pal_a + 1) % 4;
  const double pal_mix = smooth01(p - fl);
  const double s = smooth01(f.morph);
  const double rest = (1.0 - s) * kRestHeight[f.form_from] + s * kRestHeight[f.form_to];
  const double dist = 6.8, pitch = 0.065, hover = 0.0;
  const double pos[3] = {dist * std::sin(hover) * std::cos(pitch), 0.94 * rest + dist * std::sin(pitch),
                         dist * std::cos(hover) * std::cos(pitch)};
  double fwd[3] = {0.0 - pos[0], 0.94 * rest - pos[1], 0.0 - pos[2]};
  const double fl_len = std::sqrt(fwd[0] * fwd[0] + fwd[1] * fwd[1] + fwd[2] * fwd[2]);
  for (double& c : fwd) c /= fl_len;
  // right = normalize(cross(forward, +y)); up = cross(right, forward)
  double right[3] = {-fwd[2], 0.0, fwd[0]};
  const double r_len = std::sqrt(right[0] * right[0] + right[2] * right[2]);
  for (double& c : right) c /= r_len;
  const double up[3] = {right[1] * fwd[2] - right[2] * fwd[1], right[2] * fwd[0] - right[0] * fwd[2],
                        right[0] * fwd[1] - right[1] * fwd[0]};
  const uint32_t k = f.frame_index % 16;
  const double jx = halton(k + 1, 2) - 0.5, jy = halton(k + 1, 3) - 0.5;
  // One row per vec4 of the block.
  // clang-format off
  const double v[40] = {width,    height,   aspect,   double(f.frame_index),
                        pos[0],   pos[1],   pos[2],   0.2773246,
                        right[0], right[1], right[2], jx,
                        up[0],    up[1],    up[2],    jy,
                        fwd[0],   fwd[1],   fwd[2],   0.0,
                        0.0,      rest,     0.0,      f.yaw,
                        0.0,      f.phase,  f.swirl,  s,
                        double(f.form_from), double(f.form_to), double(pal_a), double(pal_b),
                        1.49,     0.082,    8.4,      0.19,
                        pal_mix,  0.009,    0.97,     1.0};
  // clang-format on
  std::array<float, 40> out{};
  for (int i = 0; i < 40; ++i) out[i] = static_cast<float>(v[i]);
  return out;
}

struct Probe {
  int x = 0;
  int y = 0;
  std::array<int, 3> rgb{};
  const char* what = "";
};

struct ShaderCase {
  const char* name = "";
  FrameSetup frame;
  // A second frame resolved over the first with weight `blend`; without one,
  // the first frame is shown alone (a reset resolve, as after construction).
  std::optional<FrameSetup> next;
  float blend = 1.0f;
  std::vector<Probe> probes;
};

void PrintTo(const ShaderCase& c, std::ostream* os) { *os << c.name; }

class ShaderGpu : public ::testing::TestWithParam<ShaderCase> {
 protected:
  static void SetUpTestSuite() {
    kestro::GpuRequirements req;
    req.trusted_shaders = true;
    auto built = kestro::build_gpu_context(req, std::nullopt);
    ASSERT_TRUE(built) << built.error();
    gpu_ = built.value().release();
    config_ = new kestro::AppConfig;
    config_->title = "Vitrel";
    config_->max_scale = 1.0f;
    config_->app = contract();
    kestro::ViewSize view =
        kestro::compute_view_size(static_cast<float>(kWidth), static_cast<float>(kHeight), 1.0f, 1.0f, std::nullopt);
    host_ = kestro::build_host(*config_, kestro::RunSettings{.kind = kestro::RunKind::Capture}, kestro::RunOptions{},
                               *gpu_, view)
                .value()
                .release();
    target_ = new kestro::CaptureTarget(kestro::make_capture_target(*gpu_, kWidth, kHeight));
  }
  static void TearDownTestSuite() {
    delete target_;
    delete host_;
    delete config_;
    delete gpu_;
    target_ = nullptr;
    host_ = nullptr;
    config_ = nullptr;
    gpu_ = nullptr;
  }

  // Renders the case's frame(s) with the uniforms set here, not by the update.
  std::vector<uint8_t> render(const ShaderCase& c) {
    VitrelState& s = *static_cast<VitrelState*>(host_->app);
    EXPECT_EQ(s.history.target_size, (std::array<uint32_t, 2>{kWidth, kHeight}));
    kestro::OutputProvider provider = target_->provider();
    s.blocks.uniforms = frame_block(c.frame, kWidth, kHeight);
    s.blocks.temporal_params = {1.0f, 1.55f, static_cast<float>(kWidth), static_cast<float>(kHeight)};
    EXPECT_TRUE(kestro::host_render(*host_, provider));
    if (c.next) {
      s.blocks.uniforms = frame_block(*c.next, kWidth, kHeight);
      s.blocks.temporal_params = {c.blend, 1.55f, static_cast<float>(kWidth), static_cast<float>(kHeight)};
      EXPECT_TRUE(kestro::host_render(*host_, provider));
    }
    kestro::wait_for_gpu(*gpu_);
    auto picture = kestro::read_back(*gpu_, *target_);
    EXPECT_TRUE(picture) << picture.error();
    return picture ? picture.value() : std::vector<uint8_t>{};
  }

  static kestro::GpuContext* gpu_;
  static kestro::AppConfig* config_;
  static kestro::AppHost* host_;
  static kestro::CaptureTarget* target_;
};
kestro::GpuContext* ShaderGpu::gpu_ = nullptr;
kestro::AppConfig* ShaderGpu::config_ = nullptr;
kestro::AppHost* ShaderGpu::host_ = nullptr;
kestro::CaptureTarget* ShaderGpu::target_ = nullptr;

TEST_P(ShaderGpu, PixelsMatchTheCpuEvaluation) {
  const ShaderCase& c = GetParam();
  std::vector<uint8_t> picture = render(c);
  ASSERT_EQ(picture.size(), size_t{kWidth} * kHeight * 4);
  for (const Probe& p : c.probes) {
    const uint8_t* px = &picture[(size_t(p.y) * kWidth + p.x) * 4];
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(px[ch], p.rgb[ch], kTolerance) << p.what << " at (" << p.x << ", " << p.y << "), channel "
                                                 << "rgb"[ch];
    }
    EXPECT_EQ(px[3], 255) << p.what;
  }
}

// Pixels of the studio that no case changes: the back wall and the far floor.
const std::vector<Probe> kStudioProbes = {
    {24, 3, {208, 210, 212}, "cyclorama"},
    {3, 27, {204, 205, 208}, "floor, far left"},
};

std::vector<ShaderCase> cases() {
  std::vector<ShaderCase> out;
  auto add = [&](ShaderCase c) {
    c.probes.insert(c.probes.end(), kStudioProbes.begin(), kStudioProbes.end());
    out.push_back(std::move(c));
  };
  // Frame 0 of each form, each with its own palette (form k with palette k).
  ShaderCase ring{"Ring",
                  {0, 0, 1.0, 0.0},
                  std::nullopt,
                  1.0f,
                  {{24, 25, {164, 182, 185}, "floor, reflection under the sculpture"},
                   {24, 14, {212, 213, 216}, "floor through the opening"},
                   {19, 9, {146, 204, 123}, "sculpture, upper left"},
                   {29, 15, {185, 92, 100}, "sculpture, right"},
                   {23, 20, {65, 126, 165}, "sculpture, lower middle"},
                   {27, 17, {194, 148, 52}, "sculpture reflecting itself, inner right"},
                   {22, 8, {238, 204, 77}, "sculpture, bright yellow (tone-map shoulder)"},
                   {21, 22, {162, 172, 187}, "floor, contact shadow"}}};
  ShaderCase arch{"Arch",
                  {1, 1, 1.0, 1.0},
                  std::nullopt,
                  1.0f,
                  {{24, 25, {190, 185, 164}, "floor, reflection under the sculpture"},
                   {24, 14, {212, 213, 216}, "floor through the opening"},
                   {19, 9, {215, 210, 107}, "sculpture, upper left"},
                   {29, 15, {200, 128, 101}, "sculpture, right"},
                   {23, 20, {195, 114, 49}, "sculpture, lower middle"},
                   {25, 19, {205, 175, 80}, "sculpture reflecting itself, inner right"},
                   {18, 20, {200, 150, 104}, "sculpture seen through its far wall"},
                   {22, 23, {189, 154, 148}, "floor, contact shadow"}}};
  ShaderCase cushion{"Cushion",
                     {2, 2, 1.0, 2.0},
                     std::nullopt,
                     1.0f,
                     {{24, 25, {169, 171, 201}, "floor, reflection under the sculpture"},
                      {24, 14, {212, 213, 216}, "floor through the opening"},
                      {19, 9, {179, 120, 234}, "sculpture, upper left"},
                      {29, 15, {199, 142, 98}, "sculpture, right"},
                      {23, 20, {88, 88, 186}, "sculpture, lower middle"},
                      {25, 18, {121, 75, 180}, "sculpture reflecting itself, inner right"},
                      {26, 22, {161, 138, 181}, "floor, contact shadow"}}};
  ShaderCase disc{"Disc",
                  {3, 3, 1.0, 3.0},
                  std::nullopt,
                  1.0f,
                  {{24, 25, {162, 179, 200}, "floor, reflection under the sculpture"},
                   {24, 14, {71, 199, 177}, "sculpture, centre (the disc has no opening)"},
                   {19, 9, {95, 197, 222}, "sculpture, upper left"},
                   {29, 15, {114, 133, 198}, "sculpture, right"},
                   {23, 20, {54, 119, 186}, "sculpture, lower middle"},
                   {21, 22, {159, 170, 191}, "floor, contact shadow"}}};
  // Halfway from the ring to the disc, halfway from Orchid to Glacier, with the
  // pigment swirled and a later frame's noise and jitter: both distances, both
  // palette ramps and the swirl rotation are evaluated.
  ShaderCase morph{"MorphAndCrossFade",
                   {/*form_from*/ 0, /*form_to*/ 3, /*morph*/ 0.5, /*palette*/ 2.5, /*yaw*/ 0.9, /*phase*/ 1.7,
                    /*swirl*/ 1.3, /*frame_index*/ 5},
                   std::nullopt,
                   1.0f,
                   {{24, 25, {163, 169, 198}, "floor, reflection under the sculpture"},
                    {24, 14, {117, 136, 214}, "sculpture, centre"},
                    {19, 9, {164, 162, 192}, "sculpture, upper left"},
                    {29, 15, {158, 151, 152}, "sculpture, right"},
                    {23, 20, {96, 115, 186}, "sculpture, lower middle"},
                    {22, 17, {127, 132, 176}, "sculpture reflecting itself, inner left"},
                    {30, 15, {156, 148, 153}, "sculpture seen through its far wall"}}};
  // Frame 1 of the ring (the idle spin has turned it by 0.012 radians) resolved
  // over frame 0 with the idle-spin weight 0.12 + 0.08 * 0.72. The
  // comments give the value with the current frame alone and with the history
  // blended in unclamped, to show what each probe checks.
  ShaderCase resolve{"ResolveOverHistory",
                     {},
                     FrameSetup{0, 0, 1.0, 0.0, /*yaw*/ 2.538, /*phase*/ 0.3527, 0.0, /*frame_index*/ 1},
                     0.1776f,
                     {// history clamped to the neighbourhood (alone 174 180 151, unclamped 242 242 238)
                      {28, 21, {206, 205, 199}, "sculpture, lower right edge"},
                      // clamped (alone 81 153 200, unclamped 108 169 209)
                      {19, 12, {101, 165, 206}, "sculpture, left"},
                      // history inside the range, blended (alone 128 193 116)
                      {22, 13, {164, 197, 161}, "sculpture, inner left"},
                      // blended (alone 107 136 195)
                      {19, 19, {81, 121, 195}, "sculpture, lower left"},
                      // blended (alone 231 219 220)
                      {30, 25, {207, 197, 199}, "floor, reflection right of the sculpture"},
                      {27, 17, {194, 150, 51}, "sculpture reflecting itself, inner right"},
                      {23, 9, {238, 203, 79}, "sculpture, bright yellow (tone-map shoulder)"}}};
  for (ShaderCase* c : {&ring, &arch, &cushion, &disc, &morph, &resolve}) add(*c);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Frames, ShaderGpu, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ShaderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vitrel
