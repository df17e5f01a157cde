#include "runtime/src/headless/headless.h"

#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/src/base/file_write.h"
#include "runtime/src/cli/run_options.h"
#include "runtime/src/format/escape.h"
#include "runtime/src/format/format.h"
#include "runtime/src/headless/bench_report.h"
#include "runtime/src/headless/capture.h"
#include "runtime/src/headless/compare.h"
#include "runtime/src/headless/offline_audio.h"
#include "runtime/src/headless/progress.h"
#include "runtime/src/headless/record.h"
#include "runtime/src/images/encode.h"
#include "runtime/src/runner/fail.h"
#include "runtime/src/runner/host.h"
#include "runtime/src/video/video_file.h"

namespace kestro {

double headless_time(uint64_t i, double fps) { return static_cast<double>(i) / fps; }

float headless_step(uint64_t i, double fps) { return i == 0 ? 0.0f : static_cast<float>(1.0 / fps); }

uint64_t capture_frame_count(double at, double fps) {
  double product = at * fps;
  uint64_t n = 0;
  if (product > 0.0) {  // negative and NaN give 0
    double rounded = std::round(product);
    n = rounded >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(rounded);
  }
  return std::max<uint64_t>(1, n);
}

Status check_frame_size(uint32_t pixel_width, uint32_t pixel_height, uint32_t max_texture_side,
                        uint64_t max_buffer_size) {
  const std::string size = std::to_string(pixel_width) + "x" + std::to_string(pixel_height);
  if (pixel_width > max_texture_side || pixel_height > max_texture_side)
    return Failure{"the frame would be " + size + " pixels; this GPU allows at most " +
                   std::to_string(max_texture_side) + " a side"};
  const uint64_t readback = static_cast<uint64_t>(padded_row_size(pixel_width)) * pixel_height;
  if (readback > max_buffer_size)
    return Failure{"the frame would be " + size + " pixels, whose readback needs " + std::to_string(readback) +
                   " bytes; this GPU allows at most " + std::to_string(max_buffer_size) + " in a buffer"};
  return ok_status();
}

std::string compared_capture_name(const std::string& capture_path) {
  return standard_stream_fd(capture_path) ? std::string("-") : capture_path;
}

namespace {

// A file the run reads or writes, as a clash names it.
struct RunFile {
  std::string path;
  std::string named;  // "--capture a.png", the path escaped
  const char* role;   // "the capture"
};

}  // namespace

Status check_distinct_files(const RunOptions& options, const std::optional<std::string>& track) {
  const CaptureRun* capture = capture_run(options);
  const std::string* picture = capture && capture->path ? &*capture->path : nullptr;
  // A capture must never replace the reference it is compared with.
  if (picture && options.compare) {
    if (auto paths = check_capture_paths(compared_capture_name(*picture), *options.compare); !paths) return paths;
  }
  std::vector<RunFile> inputs;
  if (track) inputs.push_back({*track, "the track " + escaped(*track), "the track"});
  if (options.compare) inputs.push_back({*options.compare, "--compare " + escaped(*options.compare), "the reference"});
  // The outputs in the order they are written.
  std::vector<RunFile> outputs;
  if (capture && capture->record)
    outputs.push_back({*capture->record, "--record " + escaped(*capture->record), "the recording"});
  if (picture && !standard_stream_fd(*picture))
    outputs.push_back({*picture, "--capture " + escaped(*picture), "the capture"});
  if (picture && options.compare) {
    const std::string diff = difference_path(compared_capture_name(*picture));
    outputs.push_back({diff, "the difference picture " + escaped(diff), "the difference picture"});
  }
  if (bench_run(options) && options.json && !standard_stream_fd(*options.json))
    outputs.push_back({*options.json, "--json " + escaped(*options.json), "the bench report"});
  for (size_t i = 0; i < outputs.size(); ++i) {
    const RunFile& output = outputs[i];
    for (const RunFile& input : inputs) {
      if (same_file(output.path, input.path))
        return Failure{output.named + " and " + input.named + " are the same file: " + output.role + " would replace " +
                       input.role};
    }
    for (size_t j = 0; j < i; ++j) {
      if (same_target(output.path, outputs[j].path))
        return Failure{outputs[j].named + " and " + output.named + " are the same file: " + output.role +
                       " would replace " + outputs[j].role};
    }
  }
  return ok_status();
}

Status check_run_outputs(const RunOptions& options) {
  if (const CaptureRun* capture = capture_run(options); capture && capture->record) {
    if (auto ready = check_record_path(*capture->record); !ready)
      return Failure{"the recording can't be saved: " + ready.error()};
  }
  if (const CaptureRun* capture = capture_run(options); capture && capture->path) {
    if (auto ready = check_capture_path(*capture->path); !ready)
      return Failure{"the capture didn't save: " + ready.error()};
  }
  return ok_status();
}

Status check_capture_path(const std::string& path) {
  if (!standard_stream_fd(path) && !picture_format_named(path)) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    return Failure{path + ": the extension " + name.substr(name.find_last_of('.')) +
                   " names no picture format this program writes (.png, .jpg, .jpeg, .jfif or .webp)"};
  }
  return check_output_path(path);
}

