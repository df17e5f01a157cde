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

#include "runtime/src/audio/capture/capture.h"
#include "runtime/src/base/file_write.h"
#include "runtime/src/base/messages.h"
#include "runtime/src/cli/run_options.h"
#include "runtime/src/format/escape.h"
#include "runtime/src/format/format.h"
#include "runtime/src/headless/bench_report.h"
#include "runtime/src/headless/capture.h"
#include "runtime/src/headless/compare.h"
#include "runtime/src/headless/join.h"
#include "runtime/src/headless/offline_audio.h"
#include "runtime/src/headless/parts.h"
#include "runtime/src/headless/progress.h"
#include "runtime/src/headless/record.h"
#include "runtime/src/images/encode.h"
#include "runtime/src/input/script.h"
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
  if (options.script) inputs.push_back({*options.script, "--script " + escaped(*options.script), "the script"});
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
  if (run_kind(options) == RunKind::Bench && options.json && !standard_stream_fd(*options.json))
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
  uint64_t clock_frames = 0;    // the run's frames on the clock, which the scripted input spans
  uint64_t first_shown = 0;     // the first frame recorded; the frames before it are not
  MixSink sound;                // where the sound goes from the first frame recorded
  JoinedParts* join = nullptr;  // a join copies the parts' packets as the frames are stepped

  void boundary() {
    wait_for_gpu(gpu);
    if (host.stats) clear(*host.stats);
    start = Clock::now();
  }
  UpdateOutcome update(uint64_t i, double t, float dt) {
    // A recording stops at an interruption or a failure to encode.
    if (recorder && (interrupt_signal() != 0 || recorder_failed(*recorder))) return UpdateOutcome::Quit;
    // A join stops at an interruption or a failure to copy or encode.
    if (join && (interrupt_signal() != 0 || !join->failure.empty())) return UpdateOutcome::Quit;
    apply_scripted_input(host.input, script, i, clock_frames, t, host.view.logical_width, host.view.logical_height);
    if (audio) {
      offline_audio_frame(*audio, *host.audio, i);
      // The sound up to the first frame recorded is not kept: the recording's
      // sound starts at that frame's time.
      if (i == first_shown && sound.take) {
        audio->sink = sound;
        audio->unmixed = 0;
      }
    }
    const UpdateOutcome outcome = host_update(host, t, dt);
    // A skipped frame shows the picture before it again.
    if (recorder && outcome == UpdateOutcome::Skip && i + 1 != frames && i >= first_shown)
      record_frame(*recorder, gpu, *target, i - first_shown);
    return outcome;
  }
  // A frame before the ones rendered: the app steps on without a picture.
  void step(uint64_t i) {
    host_step_frame(host);
    if (join && i >= first_shown && join->failure.empty()) {
      if (auto copied = copy_joined_packets(*join, i - first_shown); !copied) join->failure = copied.error();
    }
  }
  bool render(uint64_t i) {
    const bool output = host_render(host, provider);
    if (recorder && i >= first_shown) record_frame(*recorder, gpu, *target, i - first_shown);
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

// What a headless run reads and holds, from the options to the last frame. The
// GPU objects are released in the reverse order of the fields: the recorder
// and the app's sound first, the context last.
struct HeadlessRun {
  const AppConfig& config;
  const RunSettings& settings;
  const RunOptions& options;
  const CaptureRun* capture = nullptr;
  const BenchRun* bench = nullptr;
  const std::string* picture_path = nullptr;
  const std::string* video_path = nullptr;
  const std::string* join_path = nullptr;  // --join: the recording its parts make
  std::optional<PartSpec> part;            // --part: the range recorded, into part_path
  std::string part_path;
  std::FILE* results = stdout;  // the result lines' stream
  Script script;                // --script's events, read before anything is written
  RunInputDigests inputs;       // what the script's and the track's files hold, for a part or a join

  std::unique_ptr<GpuContext> gpu;
  ViewSize view;
  // The reference, opened before anything renders, or the line that says why
  // it didn't open (reported after the capture is saved).
  std::optional<Reference> reference;
  std::string reference_failure;
  CaptureTarget target;
  OutputProvider provider;
  std::unique_ptr<AppHost> host;
  Instant start;  // the bench's clock, restarted at the warm-up boundary
  Instant end;
  uint64_t frames = 0;          // the frames the loop runs: to the last one recorded or captured
  uint64_t clock_frames = 0;    // the whole run's frames
  uint64_t first_shown = 0;     // the first frame recorded
  uint64_t first_rendered = 0;  // the frames before it are stepped without pictures
  std::optional<JoinedParts> joined;
  std::unique_ptr<Recorder> recorder;
  std::optional<OfflineAudio> audio;
  Message stopped_by = Message::RunStopped;  // the message of the failure that stopped the run
};

// A step's failure: the message's text, the message noted for the line that
// reports it.
Failure stop(HeadlessRun& run, Message id, std::initializer_list<std::string_view> values) {
  run.stopped_by = id;
  return Failure{message_text(id, values)};
}

HeadlessRun plan_headless_run(const AppConfig& config, const RunSettings& settings, const RunOptions& options) {
  HeadlessRun run{config, settings, options};
  run.capture = capture_run(options);
  run.bench = bench_run(options);
  run.picture_path = run.capture && run.capture->path ? &*run.capture->path : nullptr;
  run.video_path = run.capture && run.capture->record ? &*run.capture->record : nullptr;
  run.join_path = run.capture && options.join ? &*options.join : nullptr;
  // A capture written to standard output leaves the result lines to standard error.
  run.results = run.picture_path && writes_to_standard_output(*run.picture_path) ? stderr : stdout;
  return run;
}

// Matroska, a part's container, times frames to the millisecond.
constexpr double kPartMostFps = 1000.0;

// A part or a joined recording must not replace the track it sounds with or
// the script it plays.
Status check_not_the_track(HeadlessRun& run, const std::string& output, const char* role) {
  const std::optional<std::string>& track = run.config.audio.track_path;
  if (track && same_file(output, *track))
    return stop(run, Message::OutputsClash,
                {escaped(output) + " and the track " + escaped(*track) + " are the same file: " + role +
                 " would replace the track"});
  const std::optional<std::string>& script = run.options.script;
  if (script && same_file(output, *script))
    return stop(run, Message::OutputsClash,
                {escaped(output) + " and the script " + escaped(*script) + " are the same file: " + role +
                 " would replace the script"});
  return ok_status();
}

// --part, --join and --from against the rest of the run.
Status check_split_run(HeadlessRun& run) {
  const RunOptions& options = run.options;
  if (options.part) {
    const std::string given = "--part " + escaped(*options.part);
    if (!run.video_path || run.picture_path || run.join_path)
      return stop(
          run, Message::RecordingCantBeMade,
          {given + " renders a part of a recording: give it with --record OUT alone, without --capture or --join"});
    auto parsed = parse_part(*options.part);
    if (!parsed) return stop(run, Message::RecordingCantBeMade, {escaped(parsed.error())});
    run.part = parsed.value();
    run.part_path = part_file_path(*run.video_path, *run.part);
    if (!(options.fps <= kPartMostFps)) {
      std::string text = "--fps ";
      append_plain(text, options.fps);
      return stop(run, Message::RecordingCantBeMade,
                  {text + " is more than a part's Matroska file can time: it counts milliseconds, so at most 1000 "
                          "frames a second"});
    }
    if (auto ready = check_output_path(run.part_path); !ready)
      return stop(run, Message::OutputUnwritable, {escaped("the part can't be saved: " + ready.error())});
    if (auto distinct = check_not_the_track(run, run.part_path, "the part"); !distinct) return distinct;
  }
  if (run.join_path) {
    if (run.video_path || run.picture_path)
      return stop(run, Message::RecordingCantBeMade,
                  {"--join joins the parts of a recording made before: it takes no --record or --capture"});
    if (auto ready = check_record_path(*run.join_path); !ready)
      return stop(run, Message::OutputUnwritable, {escaped("the recording can't be saved: " + ready.error())});
    if (auto distinct = check_not_the_track(run, *run.join_path, "the joined recording"); !distinct) return distinct;
    const VideoContainer container = *video_container_for(*run.join_path);
    if (auto encoders = check_video_encoders(container, run.config.audio.enabled); !encoders)
      return stop(run, Message::RecordingCantBeMade, {encoders.error()});
    if (auto timed = check_video_rate(container, options.fps); !timed)
      return stop(run, Message::RecordingCantBeMade, {timed.error()});
  }
  return ok_status();
}

// The checks made before anything renders or is written.
Status check_headless_run(HeadlessRun& run) {
  // A live input would make every run different.
  if (const LiveInput live = run.config.audio.live_input; live != LiveInput::None) {
    const char* run_name = run.join_path    ? "a join"
                           : run.video_path ? "a recording"
                           : run.capture    ? "a capture"
                                            : "a bench";
    return stop(run, Message::LiveInputRefused, {run_name, live_input_description(live)});
  }
  // The script reads whole, or the run stops before anything is made.
  if (run.options.script) {
    auto read = read_script(*run.options.script, run.config.script_verbs);
    if (!read) return stop(run, Message::RunStopped, {read.error()});
    run.script = std::move(read.value());
  }
  if (auto split = check_split_run(run); !split) return split;
  // No output replaces an input or another output.
  if (auto distinct = check_distinct_files(run.options, run.config.audio.track_path); !distinct)
    return stop(run, Message::OutputsClash, {distinct.error()});
  // The capture and the recording can be written before anything renders.
  if (auto ready = check_run_outputs(run.options); !ready)
    return stop(run, Message::OutputUnwritable, {escaped(ready.error())});
  if (run.video_path) {
    const VideoContainer container = *video_container_for(*run.video_path);
    if (auto encoders = check_video_encoders(container, run.config.audio.enabled); !encoders)
      return stop(run, Message::RecordingCantBeMade, {encoders.error()});
    if (auto timed = check_video_rate(container, run.options.fps); !timed)
      return stop(run, Message::RecordingCantBeMade, {timed.error()});
  }
  return ok_status();
}

// The GPU, the view, the reference, the offscreen target and the app.
Status set_up_headless_run(HeadlessRun& run) {
  const RunOptions& options = run.options;
  auto built = build_gpu_context(run.config.gpu, std::nullopt);
  if (!built) return stop(run, Message::NoGpu, {built.error()});
  run.gpu = std::move(built.value());
  GpuContext& gpu = *run.gpu;
  // The frame's size: --size, else the app's declared size.
  const std::array<float, 2> size =
      options.size.value_or(std::array{run.config.default_width, run.config.default_height});
  run.view = compute_view_size(size[0], size[1], options.scale, run.config.max_scale, run.config.text_unit_rule);
  const ViewSize& view = run.view;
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
    return stop(run, Message::FrameTooLarge, {given, fits.error()});
  }
  // The reference is opened and its header read before anything renders; it is
  // read later through this open file, so what is compared is what was named.
  // One that doesn't open is reported after the capture is saved.
  if (run.picture_path && options.compare) {
    auto opened = open_reference(*options.compare, kDefaultMaxPictureSide,
                                 whole_picture_memory_beside(view.pixel_width, view.pixel_height));
    if (opened) {
      run.reference = std::move(opened.value());
    } else {
      run.reference_failure = doesnt_open_line(*options.compare, opened.error());
    }
  }
  run.target = make_capture_target(gpu, view.pixel_width, view.pixel_height);
  run.provider = run.target.provider();
  auto built_host = build_host(run.config, run.settings, options, gpu, view);
  if (!built_host) return stop(run, Message::AppDidntStart, {built_host.error()});
  run.host = std::move(built_host.value());
  // The bench's clock starts here and again at the warm-up boundary.
  run.start = Clock::now();
  return ok_status();
}

