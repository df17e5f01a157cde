// The overlay: the runtime's immediate-mode 2-D layer over the app's picture.
// The app draws through the public handle (<kestro/overlay.h>); this is the
// state behind it and the operations the host runs. Every frame it is reset, the app and the chrome push quads
// (rectangles, glyphs, pictures) while they update, and the render step uploads what changed and draws the list in one
// pass, batch by batch.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <kestro/overlay.h>

#include "runtime/src/gpu/context.h"
#include "runtime/src/input/input.h"
#include "runtime/src/overlay/chrome.h"
#include "runtime/src/overlay/fonts/fonts.h"
#include "runtime/src/overlay/frame_graph.h"
#include "runtime/src/overlay/glyphs/glyphs.h"
#include "runtime/src/overlay/instance.h"
#include "runtime/src/overlay/links.h"
#include "runtime/src/overlay/text/text.h"
#include "runtime/src/overlay/tween.h"
#include "runtime/src/platform/platform.h"
#include "runtime/src/view/view_size.h"

namespace kestro {

// How links react to hover; the chrome installs one.
enum class LinkHoverStyle : uint8_t { None, Underline, Fading };

struct LinkState {
  uint32_t id = 0;
  std::optional<std::string> url;  // none for app ids
  Tween hover;                     // 0 at rest, 1 hovered or focused
};

// A GPU buffer that only grows, by powers of two, with the number of elements
// already written to it.
struct GrowingBuffer {
  Owned<WGPUBuffer> buffer;
  uint64_t capacity = 0;  // elements
  uint64_t uploaded = 0;  // elements
  // The last upload's write, in bytes (0 when it wrote nothing).
  uint64_t last_offset = 0;
  uint64_t last_bytes = 0;
};

// The range of instances an upload writes: [begin, end), empty when equal.
struct InstanceRange {
  uint32_t begin = 0;
  uint32_t end = 0;
  bool empty() const { return begin >= end; }
};
// The changed range between the list as last uploaded and the current one.
InstanceRange changed_instances(const std::vector<Instance>& previous, const std::vector<Instance>& current);

// The smallest power of two not below n (1 below 2).
uint64_t grown_capacity(uint64_t n);

// One entry of the overlay's picture list; its index is the picture index that
// batches and `OverlayState::picture` use.
struct OverlayPicture {
  Owned<WGPUBindGroup> bind_group;  // none until first rasterised
  std::span<const uint8_t> source;  // the SVG document, outlives the overlay
  uint32_t width = 0;               // rasterised size, (0, 0) before the first
  uint32_t height = 0;
  float intrinsic_width = 0.0f;
  float intrinsic_height = 0.0f;
  uint32_t rasterisations = 0;  // size changes so far (overlays without a GPU side place but never rasterise)
};

// GPU objects of the overlay, created once per device.
struct OverlayRenderer {
  WGPUDevice device = nullptr;  // borrowed from the context
  WGPUQueue queue = nullptr;    // borrowed from the context
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  Owned<WGPUBindGroupLayout> globals_layout;
  Owned<WGPUBindGroupLayout> image_layout;
  Owned<WGPUBindGroupLayout> backdrop_layout;
  Owned<WGPUPipelineLayout> layout;
  Owned<WGPUPipelineLayout> difference_layout;
  Owned<WGPUShaderModule> module;
  // The three pipelines are created in the background, together and beside
  // the app's, and taken at the first upload or draw, which waits for those
  // still on their way. One that failed stays empty (its batches are not
  // drawn) and counts as a GPU error.
  Owned<WGPURenderPipeline> normal;
  Owned<WGPURenderPipeline> exclusion;
  Owned<WGPURenderPipeline> difference;
  std::array<std::shared_ptr<PendingPipeline>, 3> pending;  // normal, exclusion, difference; empty once taken
  std::array<WGPUFuture, 3> pending_futures{};
  WGPUInstance instance = nullptr;          // borrowed from the context
  std::atomic<uint64_t>* errors = nullptr;  // the context's GPU error count
  Owned<WGPUSampler> sampler;
  Owned<WGPUBuffer> uniforms;
  GrowingBuffer band_buffer;   // u32 elements
  GrowingBuffer curve_buffer;  // vec4f elements
  Owned<WGPUBuffer> instance_buffer;
  uint64_t instance_capacity = 0;  // instances
  // The frame-time graph's plot and mask (a few words until there is one).
  Owned<WGPUBuffer> graph_buffer;
  uint64_t graph_capacity = 0;  // bytes
  Owned<WGPUBindGroup> globals;
  Owned<WGPUTexture> blank;
  Owned<WGPUBindGroup> blank_group;
  Owned<WGPUBindGroup> backdrop;
  // Change detection: the uniforms and the instances as last written.
  float uploaded_uniforms[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::vector<Instance> uploaded_instances;
  // Bytes written by the last upload, for tests and statistics.
  uint64_t last_instance_bytes = 0;
  uint64_t last_instance_offset = 0;
  bool warned_difference = false;  // the Difference fallback line was printed
};

// A text block unused (neither laid out nor drawn) for more than this many
// frames is dropped; the cache looks for such blocks every
// kTextBlockSweepFrames frames, so a block goes at most
// kTextBlockIdleFrames + kTextBlockSweepFrames frames after its last use.
inline constexpr uint64_t kTextBlockIdleFrames = 120;
inline constexpr uint64_t kTextBlockSweepFrames = 30;

// What the block cache knows of one block index.
struct TextBlockSlot {
  uint64_t digest = 0;
  uint64_t last_used = 0;  // the frame number that last laid it out or drew it
  bool live = false;       // false once dropped (and before first use)
  bool pinned = false;     // never dropped
};

// The draw list: this frame's quads and batches, the state the next push
// takes (blend, opacity), and the hit regions of this frame and the last.
struct OverlayDrawList {
  std::vector<Instance> instances;
  std::vector<Batch> batches;
  std::optional<Blend> blend;
  float opacity = 1.0f;
  std::vector<HitRegion> hit_regions;           // this frame's
  std::vector<HitRegion> previous_hit_regions;  // last frame's, tested against input
};

// Text: fonts, laid-out blocks and their cache, the glyph store.
// The overlay's other caches only grow (the glyph store keeps every glyph it
// built, and a font has only so many; the pictures and the link states too),
// but the block cache is bounded: a block neither laid out nor drawn in the
// last kTextBlockIdleFrames frames is dropped (its entry emptied and its
// index reused, its digest forgotten), so an app that lays out a new string
// every frame holds a steady number of blocks. Blocks used every frame stay
// and steady frames allocate nothing; pinned blocks (the chrome's and the
// frame graph's labels, addressed by index across frames) are never dropped.
// Laying out a dropped text again gives the same block, maybe at a new index.
struct OverlayTypeset {
  std::vector<Font> fonts;
  std::vector<TextBlock> blocks;                       // by index; a dropped block's entry is empty
  std::vector<TextBlockSlot> block_slots;              // beside `blocks`, one per index
  std::vector<uint32_t> free_blocks;                   // indices of dropped blocks, reused first
  std::unordered_map<uint64_t, uint32_t> block_cache;  // digest -> block index, live blocks only
  uint64_t block_key0 = 0;                             // random per process
  uint64_t block_key1 = 0;
  GlyphStore glyphs;
};

// Links: their states, the hover settings the chrome installed, and the
// input state (pressed, focused and hovered ids, this frame's activated app id).
struct OverlayLinks {
  LinkHoverStyle hover_style = LinkHoverStyle::None;
  float hover_alpha = 1.0f;  // the fading style's alpha at full hover
  CubicBezier hover_curve = kUnderlineCurve;
  float hover_duration = 0.0f;
  float hover_reduced_duration = 0.0f;
  std::unordered_map<uint32_t, LinkState> states;
  LinkInput input;
  std::optional<uint32_t> hovered_id;
  std::optional<uint32_t> clicked_id;
  bool focus_enabled = false;  // set once a chrome is installed
  // Starts the desktop's opener for an activated URL link (tests swap it).
  Status (*open_url)(const std::string& url) = platform::open_url;
};

// The chrome, while one is installed, and the opening veil.
struct OverlayChrome {
  std::optional<ChromeState> installed;
  bool drawn = false;  // this frame's chrome was pushed
  bool veil_enabled = false;
  float veil_reduced_duration = 0.0f;
  Color veil_color;
  Tween veil;
};

// The overlay's state, which the host owns; the app draws through the
// `Overlay` handle (<kestro/overlay.h>) over it.
struct OverlayState {
  // Per frame.
  double now = 0.0;
  float dt = 0.0f;
  ViewSize view{1440.0f, 900.0f, 1440, 900, 1.0f, 16.0f};
  bool reduced_motion = false;
  uint64_t frame_number = 0;  // frames begun; text blocks remember the last one that used them