Status check_record_path(const std::string& path) {
  if (!video_container_for(path)) {
    const std::string name = std::filesystem::path(path).filename().string();
    const size_t dot = name.find_last_of('.');
    const std::string kind = dot == std::string::npos || dot == 0 ? std::string("a name without an extension")
                                                                  : "the extension " + name.substr(dot);
    return Failure{path + ": " + kind + " names no video format this program writes (.mp4 or .webm)"};
  }
  std::error_code ec;
  const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
  if (type == std::filesystem::file_type::character || type == std::filesystem::file_type::fifo)
    return Failure{path + ": a video is written to a file, not to a device or pipe"};
  return check_output_path(path);
}

void append_echoed(std::string& out, float value) {
  // An integral value is printed whole (4294967296, not the shortest digits
  // 4294967300 that read back to the same f32).
  if (std::isfinite(value) && value == std::trunc(value)) {
    append_plain(out, static_cast<double>(value));
  } else {
    append_plain(out, value);
  }
}

std::string gpu_errors_text(uint64_t errors) {
  return "the GPU reported " + std::to_string(errors) + (errors == 1 ? " error" : " errors") +
         " while rendering (the \"[kestro] GPU error\" lines above)";
}

namespace {

// GPU timings of warm-up frames still in the timer's pipeline at the boundary
// land with the measured frames.
constexpr uint64_t kLateWarmupFrames = 4;

// The frame loop's operations for a headless run on a real host.
struct HostRun {
  GpuContext& gpu;
  AppHost& host;
  OutputProvider& provider;
  ScriptedInput& script;
  ProgressLine& progress_line;
  Instant& start;  // the bench's clock, restarted at the warm-up boundary
  uint64_t frames = 0;
  OfflineAudio* audio = nullptr;  // the app's sound, mixed on the frame clock
  Recorder* recorder = nullptr;   // the video, when recording
  const CaptureTarget* target = nullptr;