// The run's line: what renders, at what size, how many frames, on which GPU.
std::string headless_run_line(const HeadlessRun& run) {
  const char* run_label = run.join_path ? "join" : run.video_path ? "record" : run.capture ? "capture" : "bench";
  const ViewSize& view = run.view;
  std::string line = run_label;
  line += ' ';
  append_echoed(line, view.logical_width);
  line += 'x';
  append_echoed(line, view.logical_height);
  line += " at ";
  append_echoed(line, view.pixel_density);
  line += "x (" + std::to_string(view.pixel_width) + "x" + std::to_string(view.pixel_height) + "), ";
  line += std::to_string(run.clock_frames) + " frames at ";
  append_plain(line, run.options.fps);
  line += " fps on " + run.gpu->adapter_name + " (" + backend_name(run.gpu->details.backend) + "), " +
          format_name(run.target.format);
  if (run.part)
    line += ", part " + std::to_string(run.part->k) + " of " + std::to_string(run.part->n) + ": frames " +
            std::to_string(run.first_shown) + " to " + std::to_string(run.frames - 1);
  else if (run.first_shown > 0)
    line += ", from frame " + std::to_string(run.first_shown);
  return line;
}

// The run's options as a part records them and a join checks them.
std::string run_options_text(const HeadlessRun& run) {
  return run_canonical_text(run.config, process_args(), run.clock_frames, even_side(run.target.width),
                            even_side(run.target.height), run.inputs);
}