  OverlayDrawList draw_list;
  OverlayTypeset typeset;
  // Pictures (SVG documents rasterised at their drawn size).
  std::vector<OverlayPicture> pictures;
  OverlayLinks links;
  OverlayChrome chrome;
  // The frame-time graph, while one is installed.
  std::optional<FrameGraph> frame_graph;
  // GPU side; absent in an overlay made without a device.
  std::optional<OverlayRenderer> renderer;

  // Lists start with their working capacity: 256 instances, 16 batches.
  OverlayState();
  OverlayState(const OverlayState&) = delete;
  OverlayState& operator=(const OverlayState&) = delete;
  OverlayState(OverlayState&&) = default;
  OverlayState& operator=(OverlayState&&) = default;

  void begin_frame(double now, float dt, const ViewSize& view, bool reduced_motion);
  void rect(const Rect& rect, float border, const Color& color);
  // The same with corners rounded to `radius` logical units (the shader limits
  // it to half the shorter side).
  void rounded_rect(const Rect& rect, float radius, float border, const Color& color);
  void set_blend(std::optional<Blend> blend);
  void set_opacity(float opacity);
  void hit_region(uint32_t id, const Rect& rect);
  // Appends an instance under the batching rule; drops it when its alpha is <= 0.
  void push(const Instance& instance, std::optional<uint32_t> picture);