  void boundary() {
    wait_for_gpu(gpu);
    if (host.stats) clear(*host.stats);
    start = Clock::now();
  }
  UpdateOutcome update(uint64_t i, double t, float dt) {
    // A recording stops at an interruption or a failure to encode.
    if (recorder && (interrupt_signal() != 0 || recorder_failed(*recorder))) return UpdateOutcome::Quit;
    apply_scripted_input(host.input, script, i, frames, t, host.view.logical_width, host.view.logical_height);
    if (audio) offline_audio_frame(*audio, *host.audio, i);
    const UpdateOutcome outcome = host_update(host, t, dt);
    // A skipped frame shows the picture before it again.
    if (recorder && outcome == UpdateOutcome::Skip && i + 1 != frames) record_frame(*recorder, gpu, *target, i);
    return outcome;
  }
  bool render(uint64_t i) {
    const bool output = host_render(host, provider);
    if (recorder) record_frame(*recorder, gpu, *target, i);
    return output;
  }
  void record(uint64_t, Instant frame_start) {
    if (!host.stats) return;
    const Instant now = Clock::now();
    host_record_frame(host, milliseconds_between(frame_start, now), 0.0, now);
  }
  // A recording waits for each frame's readback while the next renders, which
  // leaves at most one frame outstanding; the GPU is never drained.
  void wait() {
    if (!recorder) wait_for_gpu(gpu);
  }
  void progress(uint64_t done) { update_progress(progress_line, done, std::chrono::steady_clock::now()); }
};

// The run itself; returns the exit status once every GPU object is released.
int headless_run(const AppConfig& config, const RunOptions& options) {
  const CaptureRun* capture = capture_run(options);
  const BenchRun* bench = bench_run(options);
  const std::string* picture_path = capture && capture->path ? &*capture->path : nullptr;
  const std::string* video_path = capture && capture->record ? &*capture->record : nullptr;
  const char* run_label = video_path ? "record" : capture ? "capture" : "bench";

  // No output replaces an input or another output.
  if (auto distinct = check_distinct_files(options, config.audio.track_path); !distinct) {
    std::fprintf(stderr, "[kestro] %s\n", distinct.error().c_str());
    return 1;
  }
  // The capture and the recording can be written before anything renders.
  if (auto ready = check_run_outputs(options); !ready) {
    std::fprintf(stderr, "[kestro] %s\n", escaped(ready.error()).c_str());
    return 1;
  }
  if (video_path) {
    if (auto encoders = check_video_encoders(*video_container_for(*video_path), config.audio.enabled); !encoders) {
      std::fprintf(stderr, "[kestro] the recording can't be made: %s\n", encoders.error().c_str());
      return 1;
    }
    if (auto timed = check_video_rate(*video_container_for(*video_path), options.fps); !timed) {
      std::fprintf(stderr, "[kestro] the recording can't be made: %s\n", timed.error().c_str());
      return 1;
    }
  }
  // A capture written to standard output leaves the result lines to standard error.
  std::FILE* results = picture_path && writes_to_standard_output(*picture_path) ? stderr : stdout;

  // Set-up.
  auto built = build_gpu_context(config.gpu, std::nullopt);
  if (!built) {
    std::fprintf(stderr, "[kestro] no GPU: %s\n", built.error().c_str());
    return 1;
  }
  GpuContext& gpu = *built.value();
  // The frame's size: --size, else the app's declared size.
  const std::array<float, 2> size = options.size.value_or(std::array{config.default_width, config.default_height});
  ViewSize view = compute_view_size(size[0], size[1], options.scale, config.max_scale, config.text_unit_rule);
  // Sizes beyond the device's limits are refused before any GPU work.
  if (auto fits = check_frame_size(view.pixel_width, view.pixel_height, gpu.limits.maxTextureDimension2D,
                                   gpu.limits.maxBufferSize);
      !fits) {
    std::string given = "--size ";
    append_echoed(given, size[0]);
    given += 'x';
    append_echoed(given, size[1]);
    given += " at --scale ";
    append_echoed(given, view.pixel_density);
    std::fprintf(stderr, "[kestro] %s: %s\n", given.c_str(), fits.error().c_str());
    return 1;
  }
  // The reference is opened and its header read before anything renders; it is
  // read later through this open file, so what is compared is what was named.
  // One that doesn't open is reported after the capture is saved.
  std::optional<Reference> reference;
  std::string reference_failure;
  if (picture_path && options.compare) {
    auto opened = open_reference(*options.compare, kDefaultMaxPictureSide,
                                 whole_picture_memory_beside(view.pixel_width, view.pixel_height));
    if (opened) {
      reference = std::move(opened.value());
    } else {
      reference_failure = doesnt_open_line(*options.compare, opened.error());
    }
  }
  CaptureTarget target = make_capture_target(gpu, view.pixel_width, view.pixel_height);
  OutputProvider provider = target.provider();
  auto built_host = build_host(config, options, gpu, view, true);
  if (!built_host) fail_and_exit(built_host.error());
  std::unique_ptr<AppHost> host = std::move(built_host.value());
  // The bench's clock starts here and again at the warm-up boundary.
  Instant start = Clock::now();

  // The track heard decodes before the first frame, or the run stops; a
  // capture or recording without --at runs to its end.
  double at = capture ? capture->at : 0.0;
  if (config.audio.enabled && config.audio.track_path) {
    if (auto ready = audio_check_track(*host->audio); !ready) {
      std::fprintf(stderr, "[kestro] the track didn't decode: %s\n", escaped(ready.error()).c_str());
      return 1;
    }
    if (const std::optional<double> seconds = audio_track_seconds(*host->audio);
        capture && !capture->at_given && seconds) {
      // Whole frames that cover the track, within the most a capture plans.
      const double covering = std::ceil(*seconds * options.fps - 1e-6) / options.fps;
      if (std::ceil(*seconds * options.fps - 1e-6) <= static_cast<double>(kMostCaptureFrames)) at = covering;
    }
  }
  const uint64_t frames =
      capture ? capture_frame_count(at, options.fps) : static_cast<uint64_t>(bench->frames) + options.warmup;
  // The video's temporary file exists from here: an interruption finishes it
  // as the partial recording, a failure removes it.
  std::unique_ptr<Recorder> recorder;
  if (video_path) {
    catch_interrupts();
    const double sound_rate = config.audio.enabled ? static_cast<double>(host->audio->sample_rate) : 0.0;
    auto started = start_recorder(gpu, target, *video_path, options.fps, sound_rate);
    if (!started) {
      std::fprintf(stderr, "[kestro] the recording can't be made: %s\n", escaped(started.error()).c_str());
      return 1;
    }
    recorder = std::move(started.value());
  }
  {
    std::string line = "[kestro] ";
    line += run_label;
    line += ' ';
    append_echoed(line, view.logical_width);
    line += 'x';
    append_echoed(line, view.logical_height);
    line += " at ";
    append_echoed(line, view.pixel_density);
    line += "x (" + std::to_string(view.pixel_width) + "x" + std::to_string(view.pixel_height) + "), ";
    line += std::to_string(frames) + " frames at ";
    append_plain(line, options.fps);
    line += " fps on " + gpu.adapter_name + " (" + backend_name(gpu.details.backend) + "), " +
            format_name(target.format) + "\n";
    std::fputs(line.c_str(), stderr);
  }
  // A bench holds every measured frame's samples from the start, so a long run
  // records without growing its series.
  if (bench && host->stats) reserve_frames(*host->stats, static_cast<uint64_t>(bench->frames) + kLateWarmupFrames);

  ScriptedInput script{options.move, options.orbit, options.pointer, options.press};
  ProgressLine progress = start_progress(stderr, frames, std::chrono::steady_clock::now());
  OfflineAudio audio = start_offline_audio(*host->audio, config.audio.enabled, options.fps);
  if (recorder) audio.sink = recorder_sink(*recorder);
  HostRun run{gpu, *host, provider, script, progress, start, frames, &audio, recorder.get(), &target};
  FramePlan plan{frames, bench != nullptr, options.warmup, options.fps};
  run_frame_loop(plan, run);
  wait_for_gpu(gpu);
  const Instant end = Clock::now();
  end_progress(progress);
  if (host->timer) timer_flush(host->timer.get(), gpu, host->stats ? &*host->stats : nullptr);

  // Frames that raised GPU errors did not render what they asked for.
  if (const uint64_t errors = gpu.error_count(); errors != 0) {
    if (recorder) abandon_recorder(*recorder, gpu);
    std::fprintf(stderr, "[kestro] %s: %s\n",
                 video_path ? "the recording didn't save"
                 : capture  ? "the capture didn't save"
                            : "the bench didn't complete",
                 gpu_errors_text(errors).c_str());
    return 1;
  }

  if (!capture) {
    BenchRunFacts facts{bench->frames,       options.warmup,     view.logical_width,
                        view.logical_height, view.pixel_density, milliseconds_between(start, end),
                        gpu.has_timestamps};
    return report_bench(*host->stats, facts, options.json) ? 0 : 1;
  }

  if (recorder) {
    // Whether the recording was cut short is decided here, once: a signal
    // that comes while the file is finished and renamed changes nothing, and
    // the line says what is on disk.
    const int signal = recorder->frames < frames ? interrupt_signal() : 0;
    const char* signal_name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    if (signal != 0 && recorder->frames == 0) {
      abandon_recorder(*recorder, gpu);
      std::fprintf(stderr, "[kestro] the recording didn't save: interrupted by %s before its first frame\n",
                   signal_name);
      return 1;
    }
    // The sound runs to the end of the last frame recorded.
    if (!recorder_failed(*recorder)) {
      offline_audio_frame(audio, *host->audio, std::max<uint64_t>(recorder->frames, 1));
    }
    // An interrupted recording keeps the frames done, beside the target.
    const std::string saved_at = signal != 0 ? partial_recording_path(*video_path) : *video_path;
    Status finished = finish_recorder(*recorder, gpu, target);
    if (finished) finished = signal != 0 ? commit_recorder(*recorder, saved_at) : commit_recorder(*recorder);
    if (!finished) {
      abandon_recorder(*recorder, gpu);
      if (signal != 0) {
        std::fprintf(stderr,
                     "[kestro] the recording didn't save: interrupted by %s, and the frames done couldn't be kept: "
                     "%s\n",
                     signal_name, escaped(finished.error()).c_str());
      } else {
        std::fprintf(stderr, "[kestro] the recording didn't save: %s\n", escaped(finished.error()).c_str());
      }
      return 1;
    }
    release_interrupts();
    if (signal != 0) {
      const uint64_t done = recorder->frames;
      std::fprintf(stderr, "[kestro] the recording was interrupted by %s: its first %llu %s saved in %s\n", signal_name,
                   static_cast<unsigned long long>(done), done == 1 ? "frame is" : "frames are",
                   escaped(saved_at).c_str());
      return 1;
    }
    std::fprintf(results, "[record] %s\n", escaped(*video_path).c_str());
    flush_output(results);
    recorder.reset();
  }
  if (!picture_path) return 0;

  auto picture = read_back(gpu, target);
  if (picture && gpu.error_count() != 0) picture = Failure{gpu_errors_text(gpu.error_count())};
  if (!picture) {
    std::fprintf(stderr, "[kestro] the capture didn't save: %s\n", picture.error().c_str());
    return 1;
  }
  if (auto written = write_picture(*picture_path, target.width, target.height, picture.value()); !written) {
    std::fprintf(stderr, "[kestro] the capture didn't save: %s\n", escaped(written.error()).c_str());
    return 1;
  }
  std::fprintf(results, "[capture] %s\n", escaped(*picture_path).c_str());
  flush_output(results);
  if (!reference_failure.empty()) {
    std::fputs(reference_failure.c_str(), stderr);
    return 1;
  }
  if (reference) {
    return compare_reference(*reference, compared_capture_name(*picture_path), target.width, target.height,
                             picture.value(), options.tolerance, results, stderr);
  }
  return 0;
}

}  // namespace

void run_headless(const AppConfig& config, const RunOptions& options) {
  int status = headless_run(config, options);
  // Results that never reached standard output make a run that went well a
  // failed one (a failed run has said why already).
  if (auto finished = finish_standard_output(); !finished && status == 0) {
    std::fprintf(stderr, "[kestro] %s\n", finished.error().c_str());
    status = 1;
  }
  std::exit(status);
}

}  // namespace kestro
