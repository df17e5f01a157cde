// The per-frame update: pointer, wheel and keys become a few eased physical
// quantities (yaw and spin, swirl and flow, camera orbit, form morph, palette
// cross-fade); the camera is derived from them and both uniform blocks are
// filled. State is f64 throughout and becomes f32 only in the uniform copies.
// Nothing here allocates.

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include <kestro/log.h>
#include "vitrel.h"

namespace vitrel {
namespace {

using Vec3 = std::array<double, 3>;

// Idle spin speed (rad/s) and the speed above which the spin eases back slowly.
constexpr double kSpinSpeed = 0.72;
constexpr double kFastSpin = 0.828;
constexpr double kMaxStep = 0.05;  // longest animation step, seconds
constexpr double kMinMoveInterval = 1.0 / 240.0;
constexpr double kYawPerPixel = -0.0072;  // dragging right turns toward negative yaw
constexpr double kPitchPerPixel = 0.0028;
constexpr double kPitchMin = 0.04, kPitchMax = 0.54;
constexpr double kMaxDragOmega = 18.0;
constexpr double kTapPath = 7.0;  // logical pixels of travel below which a drag is a tap
constexpr double kFlickSpinThreshold = 0.25;
constexpr double kHoverSwing = -0.08;
constexpr double kMaxWheel = 180.0;
constexpr double kMaxWheelSwirl = 3.2;
constexpr double kPaletteSettleDelay = 0.38;
constexpr double kMorphSpeed = 1.45;
constexpr double kFlowSpeed = 0.16;
constexpr double kTanHalfFov = 0.2773246;    // 31-degree vertical field of view
constexpr double kTargetHeightScale = 0.94;  // the camera aims a little below the centre
constexpr double kDistance = 6.8;
constexpr double kPi = 3.14159265358979323846;

// Members of the `frame` block (each a vec4f, 16 bytes, in this order).
enum FrameMember : size_t {
  kResolution,
  kCameraPos,
  kCameraRight,
  kCameraUp,
  kCameraForward,
  kObjectCenter,
  kObjectMotion,
  kIndices,
  kMaterial,
  kLook,
};

double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// value += (target - value) * (1 - exp(-rate * dt))
double ease(double value, double target, double rate, double dt) {
  return value + (target - value) * (1.0 - std::exp(-rate * dt));
}

double smoothstep(double t) { return t * t * (3.0 - 2.0 * t); }

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 normalize(const Vec3& v) {
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / length, v[1] / length, v[2] / length};
}

double rest_height(uint64_t form) {
  KESTRO_ASSERT(form < kRestHeight.size(), "internal error: form index " + std::to_string(form));
  return kRestHeight[form];
}

bool is_primary(const kestro::PointerEvent& e) { return e.button == static_cast<uint8_t>(kestro::ButtonCode::Primary); }

// The end of a drag: a tap, or a flick whose launch fades with the time the
// pointer was held still before letting go.
void end_drag(VitrelMotion& s, double now) {
  s.dragging = false;
  if (s.drag_path < kTapPath) {
    s.swirl_velocity += 2.2;
    s.yaw_velocity += s.spin_direction * 1.6;
    return;
  }
  s.yaw_velocity = s.drag_omega * std::exp(-14.0 * std::max(now - s.last_move_time, 0.0));
  if (std::abs(s.yaw_velocity) > kFlickSpinThreshold) {
    s.spin_direction = s.yaw_velocity > 0.0 ? 1.0 : -1.0;
    s.swirl_velocity += clamp(std::abs(s.yaw_velocity) * 0.22, 0.2, 2.4);
  }
}

void pointer_event(VitrelMotion& s, const kestro::PointerEvent& e, double now) {
  const double x = e.x, y = e.y;
  switch (e.kind) {
    case kestro::PointerKind::Press:
      if (!is_primary(e)) return;
      s.dragging = true;
      s.last_pointer = {x, y};
      s.drag_path = 0.0;
      s.yaw_target = s.yaw;
      s.drag_omega = 0.0;
      s.last_move_time = now;
      return;
    case kestro::PointerKind::Move:
      if (s.dragging) {
        const double dx = x - s.last_pointer[0];
        const double dy = y - s.last_pointer[1];
        const double dtm = std::max(now - s.last_move_time, kMinMoveInterval);
        s.last_pointer = {x, y};
        s.last_move_time = now;
        s.drag_path += std::hypot(dx, dy);
        const double step = dx * kYawPerPixel;
        s.yaw_target += step;
        s.drag_omega = s.drag_omega * 0.55 + clamp(step / dtm, -kMaxDragOmega, kMaxDragOmega) * 0.45;
        s.pitch_target = clamp(s.pitch_target + dy * kPitchPerPixel, kPitchMin, kPitchMax);
      } else {
        s.hover_target = (x / std::max(s.viewport[0], 1.0) * 2.0 - 1.0) * kHoverSwing;
      }
      return;
    case kestro::PointerKind::Release:
      if (s.dragging && is_primary(e)) end_drag(s, now);
      return;
    case kestro::PointerKind::Cancel:
      if (s.dragging) end_drag(s, now);
      return;
    case kestro::PointerKind::Leave: return;
  }
}

void wheel(VitrelMotion& s, double w, double now) {
  if (w == 0.0) return;
  w = clamp(w, -kMaxWheel, kMaxWheel);
  s.palette_target += w * 0.0022;
  s.palette_nudge_time = now;
  s.swirl_velocity = clamp(s.swirl_velocity + w * 0.0045, -kMaxWheelSwirl, kMaxWheelSwirl);
}

void choose_form(VitrelMotion& s, uint64_t form) {
  if (s.form_to == form) return;
  s.form_from = s.form_to;
  s.form_to = form;
  s.morph = 0.0;
}

void key(VitrelMotion& s, std::string_view name, double now) {
  if (name == " ") {
    s.swirl_velocity += 2.6;
  } else if (name.size() == 1 && name[0] >= '1' && name[0] <= '4') {
    choose_form(s, static_cast<uint64_t>(name[0] - '1'));
  } else if (name == "ArrowUp") {
    s.palette_target -= 1.0;
    s.palette_nudge_time = now;
  } else if (name == "ArrowDown") {
    s.palette_target += 1.0;
    s.palette_nudge_time = now;
  }
}

// A script's own verb, as the key it stands for would do; a palette asked for
// by value stays where it is put.
void request(VitrelMotion& s, const kestro::InputRequest& r) {
  switch (static_cast<ScriptVerb>(r.verb)) {
    case ScriptVerb::Form: choose_form(s, form_index(r.value)); break;
    case ScriptVerb::Palette:
      s.palette_target = r.value;
      s.palette_nudge_time = 0.0;
      break;
    case ScriptVerb::Stir: key(s, " ", 0.0); break;
    case ScriptVerb::Count: break;
  }
}

// Clocks, yaw, swirl, camera, morph and palette over one clamped step.
void advance(VitrelMotion& s, double dt, double now) {
  s.anim_time += dt;
  s.pigment_phase += dt * kFlowSpeed;

  if (s.dragging) {
    const double old_yaw = s.yaw;
    const double new_yaw = ease(s.yaw, s.yaw_target, 18.0, dt);
    s.yaw_velocity = dt > 0.0001 ? (new_yaw - old_yaw) / dt : 0.0;
    s.yaw = new_yaw;
    if (now - s.last_move_time > 0.04) s.drag_omega *= std::exp(-12.0 * dt);
  } else {
    const double rate = std::abs(s.yaw_velocity) > kFastSpin ? 0.72 : 1.35;
    s.yaw_velocity = ease(s.yaw_velocity, s.spin_direction * kSpinSpeed, rate, dt);
    s.yaw += dt * s.yaw_velocity;
    s.yaw_target = s.yaw;
  }

  s.swirl_velocity *= std::exp(-1.8 * dt);
  s.swirl_angle += dt * s.swirl_velocity;

  s.hover = ease(s.hover, s.hover_target, 4.5, dt);
  s.pitch = ease(s.pitch, s.pitch_target, 7.5, dt);

  if (s.morph < 1.0) s.morph = std::min(s.morph + dt * kMorphSpeed, 1.0);

  if (s.palette_nudge_time > 0.0 && now - s.palette_nudge_time > kPaletteSettleDelay)
    s.palette_target = ease(s.palette_target, std::round(s.palette_target), 2.2, dt);
  s.palette = ease(s.palette, s.palette_target, 6.5, dt);
}

struct Camera {
  Vec3 position, right, up, forward;
};

// The camera orbits the target at distance `distance`, `hover` to the side and
// `pitch` above, looking from the +z side.
Camera orbit_camera(double hover, double pitch, double height, double distance) {
  const Vec3 target = {0.0, kTargetHeightScale * height, 0.0};
  Camera c;
  c.position = {distance * std::sin(hover) * std::cos(pitch), kTargetHeightScale * height + distance * std::sin(pitch),
                distance * std::cos(hover) * std::cos(pitch)};
  c.forward = normalize(sub(target, c.position));
  c.right = normalize(cross(c.forward, {0.0, 1.0, 0.0}));
  c.up = cross(c.right, c.forward);
  return c;
}

void put(std::array<float, 40>& u, FrameMember member, double x, double y, double z, double w) {
  float* v = u.data() + 4 * member;
  v[0] = static_cast<float>(x);
  v[1] = static_cast<float>(y);
  v[2] = static_cast<float>(z);
  v[3] = static_cast<float>(w);
}

void put(std::array<float, 40>& u, FrameMember member, const Vec3& xyz, double w) {
  put(u, member, xyz[0], xyz[1], xyz[2], w);
}

void put_row(float* v, double x, double y, double z, double w) {
  v[0] = static_cast<float>(x);
  v[1] = static_cast<float>(y);
  v[2] = static_cast<float>(z);
  v[3] = static_cast<float>(w);
}

// The `reproject` block: the last rendered frame's camera and the yaw step back
// to it, whether there is a history, and the weights. The history's weight
// cap holds as many frames' worth of samples as the full-size resolve's blend
// keeps (1 / blend), times the tuning's memory: samples of weight exp(-k d^2)
// add pi / k per frame on average. While the sculpture hardly turns, the
// memory grows (up to `held_memory` times) to span the jitter's cycle, so
// that the held sculpture's edges stay steady.
void fill_reproject(VitrelState& s, double blend) {
  const ReprojectTuning& tuning = s.history.reproject_tuning;
  const double held = clamp(1.0 - std::abs(s.motion.yaw_velocity) / kHeldTurnSpeed, 0.0, 1.0);
  const double memory = tuning.memory * (1.0 + (tuning.held_memory - 1.0) * held);
  const double cap = memory / blend * (kPi / kReprojectSharpness);
  const double back = s.history.shown_yaw - s.motion.yaw;
  const float* shown = s.history.shown_uniforms.data();
  float* u = s.blocks.reproject_params.data();
  auto camera = [&](int row, FrameMember member, double w) {
    for (int i = 0; i < 3; ++i) u[4 * row + i] = shown[4 * member + i];
    u[4 * row + 3] = static_cast<float>(w);
  };
  camera(0, kCameraPos, std::cos(back));
  camera(1, kCameraRight, std::sin(back));
  camera(2, kCameraUp, s.history.history_reset ? 0.0 : 1.0);
  camera(3, kCameraForward, 0.0);
  put_row(u + 16, cap, tuning.clamp_scale, tuning.sharpen, 0.0);
}

// The derived quantities and both uniform blocks.
void fill_uniforms(VitrelState& s) {
  const double width = std::max<uint32_t>(s.history.target_size[0], 1);
  const double height = std::max<uint32_t>(s.history.target_size[1], 1);
  const double aspect = width / height;

  const PaletteBlend palettes = palette_blend(s.motion.palette);

  const double s_morph = smoothstep(clamp(s.motion.morph, 0.0, 1.0));
  const double h = (1.0 - s_morph) * rest_height(s.motion.form_from) + s_morph * rest_height(s.motion.form_to);

  // A beat's hit pushes the camera in and lifts the light; a pulse of 0
  // leaves both values exactly as they are.
  const double pulse = s.listening.pulse;
  const Camera camera =
      orbit_camera(s.motion.hover, s.motion.pitch, h, camera_distance(aspect) * (1.0 - kHitPush * pulse));
  const std::array<double, 2> jitter = frame_jitter(s.history.frame_index);

  std::array<float, 40>& u = s.blocks.uniforms;
  put(u, kResolution, width, height, aspect, s.history.frame_index);
  put(u, kCameraPos, camera.position, kTanHalfFov);
  put(u, kCameraRight, camera.right, jitter[0]);
  put(u, kCameraUp, camera.up, jitter[1]);
  put(u, kCameraForward, camera.forward, s.motion.anim_time);
  put(u, kObjectCenter, 0.0, h, 0.0, s.motion.yaw);
  put(u, kObjectMotion, 0.0, s.motion.pigment_phase, s.motion.swirl_angle, s_morph);
  put(u, kIndices, static_cast<double>(s.motion.form_from), static_cast<double>(s.motion.form_to),
      static_cast<double>(palettes.a), static_cast<double>(palettes.b));
  put(u, kMaterial, 1.49, 0.082, 8.4, 0.19);
  put(u, kLook, palettes.mix, 0.009, 0.97 * (1.0 + kHitGlow * pulse), 1.0);

  const double blend =
      s.history.history_reset
          ? 1.0
          : clamp(0.12 + 0.08 * (std::abs(s.motion.yaw_velocity) + std::abs(s.motion.swirl_velocity)), 0.12, 0.55);
  s.blocks.temporal_params = {static_cast<float>(blend), 1.55f, static_cast<float>(width), static_cast<float>(height)};
  if (s.history.reprojecting) fill_reproject(s, blend);
}

}  // namespace