  // Text (the font list is filled by load_font).
  // Appends a font to the list; its index, or the parser's reason.
  Result<uint32_t> load_font(std::span<const uint8_t> bytes, std::optional<float> weight);
  // The block index of `spec` in `style`, laid out on a miss. The index stays
  // the block's while it is laid out or drawn at least once every
  // kTextBlockIdleFrames frames; after that it may go to another text, so an
  // app that stops drawing a text and comes back to it later calls layout
  // again (a lookup while the block is cached).
  uint32_t layout(const TextSpec& spec, const TextStyle& style);
  // The same for a block that is never dropped: the runtime's own labels.
  uint32_t layout_pinned(const TextSpec& spec, const TextStyle& style);
  // Draws block `block` (nothing for an index that holds no block).
  void text(uint32_t block, float x, float y, const Color& color);
  // Drops the blocks unused for more than kTextBlockIdleFrames frames
  // (begin_frame does, every kTextBlockSweepFrames frames).
  void drop_idle_blocks();
  const GlyphRecord& glyph(uint32_t font, uint16_t glyph);

  // Pictures: registers an SVG document (validated, intrinsic size read) and
  // returns its index, or "the SVG doesn't parse".
  Result<uint32_t> register_svg(std::span<const uint8_t> source);
  // Draws picture `index` fitted and centred in `box`, pixel-snapped, tinted
  // (its alpha masks `color`) or in its own colours; rasterised first when its
  // pixel size changed. A rasterisation failure stops the runtime.
  void picture(uint32_t index, const Rect& box, const Color& color, bool tinted);

  // Links and the chrome.
  // The state of link `id`, created (resting hover tween) when missing.
  LinkState& link_state(uint32_t id);
  // The hover duration under the current reduced-motion state.
  float current_hover_duration() const;
  // Loads the chrome's font, registers its badge, lays out its labels, installs
  // its hover settings and enables focus; the fade is not started. The font's
  // or the badge's failure text.
  Status set_chrome(const ChromeConfig& config);
  void set_veil(const VeilConfig& config, const Color& color);
  // The frame's own input, after begin_frame: pointer presses and releases,
  // focus keys, activation, the hovered id, the hover tweens, then the veil.
  // The keys and pointer events the overlay used are marked taken in `input`,
  // which the app sees next.
  void handle_input(InputState& input);
  // The chrome (once per frame) and the focus ring, after the app's update.
  void draw_chrome();
  // Starts the veil and the chrome's fade at `start` when not started yet
  // (reduced-motion durations under reduced motion); each alone, or both.
  void start_veil(double start);
  void start_chrome_fade(double start);
  void start_fades(double start);

  // The frame-time graph: its font (the chrome's when one is installed and
  // uses the same font, else `style`'s loaded anew), its ink, and the words
  // and characters it writes, laid out once; the font's failure text.
  Status set_frame_graph(const ChromeConfig& style);
  // Draws the installed graph in the bottom-left corner from `history`, with
  // the render size when known; nothing without a graph.
  void draw_frame_graph(const FrameHistory& history, std::optional<std::array<uint32_t, 2>> render_size);

  // GPU.
  void upload();
  void draw(WGPURenderPassEncoder pass);
  void set_backdrop(WGPUTextureView backdrop);
};

// The overlay with its GPU objects for `gpu`, whose output format is the
// surface format (or the capture target's).
OverlayState make_overlay(const GpuContext& gpu);
// The same for colour targets of `format`.
OverlayState make_overlay(const GpuContext& gpu, WGPUTextureFormat format);

// The line printed once per overlay when Blend::Difference has no backdrop.
inline constexpr const char* kDifferenceFallbackMessage =
    "[kestro] Blend::Difference needs overlay.set_backdrop(\u2026): drawing Blend::Exclusion until it has one\n";

}  // namespace kestro