// KESTRO_LOSSLESS_PARTS set and not empty or "0": parts keep their pictures
// exactly (FFV1), to be checked against captures.
bool lossless_parts() {
  const char* value = std::getenv("KESTRO_LOSSLESS_PARTS");
  return value && *value && std::string_view(value) != "0";
}

// The frames recorded or captured (from --from, and a part's range of them),
// and the frames rendered before them to settle the picture; a join steps
// every frame.
Status plan_shown_frames(HeadlessRun& run) {
  if (!run.capture) return ok_status();
  const RunOptions& options = run.options;
  const uint64_t all = run.clock_frames;
  uint64_t from = 0;
  if (options.from) {
    const double frame = std::round(*options.from * options.fps);
    from = frame >= static_cast<double>(all) ? all : static_cast<uint64_t>(frame);
    if (from >= all) {
      std::string text = "--from ";
      append_plain(text, *options.from);
      return stop(run, Message::RunStopped,
                  {text + " is at or after the run's last frame (frame " + std::to_string(all - 1) + " of " +
                   std::to_string(all) + ")"});
    }
  }
  FrameRange shown{from, all - from};
  if (run.part) {
    const FrameRange range = part_range(all - from, *run.part);
    if (range.count == 0)
      return stop(
          run, Message::RecordingCantBeMade,
          {"--part " + std::to_string(run.part->k) + "/" + std::to_string(run.part->n) + " of " +
           std::to_string(all - from) + " frames holds none: at most " + std::to_string(all - from) + " parts"});
    shown = {from + range.first, range.count};
  }
  run.first_shown = shown.first;
  run.frames = shown.first + shown.count;
  run.first_rendered = run.join_path ? run.frames : shown.first - std::min(shown.first, kPartWarmupFrames);
  return ok_status();
}

