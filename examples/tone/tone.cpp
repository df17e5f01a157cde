// tone: a small app that makes its own sound and its own picture on the kestro
// runtime. Its audio source plays a sine tone; a full-screen pass of its own
// shader paints a ramp from left to right with a bar along the bottom as long
// as the level the analysis hears, and the overlay writes the level over it.
// The space bar switches the tone between two pitches.
//
//   tone                                             opens a window (sound
//                                                    starts at the first key
//                                                    or click)
//   tone --capture out.png --size 96x60 --at 0.5     renders headless, the
//                                                    tone mixed on the frame
//                                                    clock
#include <kestro/kestro.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>

namespace {

// The tone: a sine at one of two pitches, a quarter of full scale.
constexpr double kLowHz = 440.0;
constexpr double kHighHz = 660.0;
constexpr float kAmplitude = 0.25f;

// The source's own state, touched by the audio thread once the source is
// handed over; the app steers it with messages only.
struct Voice {
  double hz = kLowHz;
  double phase = 0.0;  // in turns, 0 .. 1
  float sample_rate = 48000.0f;
};

kestro::AudioSource tone_source() {
  kestro::AudioSource source;
  source.self = new Voice;
  source.prepare = [](void* self, float sample_rate) { static_cast<Voice*>(self)->sample_rate = sample_rate; };
  source.render = [](void* self, float* left, float* right, uint32_t frames) {
    Voice& v = *static_cast<Voice*>(self);
    const double step = v.hz / static_cast<double>(v.sample_rate);
    for (uint32_t i = 0; i < frames; ++i) {
      left[i] = right[i] = kAmplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * v.phase));
      v.phase += step;
      if (v.phase >= 1.0) v.phase -= 1.0;
    }
  };
  // One byte: 1 for the high pitch, 0 for the low one.
  source.message = [](void* self, const uint8_t* data, size_t size) {
    if (size == 1) static_cast<Voice*>(self)->hz = data[0] ? kHighHz : kLowHz;
  };
  source.destroy = [](void* self) { delete static_cast<Voice*>(self); };
  return source;
}

// The picture: a red ramp from left to right over a fixed blue, and along the
// bottom quarter an amber bar from the left edge to the level. Colours are
// sRGB-encoded; `decode` turns them linear when the output encodes them itself.
constexpr const char* kShader = R"(
struct Params {
  level : f32,
  decode : f32,
  unused : vec2<f32>,
}
@group(0) @binding(0) var<uniform> params : Params;

fn to_linear(c : vec3<f32>) -> vec3<f32> {
  return select(pow((c + 0.055) / 1.055, vec3<f32>(2.4)), c / 12.92, c <= vec3<f32>(0.04045));
}

@fragment
fn fragmentMain(in : FullscreenVertex) -> @location(0) vec4<f32> {
  var c = vec3<f32>(in.uv.x, 0.25, 0.5);
  if (in.uv.y >= 0.75 && in.uv.x < params.level) {
    c = vec3<f32>(0.94, 0.63, 0.125);
  }
  if (params.decode > 0.5) {
    c = to_linear(c);
  }
  return vec4<f32>(c, 1.0);
}
)";

struct Params {
  float level = 0.0f;
  float decode = 0.0f;
  float unused[2] = {};
};

// The app's state.
struct Tone {
  kestro::Audio* audio = nullptr;
  uint32_t font = 0;
  bool high = false;
  Params params;
  kestro::Owned<WGPURenderPipeline> pipeline;
  kestro::Owned<WGPUBuffer> uniforms;
  kestro::Owned<WGPUBindGroup> bind_group;
};

Tone& state_of(void* state) { return *static_cast<Tone*>(state); }

bool encodes_srgb(WGPUTextureFormat format) {
  return format == WGPUTextureFormat_BGRA8UnormSrgb || format == WGPUTextureFormat_RGBA8UnormSrgb;
}

