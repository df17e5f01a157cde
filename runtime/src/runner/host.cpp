#include "runtime/src/runner/host.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "runtime/src/gpu/draw.h"
#include "runtime/src/platform/platform.h"
#include "runtime/src/runner/reduced_motion.h"

namespace kestro {
namespace {

// Finishes the encoder and submits it, followed by `extra` when there is one.
void submit(const GpuContext& gpu, Owned<WGPUCommandEncoder>& encoder, WGPUCommandBuffer extra = nullptr) {
  WGPUCommandBufferDescriptor desc{};
  desc.label = label("kestro-frame");
  Owned<WGPUCommandBuffer> commands(wgpuCommandEncoderFinish(encoder.get(), &desc));
  WGPUCommandBuffer raw[2] = {commands.get(), extra};
  wgpuQueueSubmit(gpu.queue.get(), extra ? 2 : 1, raw);
  encoder.reset();
}

bool wants_measurement(const AppHost& host) { return host.options.stats || host.run.kind == RunKind::Bench; }

bool window_run(const AppHost& host) { return host.run.kind == RunKind::Window; }

// The GPU pass timer exists for the statistics and for the adaptive render
// share; only the statistics announce a GPU that can't time passes.
std::unique_ptr<GpuTimer> make_timer(const AppHost& host, const GpuContext& gpu) {
  if (wants_measurement(host)) return create_gpu_timer(gpu);
  if (host.render_share.adaptive && gpu.has_timestamps) return create_gpu_timer(gpu);
  return nullptr;
}

// The opening veil in the clear colour, not started.
void reset_veil(AppHost& host) {
  const WGPUColor& c = host.config.clear_color;
  host.overlay.set_veil(host.config.veil, {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
                                           static_cast<float>(c.a)});
}

void show_render_size(AppHost& host) {
  if (host.stats) host.stats->render_size = offscreen_pixels(host.view);
}

// The phase after `event`; the step says what else changes.
HostStep step_phase(AppHost& host, HostEvent event) {
  const HostStep step = host_step(host.phase, event);
  host.phase = step.phase;
  return step;
}

// The app constructed and sized. Every operation is optional: without a
// construct the app's state is null, without a resize nothing is sized.
void construct_app(AppHost& host, const AppInit& init) {
  const AppContract& app = host.config.app;
  host.app = app.construct ? app.construct(init) : nullptr;
  if (app.resize) app.resize(host.app, *host.gpu, host.view);
}

}  // namespace

SystemInfo gather_system_info() {
  SystemInfo info;
  uint32_t n = platform::logical_processors();
  info.logical_processors = n == 0 ? 4 : n;
  info.memory_gib = static_cast<double>(platform::physical_memory_bytes()) / 1073741824.0;
  return info;
}

double FrameRender::time() const { return state_->host->time; }
const ViewSize& FrameRender::view() const { return state_->host->view; }
const GpuContext& FrameRender::gpu() const { return *state_->host->gpu; }

WGPUCommandEncoder FrameRender::encoder() {
  if (!state_->encoder) {
    WGPUCommandEncoderDescriptor desc{};
    desc.label = label("kestro-frame");
    state_->encoder = Owned<WGPUCommandEncoder>(wgpuDeviceCreateCommandEncoder(state_->host->gpu->device.get(), &desc));
  }
  return state_->encoder.get();
}

WGPUTextureView FrameRender::output() {
  if (state_->acquire_tried) return state_->output.get();
  state_->acquire_tried = true;
  if (state_->encoder) submit(*state_->host->gpu, state_->encoder);
  auto start = std::chrono::steady_clock::now();
  state_->output = state_->provider->acquire(state_->provider->self);
  state_->host->acquire_ms_total +=
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return state_->output.get();
}

const WGPUPassTimestampWrites* FrameRender::timestamp_writes(std::string_view pass_label, PassTarget target) {
  return timer_pass_writes(state_->host->timer.get(), pass_label, target);
}

void FrameRender::draw_overlay(WGPURenderPassEncoder pass) {
  state_->host->overlay.draw(pass);
  state_->overlay_drawn = true;
}

void FrameCycle::begin(FrameRender& frame, OutputProvider& provider) {
  frame.state_->provider = &provider;
  frame.state_->acquire_tried = false;
  frame.state_->overlay_drawn = false;
}

AppHost& FrameCycle::host(FrameRender& frame) { return *frame.state_->host; }

bool FrameCycle::overlay_drawn(const FrameRender& frame) { return frame.state_->overlay_drawn; }

bool FrameCycle::acquired(const FrameRender& frame) { return static_cast<bool>(frame.state_->output); }

Owned<WGPUCommandEncoder> FrameCycle::take_encoder(FrameRender& frame) { return std::move(frame.state_->encoder); }

void FrameCycle::end(FrameRender& frame) { frame.state_->output.reset(); }

AppHost::~AppHost() {
  if (app && config.app.destroy) config.app.destroy(app);
}

Result<std::unique_ptr<AppHost>> build_host(const AppConfig& config, const RunSettings& run, const RunOptions& options,
                                            GpuContext& gpu, const ViewSize& view,
                                            std::optional<EventLoopProxy> proxy) {
  auto host = std::make_unique<AppHost>();
  host->proxy = proxy;
  host->config = config;
  host->options = options;
  host->run = run;
  host->gpu = &gpu;
  host->view = view;
  host->render_share = make_render_share(options.render_share, window_run(*host));
  host->view.render_share = host->render_share.share;
  // 1. The overlay renderer.
  host->overlay = make_overlay(gpu);
  // 2. The audio engine: a window run opens the device only once the app's
  // enabled audio meets the first gesture; a headless run never does.
  host->audio = make_audio_engine(config.audio, !window_run(*host));
  // 3. System facts.
  host->system = gather_system_info();
  // 4. The GPU pass timer.
  host->timer = make_timer(*host, gpu);
  // 5. Reduced motion: forced by the option, else the system's setting, which a
  // watcher thread re-reads once a second (in every run: a long bench follows a
  // change of the setting as a window does).
  host->reduced_motion_forced = options.reduced_motion;
  host->reduced_motion_cell->store(!platform::animations_enabled(), std::memory_order_relaxed);
  if (!options.reduced_motion) start_reduced_motion_watcher(host->reduced_motion_cell);
  // 6. The veil and the chrome.
  if (Status installed = install_chrome(*host); !installed) return Failure{installed.error()};
  // 7. The app, constructed and sized.
  AppInit init{gpu,
               host->options,
               host->run,
               host->system,
               host->config,
               host->view,
               process_args(),
               host->proxy ? &*host->proxy : nullptr,
               &host->overlay_handle,
               &host->audio->facade};
  construct_app(*host, init);
  // 8. Statistics; the window requests start clear.
  if (wants_measurement(*host)) host->stats = make_frame_stats();
  show_render_size(*host);
  host->requests = WindowRequests{};
  return host;
}

Status install_chrome(AppHost& host) {
  reset_veil(host);
  if (host.config.chrome) {
    if (Status set = host.overlay.set_chrome(*host.config.chrome); !set) return set;
  }
  // A window run with statistics shows the frame-time graph, in the chrome's
  // style (or the default chrome's when the app has none).
  if (host.options.stats && window_run(host)) {
    return host.overlay.set_frame_graph(host.config.chrome ? *host.config.chrome : ChromeConfig{});
  }
  return ok_status();
}

Status host_rebuild(AppHost& host, GpuContext& gpu, double now) {
  if (host.app && host.config.app.destroy) host.config.app.destroy(host.app);
  host.app = nullptr;
  host.gpu = &gpu;
  host.overlay = make_overlay(gpu);
  if (Status installed = install_chrome(host); !installed) return installed;
  // Frames were shown before the loss: the chrome comes back as it is at the
  // end of its entrance, without replaying it, and so does the veil once it
  // had started (a veil still waiting for the first app clears when the new
  // one is ready). The window keeps its picture while the new app prepares.
  const HostStep step = step_phase(host, HostEvent::DeviceLost);
  if (step.restore_chrome) host.overlay.start_chrome_fade(now - 10.0);
  if (step.restore_veil) host.overlay.start_veil(now - 10.0);
  host.timer.reset();
  host.timer = make_timer(host, gpu);
  AppInit init{gpu,
               host.options,
               host.run,
               host.system,
               host.config,
               host.view,
               process_args(),
               host.proxy ? &*host.proxy : nullptr,
               &host.overlay_handle,
               &host.audio->facade};
  construct_app(host, init);
  return ok_status();
}

void host_picture_lost(AppHost& host) {
  if (step_phase(host, HostEvent::PictureLost).reset_veil) reset_veil(host);
}

void host_resize(AppHost& host, const ViewSize& view) {
  step_phase(host, HostEvent::Resized);
  host.view = view;
  host.view.render_share = host.render_share.share;
  show_render_size(host);
  if (host.config.app.resize) host.config.app.resize(host.app, *host.gpu, host.view);
}

UpdateOutcome host_update(AppHost& host, double t, float dt) {
  // 1. The clock, and the GPU timings that finished reach the statistics. The
  // runtime's buffer mappings report spontaneously, from inside the GPU layer's
  // own calls (the poll at the end of the render step, a wait), so the update
  // does not poll the device: a poll allocates inside the GPU layer.
  host.frame_mark = alloc::mark();
  const alloc::Mark update_start = host.frame_mark;
  host.time = t;
  host.dt = dt;
  timer_collect(host.timer.get(), host.stats ? &*host.stats : nullptr,
                host.render_share.adaptive ? &host.render_share.load : nullptr);
  // Once a second the adaptive render share may change: the app re-creates its
  // offscreen targets as for a resize.
  if (render_share_tick(host.render_share, t)) host_resize(host, host.view);
  // 2. The audio engine: the start rule with this frame's gesture, released
  // objects, stream errors, tracks, then the analysis.
  audio_frame(*host.audio, host.input.activation, dt);
  // 3. The overlay's frame starts; its own input, tweens and veil follow.
  const bool reduced_motion = host.reduced_motion_forced || host.reduced_motion_cell->load(std::memory_order_relaxed);
  host.overlay.begin_frame(t, dt, host.view, reduced_motion);
  host.overlay.handle_input(host.input);
  // 4. The app.
  FrameContext frame{t,
                     dt,
                     host.frame_counter,
                     host.view,
                     host.input,
                     reduced_motion,
                     host.overlay_handle,
                     host.requests,
                     false,
                     &host.audio->facade,
                     host.overlay.links.clicked_id};
  if (host.config.app.update) host.config.app.update(host.app, frame);
  // 5. The chrome, the focus ring and the frame-time graph; the veil and the
  // fade start in the first update after a frame was submitted (drawn this
  // once with their values before the start) in which the app's picture is
  // ready, so that it appears under the fade.
  host.overlay.draw_chrome();
  if (host.stats) host.overlay.draw_frame_graph(host.stats->history, host.stats->render_size);
  host.update_preparing_under_veil = frame.preparing && veil_waits(host.phase);
  const HostStep step = step_phase(host, frame.preparing ? HostEvent::UpdatePreparing : HostEvent::UpdateReady);
  if (step.start_fades) host.overlay.start_fades(t);
  // 6. Per-frame input is cleared; the frame counter advances.
  host.input.clear_frame();
  ++host.frame_counter;
  host.update_allocations = alloc::between(update_start, alloc::mark()).thread;
  // 7. The outcome. Skipping is honoured only where statistics count it.
  if (host.requests.quit) return UpdateOutcome::Quit;
  if (step.hold) return UpdateOutcome::Hold;
  if (frame.skip && host.stats) {
    count_skip(*host.stats);
    return UpdateOutcome::Skip;
  }
  return UpdateOutcome::Render;
}

bool host_render(AppHost& host, OutputProvider& provider) {
  const alloc::Mark render_start = alloc::mark();
  FrameRender& f = host.frame;
  FrameCycle::begin(f, provider);
  // 1. The overlay's buffers; the app uploads its uniforms in its render.
  host.overlay.upload();
  // 2-4. The app records its offscreen passes, acquires the output and draws
  // its final pass (the overlay inside it).
  if (host.config.app.render) host.config.app.render(host.app, f);
  // 5. The overlay not drawn yet: a "chrome" pass of its own when it has
  // something to draw or nothing drew into the frame target. The target
  // counts as drawn into once the app acquired it.
  if (!FrameCycle::overlay_drawn(f)) {
    const bool target_drawn = FrameCycle::acquired(f);
    if (!host.overlay.draw_list.instances.empty() || !target_drawn) {
      if (WGPUTextureView view = f.output()) {
        WGPURenderPassColorAttachment color{};
        color.view = view;
        color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        color.loadOp = target_drawn ? WGPULoadOp_Load : WGPULoadOp_Clear;
        color.storeOp = WGPUStoreOp_Store;
        color.clearValue = host.config.clear_color;
        WGPURenderPassDescriptor desc{};
        desc.label = label("chrome");
        desc.colorAttachmentCount = 1;
        desc.colorAttachments = &color;
        desc.timestampWrites = f.timestamp_writes("chrome", PassTarget::Output);
        WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(f.encoder(), &desc);
        f.draw_overlay(pass);
        wgpuRenderPassEncoderEnd(pass);
        wgpuRenderPassEncoderRelease(pass);
      }
    }
  }
  bool acquired = FrameCycle::acquired(f);
  // 6. Run-specific work.
  if (acquired && provider.finish) provider.finish(provider.self, f.encoder());
  // 7. The GPU pass timer resolves the previous frames' queries; its commands
  // follow the frame's own in one submission.
  timer::EndFrame timed = timer_end_frame(host.timer.get());
  Owned<WGPUCommandBuffer> resolve = timer_resolve(host.timer.get(), host.gpu->device.get(), timed);
  if (Owned<WGPUCommandEncoder> encoder = FrameCycle::take_encoder(f)) {
    submit(*host.gpu, encoder, resolve.get());
  } else if (resolve) {
    WGPUCommandBuffer raw = resolve.get();
    wgpuQueueSubmit(host.gpu->queue.get(), 1, &raw);
  }
  timer_request_readbacks(host.timer.get());
  // Let the GPU layer notice finished work, so that mappings report before the
  // next update collects them.
  if (host.timer) poll_device(*host.gpu);
  FrameCycle::end(f);
  // 8.
  step_phase(host, acquired && host.update_preparing_under_veil ? HostEvent::PreparingFrameSubmitted
                                                                : HostEvent::FrameSubmitted);
  host.render_allocations = alloc::between(render_start, alloc::mark()).thread;
  return acquired;
}

void host_step_frame(AppHost& host) {
  if (host.config.app.step) host.config.app.step(host.app);
  step_phase(host, HostEvent::FrameSubmitted);
}

void host_record_frame(AppHost& host, double cpu_ms, double acquire_ms, Instant now) {
  if (!host.stats) return;
  record_frame(*host.stats, cpu_ms, acquire_ms, now);
  if (alloc::counting()) {
    record_allocations(*host.stats, alloc::since(host.frame_mark).total, host.update_allocations,
                       host.render_allocations);
  }
}

}  // namespace kestro