// The track, the number of frames and the recorder; then the run's line.
Status start_headless_run(HeadlessRun& run) {
  const AppConfig& config = run.config;
  const RunOptions& options = run.options;
  AppHost& host = *run.host;
  // The track heard decodes before the first frame, or the run stops; a
  // capture or recording without --at runs to its end.
  double at = run.capture ? run.capture->at : 0.0;
  if (config.audio.enabled && config.audio.track_path) {
    if (auto ready = audio_check_track(*host.audio); !ready)
      return stop(run, Message::TrackDidntDecode, {escaped(ready.error())});
    if (const std::optional<double> seconds = audio_track_seconds(*host.audio);
        run.capture && !run.capture->at_given && seconds) {
      // Whole frames that cover the track, within the most a capture plans.
      const double covering_frames = std::ceil(*seconds * options.fps - 1e-6);
      if (covering_frames <= static_cast<double>(kMostCaptureFrames)) at = covering_frames / options.fps;
    }
  }
  run.frames =
      run.capture ? capture_frame_count(at, options.fps) : static_cast<uint64_t>(run.bench->frames) + options.warmup;
  run.clock_frames = run.frames;
  if (auto planned = plan_shown_frames(run); !planned) return planned;
  // A part and its join compare what the script and the track hold, not only their names.
  if (run.part || run.join_path) {
    if (options.script) run.inputs.script = run.script.bytes_digest;
    if (config.audio.enabled && config.audio.track_path) {
      auto digest = file_bytes_digest(*config.audio.track_path);
      if (!digest) return stop(run, Message::TrackDidntDecode, {digest.error()});
      run.inputs.track = digest.value();
    }
  }
  // The video's temporary file exists from here: an interruption finishes it
  // as the partial recording, a failure removes it.
  const double sound_rate = config.audio.enabled ? static_cast<double>(host.audio->sample_rate) : 0.0;
  if (run.video_path) {
    catch_interrupts();
    VideoSpec spec{.fps = options.fps, .sound_rate = sound_rate, .quality = options.quality};
    if (run.part) {
      // A part holds pictures only, encoded as the recording's would be,
      // and says what it is.
      spec.sound_rate = 0.0;
      spec.part_of = *video_container_for(*run.video_path);
      const std::string text = run_options_text(run);
      spec.tags = part_tags({.fingerprint = run_fingerprint(text),
                             .options = text,
                             .part = *run.part,
                             .range = {run.first_shown, run.frames - run.first_shown},
                             .width = even_side(run.target.width),
                             .height = even_side(run.target.height),
                             .fps = options.fps,
                             .container = *spec.part_of});
      spec.lossless = lossless_parts();
    }
    auto started = start_recorder(*run.gpu, run.target, run.part ? run.part_path : *run.video_path, std::move(spec));
    if (!started) return stop(run, Message::RecordingCantBeMade, {escaped(started.error())});
    run.recorder = std::move(started.value());
  }
  if (run.join_path) {
    const std::string text = run_options_text(run);
    const JoinPlan plan{.out = *run.join_path,
                        .fingerprint = run_fingerprint(text),
                        .options = text,
                        .first_frame = run.first_shown,
                        .frames = run.frames - run.first_shown,
                        .width = even_side(run.target.width),
                        .height = even_side(run.target.height),
                        .fps = options.fps};
    auto found = find_joined_parts(plan);
    if (!found) return stop(run, Message::RunStopped, {"the parts can't be joined: " + found.error()});
    run.joined = std::move(found.value());
    // The joined recording's temporary file exists from here: an
    // interruption removes it.
    catch_interrupts();
    if (auto opened = open_joined_video(*run.joined, sound_rate); !opened)
      return stop(run, Message::RecordingCantBeMade, {escaped(opened.error())});
  }
  say_text(Message::HeadlessRunLine, headless_run_line(run));
  // A bench holds every measured frame's samples from the start, so a long run
  // records without growing its series.
  if (run.bench && host.stats)
    reserve_frames(*host.stats, static_cast<uint64_t>(run.bench->frames) + kLateWarmupFrames);
  return ok_status();
}