PaletteBlend palette_blend(double palette) {
  const double p = std::fmod(std::fmod(palette, 4.0) + 4.0, 4.0);
  const double f = std::floor(p);
  PaletteBlend out;
  out.a = (f > 0.0 ? static_cast<uint64_t>(f) : 0) % 4;  // negative and NaN give 0
  out.b = (out.a + 1) % 4;
  const double fraction = p - f;
  out.mix = std::isnan(fraction) ? 0.0 : smoothstep(clamp(fraction, 0.0, 1.0));
  return out;
}

double camera_distance(double aspect) {
  if (aspect >= 1.0) return kDistance;
  return (1.0 / std::max(aspect, 0.56) * 0.28 + 0.72) * kDistance;
}

double radical_inverse(uint32_t index, uint32_t base) {
  // Digits reversed behind the point, kept as an exact fraction until the end.
  uint64_t numerator = 0, denominator = 1;
  for (; index > 0; index /= base) {
    numerator = numerator * base + index % base;
    denominator *= base;
  }
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

std::array<double, 2> frame_jitter(uint32_t frame_index) {
  const uint32_t k = frame_index % 16;
  return {radical_inverse(k + 1, 2) - 0.5, radical_inverse(k + 1, 3) - 0.5};
}

void update(VitrelState& s, kestro::FrameContext& frame) {
  const double now = frame.time;
  const kestro::InputState& input = frame.input;

  // In a window the pipelines arrive in the background. Until they have, the
  // sculpture is not shown and stands still in its initial state (its input
  // unread); the update in which they arrive is its first, without a step, so
  // the first picture shows the initial pose and form.
  std::optional<double> first_step;
  if (s.gpu.pending[0]) {
    if (!adopt_pipelines(s)) {
      frame.preparing = true;
      return;
    }
    first_step = 0.0;
  }

  // Step length: the clock's difference, or the runtime's step the first time.
  const double dt_raw =
      s.motion.last_time ? now - *s.motion.last_time : first_step.value_or(static_cast<double>(frame.dt));
  s.motion.last_time = now;
  s.motion.viewport = {frame.view.logical_width, frame.view.logical_height};

  // Input the overlay took (a click on a link, the keys that move the focus
  // or activate the focused link) is the chrome's, not the sculpture's.
  for (const kestro::PointerEvent& e : input.pointer_events)
    if (!e.taken) pointer_event(s.motion, e, now);
  wheel(s.motion, input.wheel_delta[1], now);

  // A stall advances at most kMaxStep; a clock running backwards stands still.
  const double dt = dt_raw > 0.0 ? std::min(dt_raw, kMaxStep) : 0.0;

  for (const kestro::Key& k : input.pressed_keys)
    if (!k.taken) key(s.motion, k.name(), now);
  for (const kestro::InputRequest& r : input.requests) request(s.motion, r);
  if (frame.audio) listen(s, music_cues(frame.audio->levels()), dt, now);

  advance(s.motion, dt, now);
  fill_uniforms(s);
}

}  // namespace vitrel