void* construct(const kestro::AppInit& init) {
  auto* tone = new Tone;
  if (auto font = init.overlay->load_font(kestro::embedded_font(), 600.0f)) tone->font = font.value();
  WGPUDevice device = kestro::gpu_device(init.gpu);
  const kestro::Owned<WGPUShaderModule> module =
      kestro::make_shader_module(device, kestro::with_fullscreen_vertex(kShader), "tone");
  kestro::FullscreenPipeline desc;
  desc.label = "tone";
  desc.module = module.get();
  desc.format = kestro::gpu_output_format(init.gpu);
  tone->pipeline = kestro::make_fullscreen_pipeline(device, desc);
  tone->params.decode = encodes_srgb(kestro::gpu_output_format(init.gpu)) ? 1.0f : 0.0f;

  WGPUBufferDescriptor buffer{};
  buffer.label = kestro::label("tone-params");
  buffer.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  buffer.size = sizeof(Params);
  tone->uniforms = kestro::Owned<WGPUBuffer>(wgpuDeviceCreateBuffer(device, &buffer));
  WGPUBindGroupEntry entry{};
  entry.binding = 0;
  entry.buffer = tone->uniforms.get();
  entry.size = sizeof(Params);
  const kestro::Owned<WGPUBindGroupLayout> layout(wgpuRenderPipelineGetBindGroupLayout(tone->pipeline.get(), 0));
  WGPUBindGroupDescriptor group{};
  group.label = kestro::label("tone-params");
  group.layout = layout.get();
  group.entryCount = 1;
  group.entries = &entry;
  tone->bind_group = kestro::Owned<WGPUBindGroup>(wgpuDeviceCreateBindGroup(device, &group));

  // The sound: the app's own source, played once the output starts (at the
  // first gesture in a window, at the start of a headless run). A rebuilt app
  // (after a lost GPU device) replaces the source it had.
  tone->audio = init.audio;
  tone->audio->set_source(tone_source());
  tone->audio->play();
  return tone;
}

void destroy(void* state) { delete &state_of(state); }

void resize(void*, const kestro::GpuContext&, const kestro::ViewSize&) {}

void update(void* state, kestro::FrameContext& frame) {
  Tone& tone = state_of(state);
  if (frame.input.key_pressed(" ")) {
    tone.high = !tone.high;
    const uint8_t pitch = tone.high ? 1 : 0;
    tone.audio->push_message({&pitch, 1});
  }
  tone.params.level = tone.audio->levels().level;

  char text[32];
  std::snprintf(text, sizeof text, "level %.0f%%", 100.0 * tone.params.level);
  const uint32_t line = frame.overlay.layout(kestro::TextSpec{text}, kestro::TextStyle{tone.font, 0.0f, 16.0f, 12.0f});
  frame.overlay.text(line, 6.0f, 4.0f, kestro::Color{1.0f, 1.0f, 1.0f, 1.0f});
}

// One pass into the output: the app's picture, then the overlay over it.
void render(void* state, kestro::FrameRender& frame) {
  Tone& tone = state_of(state);
  wgpuQueueWriteBuffer(kestro::gpu_queue(frame.gpu()), tone.uniforms.get(), 0, &tone.params, sizeof tone.params);
  WGPUTextureView output = frame.output();
  if (!output) return;
  WGPURenderPassEncoder pass = kestro::begin_cleared_pass(frame.encoder(), output, "tone", {0.0, 0.0, 0.0, 1.0},
                                                          frame.timestamp_writes("tone", kestro::PassTarget::Output));
  wgpuRenderPassEncoderSetPipeline(pass, tone.pipeline.get());
  wgpuRenderPassEncoderSetBindGroup(pass, 0, tone.bind_group.get(), 0, nullptr);
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  frame.draw_overlay(pass);
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
}

}  // namespace

int main(int argc, char** argv) {
  kestro::set_process_args(argc, argv);
  const kestro::RunOptions options = kestro::parse_run_options(kestro::process_args());

  kestro::AppConfig config;
  config.title = "tone";
  config.default_width = 480.0f;
  config.default_height = 300.0f;
  config.audio.enabled = true;
  config.app = {construct, destroy, resize, update, render};
  return kestro::run(config, options);
}