// Every frame, then the GPU drained and its timings collected. Frames that
// raised GPU errors did not render what they asked for.
Status render_headless_frames(HeadlessRun& run) {
  const RunOptions& options = run.options;
  GpuContext& gpu = *run.gpu;
  AppHost& host = *run.host;
  ScriptedInput script{options.move, options.orbit, options.pointer, options.press, run.script.events, 0};
  reserve_script_input(host.input, run.script);
  ProgressLine progress = start_progress(stderr, run.frames, std::chrono::steady_clock::now());
  run.audio = start_offline_audio(*host.audio, run.config.audio.enabled, options.fps);
  HostRun loop{gpu,        host,        run.provider,       script,     progress, run.start,
               run.frames, &*run.audio, run.recorder.get(), &run.target};
  loop.clock_frames = run.clock_frames;
  loop.first_shown = run.first_shown;
  // A part's video is silent; a join's sound goes into the joined recording.
  if (run.recorder && !run.part) loop.sound = recorder_sink(*run.recorder);
  if (run.joined) {
    loop.sound = joined_sound_sink(*run.joined);
    loop.join = &*run.joined;
  }
  FramePlan plan{run.frames, run.bench != nullptr, options.warmup, options.fps, run.first_rendered};
  run_frame_loop(plan, loop);
  wait_for_gpu(gpu);
  run.end = Clock::now();
  end_progress(progress);
  if (host.timer) timer_flush(host.timer.get(), gpu, host.stats ? &*host.stats : nullptr);

  if (const uint64_t errors = gpu.error_count(); errors != 0) {
    if (run.recorder) abandon_recorder(*run.recorder, gpu);
    const char* what = run.join_path    ? "the joined recording didn't save"
                       : run.video_path ? "the recording didn't save"
                       : run.capture    ? "the capture didn't save"
                                        : "the bench didn't complete";
    return stop(run, Message::RenderingFailed, {what, gpu_errors_text(errors)});
  }
  return ok_status();
}

