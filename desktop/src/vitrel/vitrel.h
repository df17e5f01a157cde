// Vitrel: a cast-acrylic sculpture, filled with swirling pigment, standing in a
// photographic studio. Ray-marched into an HDR target, resolved over time and
// tone-mapped into the frame's output.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <kestro/app.h>
#include <kestro/frame.h>
#include <kestro/gpu.h>
#include <kestro/options.h>

namespace vitrel {

using kestro::Owned;

// Rest heights of the four forms (ring, arch, cushion, disc), world units.
inline constexpr std::array<double, 4> kRestHeight = {1.0, 1.1, 0.94, 1.0};

inline constexpr WGPUTextureFormat kHdrFormat = WGPUTextureFormat_RGBA16Float;
inline constexpr uint64_t kFrameUniformBytes = 160;
inline constexpr uint64_t kSceneQualityBytes = 16;
inline constexpr uint64_t kTemporalUniformBytes = 16;
inline constexpr uint64_t kReprojectUniformBytes = 80;

// The options the sculpture reads from the argument list.
struct VitrelOptions {
  double yaw = 2.55;
  uint64_t form = 0;
  double palette = 0.0;
  std::optional<std::string> listen;  // an audio file to play and move with, or a live input
  double listen_strength = 1.0;       // 0 .. 2: how strongly the music moves it
};
// The live input a --listen value names: "system" (the desktop's sound) or
// "mic" (the default input); any other value is a file ("./system" is one).
kestro::LiveInput listen_live_input(std::string_view listen);
// The app's rows of the command line's table: --yaw, --form, --palette,
// --listen and --listen-strength, in the order --help lists them.
std::span<const kestro::Option<VitrelOptions>> option_table();
// A value that is not finite (and a yaw beyond the f32 range) is a bad value
// and leaves the option's default.
VitrelOptions read_vitrel_options(kestro::Args args);
// The verbs a headless run's script adds for the sculpture, as the frame's
// input requests them: "form N" morphs to a form as its key (1 to 4) does,
// "palette P" turns to a palette (fractions blend neighbours, and it stays
// there), "stir" stirs the pigment as the space bar does.
enum class ScriptVerb : uint32_t { Form, Palette, Stir, Count };
std::span<const kestro::ScriptVerbRow> script_verbs();
// "--form" value to an index: max(v, 0) (NaN as 0), truncated with saturation,
// the two low bits kept.
uint64_t form_index(double value);

// The size-dependent render targets and the bind groups that read them. When
// the scene renders smaller than the output (`reprojecting`), the temporal pass
// runs the reprojecting resolve instead of the full-size one, which writes,
// beside the history, the resolved picture tone-mapped at its own size into a
// fourth texture; the final pass then only stretches that over the output
// (the "stretch" pipeline) and draws the overlay.
struct VitrelTargets {
  Owned<WGPUTexture> scene;
  Owned<WGPUTextureView> scene_view;
  std::array<Owned<WGPUTexture>, 2> history;
  std::array<Owned<WGPUTextureView>, 2> history_view;
  std::array<Owned<WGPUBindGroup>, 2> temporal;  // "temporal-a" reads history 0, "temporal-b" history 1
  std::array<Owned<WGPUBindGroup>, 2> final;     // "final-a" shows history 0, "final-b" history 1
  bool reprojecting = false;
  // The resolve's and the final pass's pipelines for this share (the
  // reprojecting resolve and the stretch below 1), borrowed from VitrelGpu.
  WGPURenderPipeline resolve_pipeline = nullptr;
  WGPURenderPipeline show_pipeline = nullptr;
  Owned<WGPUTexture> shown;  // only while reprojecting: the tone-mapped picture
  Owned<WGPUTextureView> shown_view;
};

// How the reprojecting resolve weighs its samples (see reproject.wgsl). A
// sample's weight there is exp(-kReprojectSharpness d^2), d its distance in
// pixels from the pixel's centre.
inline constexpr double kReprojectSharpness = 4.0;
struct ReprojectTuning {
  double memory = 0.7;       // the history's weight cap, in frames of the full-size resolve's blend
  double held_memory = 3.0;  // times `memory` while the sculpture doesn't turn (held still)
  double clamp_scale = 0.9;  // the history's clamp, in standard deviations of the local samples
  // How much of the last frame's local detail (its picture less a blur of
  // it) sharpens the tone-mapped picture, which the output pass stretches
  // with one bilinear tap.
  double sharpen = 0.5;
};
// Below this turning speed (radians a second) the history's memory grows
// toward `held_memory`, in proportion to how far below.
inline constexpr double kHeldTurnSpeed = 0.1;

// The GPU objects that live as long as the app: borrowed handles of the GPU
// context, the uniform buffers, the sampler, the pipelines with the scene's
// bind group, and the size-dependent targets, each replaced as a whole.
struct VitrelGpu {
  std::optional<VitrelTargets> targets;
  Owned<WGPURenderPipeline> final_pipeline;
  Owned<WGPUBuffer> frame_buffer;  // "vitrel-frame"
  // "vitrel-scene-quality": x is 1 below share 1, where the scene pass takes
  // fewer samples a frame for the reprojecting resolve to gather.
  Owned<WGPUBuffer> quality_buffer;
  Owned<WGPUSampler> sampler;  // "vitrel-linear"
  Owned<WGPUBindGroup> scene_bind_group;
  Owned<WGPURenderPipeline> scene_pipeline;
  Owned<WGPUBuffer> temporal_buffer;  // "vitrel-temporal"
  Owned<WGPURenderPipeline> temporal_pipeline;
  Owned<WGPURenderPipeline> reproject_pipeline;  // the temporal pass when the scene is smaller than the output
  Owned<WGPUBuffer> reproject_buffer;            // "vitrel-reproject"
  Owned<WGPURenderPipeline> stretch_pipeline;    // the final pass with the reprojecting resolve
  WGPUDevice device = nullptr;                   // borrowed from the GPU context
  WGPUQueue queue = nullptr;
  WGPUInstance instance = nullptr;
  WGPUTextureFormat output_format = WGPUTextureFormat_Undefined;  // the final pass's target
  // In a window run the five pipelines ("scene", "temporal", "final",
  // "reproject", "stretch") are
  // created in the background; until all have arrived the app draws nothing
  // (and the runtime clears the frame to the clear colour).
  std::array<std::shared_ptr<kestro::PendingPipeline>, 5> pending;
};

// The animation and the hand's input that the update steps on the CPU: the
// clocks, the drag, the spin, the swirl, the camera's hover and pitch, the
// form's morph and the palette, each eased toward its target.
struct VitrelMotion {
  std::optional<double> last_time;
  double hover = 0.0;
  double pitch = 0.065;
  double drag_omega = 0.0;
  uint64_t form_from = 0;
  uint64_t form_to = 0;
  double morph = 1.0;
  double spin_direction = -1.0;
  double last_move_time = 0.0;
  double palette_nudge_time = 0.0;
  double palette = 0.0;
  double pigment_phase = 0.35;
  double drag_path = 0.0;
  std::array<double, 2> last_pointer{};
  double swirl_angle = 0.0;
  double swirl_velocity = 0.0;
  double hover_target = 0.0;
  double pitch_target = 0.065;
  double palette_target = 0.0;
  double yaw_target = 2.55;
  double anim_time = 0.0;
  std::array<double, 2> viewport{};
  double yaw = 2.55;
  double yaw_velocity = -0.72;
  bool dragging = false;
};

// The CPU copies of the passes' uniform blocks: filled by the update, written
// to their buffers by the render.
struct VitrelBlocks {
  std::array<float, 40> uniforms{};  // the `frame` block, ten vec4f
  std::array<float, 4> temporal_params = {1.0f, 1.55f, 1.0f, 1.0f};
  std::array<float, 20> reproject_params{};  // the `reproject` block, five vec4f
};

// The resolve over time: the targets' size, which history texture holds the
// latest resolved frame, and what the reprojecting resolve reads its history
// with.
struct VitrelHistory {
  std::array<uint32_t, 2> target_size{};
  uint64_t history_index = 0;
  uint32_t frame_index = 0;
  bool history_reset = true;
  // Whether the scene renders at a share of the output's size below 1, where
  // the reprojecting resolve runs.
  bool reprojecting = false;
  ReprojectTuning reproject_tuning;
  // The camera and yaw of the last rendered frame, which the reprojecting
  // resolve reads its history from.
  std::array<float, 40> shown_uniforms{};
  double shown_yaw = 0.0;
};

// Listening (--listen): the strength every response is scaled by, the last
// onset heard, the time of the last beat, the beat impulses still being
// handed to the swirl and the spin, and a beat's hit: its drive (set on the
// beat, decaying fast) and the eased envelope that follows it, 0 .. 1, which
// times the strength is the pulse the uniforms read.
struct VitrelListening {
  double strength = 1.0;
  double heard_onset = 0.0;
  double last_beat_time = -1.0;
  double beat_swirl = 0.0;
  double beat_spin = 0.0;
  double hit_drive = 0.0;
  double hit = 0.0;
  double pulse = 0.0;  // hit * strength, 0 .. 2
};

// The sculpture's state, by concern.
struct VitrelState {
  VitrelGpu gpu;
  VitrelMotion motion;
  VitrelBlocks blocks;
  VitrelHistory history;
  VitrelListening listening;
};

// Initial animation state for the options and logical viewport (no GPU objects).
VitrelState initial_state(const VitrelOptions& options, double viewport_width, double viewport_height);

// Pieces of the per-frame update.
struct PaletteBlend {
  uint64_t a = 0;    // the palette shown at mix 0
  uint64_t b = 1;    // the next one, shown at mix 1
  double mix = 0.0;  // smoothstep of the fraction between them
};
// A palette position (any real number, wrapping modulo 4) as two palettes and
// their mix. A position that is not a number shows palette 0.
PaletteBlend palette_blend(double palette);
// The camera's distance from its target: 6.8, backing away in portrait.
double camera_distance(double aspect);
// The radical inverse of `index` in `base` (the Halton sequence).
double radical_inverse(uint32_t index, uint32_t base);
// Sub-pixel jitter of a frame: Halton bases 2 and 3 at index frame % 16 + 1,
// minus 0.5, in pixels.
std::array<double, 2> frame_jitter(uint32_t frame_index);

// What the sculpture hears this frame: the audio analysis's outputs, all 0 in
// silence; `loudness` is the absolute one (0 .. 1 over -60 .. -6 dBFS).
struct MusicCues {
  double level = 0.0;
  double bass = 0.0;
  double mid = 0.0;
  double treble = 0.0;
  double onset = 0.0;
  double loudness = 0.0;
};
MusicCues music_cues(const kestro::AudioLevels& levels);
// The music moves the sculpture, over one clamped step `dt` at time `now`,
// everything scaled by the strength: a beat (a new onset) is a hit, weighted
// by the bass and the loudness, that shows in the frame it is heard, peaks
// within about 50 ms and is gone within 400 ms (the camera pushes in, the
// studio's light swells), and a soft tap handed over in about 50 ms; the mid
// and treble stir the pigment as the space bar does, held lightly; the
// energy (the square of the loudness) pushes the spin along its direction as
// a flick does, and weighs the taps and the stir. Bounded, and nothing
// changes in silence or at strength 0.
void listen(VitrelState& state, const MusicCues& cues, double dt, double now);
// How far a hit's pulse (0 .. 2) moves the camera in (a share of its distance)
// and raises the studio's exposure (a share of it). At 0 both are exactly
// neutral.
inline constexpr double kHitPush = 0.05;
inline constexpr double kHitGlow = 0.2;

// The app contract's operations.
VitrelState* construct(const kestro::AppInit& init);
void resize(VitrelState& state, const kestro::GpuContext& gpu, const kestro::ViewSize& view);
void update(VitrelState& state, kestro::FrameContext& frame);
void render(VitrelState& state, kestro::FrameRender& frame);
// (Re)creates the targets for a pixel size; nothing when the size (and whether
// the resolve reprojects) is unchanged.
void create_targets(VitrelState& state, uint32_t width, uint32_t height);
// Takes the pipelines created in the background once all three have arrived,
// with what depends on them (the scene's bind group, the targets). True when
// the pipelines are in place.
bool adopt_pipelines(VitrelState& state);
// Records the frame's passes and advances the history. Exposed for tests.
void record_passes(VitrelState& state, kestro::FrameRender& frame);
// A frame stepped over without a picture: the frame counter (the jitter's
// index) and the last shown camera advance as after a render; the history
// holds nothing yet, so it stays reset and the next rendered frame starts it.
void step(VitrelState& state);

kestro::AppContract contract();

}  // namespace vitrel