// The bench's report on standard output (and its JSON file); a report that
// didn't save has said so.
int report_headless_bench(HeadlessRun& run) {
  const ViewSize& view = run.view;
  BenchRunFacts facts{run.bench->frames,      run.options.warmup, view.logical_width,
                      view.logical_height,    view.pixel_density, milliseconds_between(run.start, run.end),
                      run.gpu->has_timestamps};
  return report_bench(*run.host->stats, facts, run.options.json) ? 0 : 1;
}

// The recording finished and renamed into place, or the partial recording kept
// beside it when an interruption cut the run short.
Status finish_headless_recording(HeadlessRun& run) {
  GpuContext& gpu = *run.gpu;
  Recorder& recorder = *run.recorder;
  const std::string& video_path = *run.video_path;
  // Whether the recording was cut short is decided here, once: a signal
  // that comes while the file is finished and renamed changes nothing, and
  // the line says what is on disk.
  const int signal = recorder.frames < run.frames - run.first_shown ? interrupt_signal() : 0;
  const char* signal_name = signal == SIGINT ? "SIGINT" : "SIGTERM";
  if (signal != 0 && recorder.frames == 0) {
    abandon_recorder(recorder, gpu);
    return stop(run, Message::RecordingNoFrame, {signal_name});
  }
  // The sound runs to the end of the last frame recorded.
  if (!recorder_failed(recorder))
    offline_audio_frame(*run.audio, *run.host->audio, run.first_shown + std::max<uint64_t>(recorder.frames, 1));
  // An interrupted recording keeps the frames done, beside the target.
  const std::string& target_path = run.part ? run.part_path : video_path;
  const std::string saved_at = signal != 0 ? partial_recording_path(target_path) : target_path;
  Status finished = finish_recorder(recorder, gpu, run.target);
  if (finished) finished = signal != 0 ? commit_recorder(recorder, saved_at) : commit_recorder(recorder);
  if (!finished) {
    abandon_recorder(recorder, gpu);
    if (signal != 0) return stop(run, Message::RecordingFramesLost, {signal_name, escaped(finished.error())});
    return stop(run, Message::RecordingDidntSave, {escaped(finished.error())});
  }
  release_interrupts();
  if (signal != 0) {
    const uint64_t done = recorder.frames;
    const std::string frames_done = std::to_string(done) + (done == 1 ? " frame is" : " frames are");
    return stop(run, Message::RecordingInterrupted, {signal_name, frames_done, escaped(saved_at)});
  }
  std::fprintf(run.results, "[record] %s\n", escaped(target_path).c_str());
  flush_output(run.results);
  run.recorder.reset();
  return ok_status();
}

// The sound to the end of the last frame and the packets left, then the
// joined recording renamed into place.
Status finish_headless_join(HeadlessRun& run) {
  JoinedParts& joined = *run.joined;
  // Whether the join was cut short is decided here, once; the temporary file
  // goes with the joined parts.
  if (const int signal = interrupt_signal(); signal != 0) {
    return stop(run, Message::RunStopped,
                {std::string("the join was interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                 ": nothing was saved at " + escaped(*run.join_path)});
  }
  if (joined.failure.empty()) offline_audio_frame(*run.audio, *run.host->audio, run.frames);
  Status finished = joined.failure.empty() ? ok_status() : Status{Failure{joined.failure}};
  if (finished) finished = copy_joined_packets(joined, UINT64_MAX);
  if (finished && !joined.failure.empty()) finished = Failure{joined.failure};
  if (finished) finished = finish_video(*joined.video);
  if (finished) finished = commit_video(*joined.video);
  if (!finished) return stop(run, Message::RecordingDidntSave, {escaped(finished.error())});
  release_interrupts();
  std::fprintf(run.results, "[join] %s (%zu parts)\n", escaped(*run.join_path).c_str(), joined.paths.size());
  flush_output(run.results);
  return ok_status();
}

// The capture read back and saved, then compared with the reference; returns
// the comparison's exit status (which has printed its own lines).
Result<int> save_headless_capture(HeadlessRun& run) {
  GpuContext& gpu = *run.gpu;
  const std::string& picture_path = *run.picture_path;
  auto picture = read_back(gpu, run.target);
  if (picture && gpu.error_count() != 0) picture = Failure{gpu_errors_text(gpu.error_count())};
  if (!picture) return stop(run, Message::CaptureDidntSave, {picture.error()});
  if (auto written = write_picture(picture_path, run.target.width, run.target.height, picture.value()); !written)
    return stop(run, Message::CaptureDidntSave, {escaped(written.error())});
  std::fprintf(run.results, "[capture] %s\n", escaped(picture_path).c_str());
  flush_output(run.results);
  if (!run.reference_failure.empty()) {
    std::fputs(run.reference_failure.c_str(), stderr);
    return 1;
  }
  if (run.reference) {
    return compare_reference(*run.reference, compared_capture_name(picture_path), run.target.width, run.target.height,
                             picture.value(), run.options.tolerance, run.results, stderr);
  }
  return 0;
}

// The run's steps in order; returns the exit status, or the failure that
// stopped the run.
Result<int> run_headless_steps(HeadlessRun& run) {
  if (auto checked = check_headless_run(run); !checked) return Failure{checked.error()};
  if (auto set_up = set_up_headless_run(run); !set_up) return Failure{set_up.error()};
  if (auto started = start_headless_run(run); !started) return Failure{started.error()};
  if (auto rendered = render_headless_frames(run); !rendered) return Failure{rendered.error()};
  if (!run.capture) return report_headless_bench(run);
  if (run.joined) {
    if (auto joined = finish_headless_join(run); !joined) return Failure{joined.error()};
    return 0;
  }
  if (run.recorder) {
    if (auto recorded = finish_headless_recording(run); !recorded) return Failure{recorded.error()};
  }
  if (!run.picture_path) return 0;
  return save_headless_capture(run);
}

}  // namespace

int run_headless(const AppConfig& config, const RunSettings& settings, const RunOptions& options) {
  int status = 0;
  {
    HeadlessRun run = plan_headless_run(config, settings, options);
    Result<int> ran = run_headless_steps(run);
    // The one line of a run that stopped.
    if (!ran) say_text(run.stopped_by, ran.error());
    status = ran ? ran.value() : 1;
  }  // every GPU object is released here
  // Results that never reached standard output make a run that went well a
  // failed one (a failed run has said why already).
  if (auto finished = finish_standard_output(); !finished && status == 0) {
    say_text(Message::OutputUnfinished, finished.error());
    status = 1;
  }
  return status;
}

}  // namespace kestro
