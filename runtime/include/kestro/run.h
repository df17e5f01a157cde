// An app's entry into the runtime: the runtime's settings read from the
// argument list and KESTRO_STATS, and the run they ask for, in a window or
// headless.
//
// Parsing never fails and has no side effects: malformed values fall back to
// their defaults (the run names each argument it leaves out on standard error).
// A number that parses but is out of range is a bad value too and falls back
// the same way: every number that is not finite (inf, nan), a size side or
// scale at or below 0, an --fps outside [kLeastFps, kMostFps], and an --at
// that would plan more than kMostCaptureFrames frames at the run's fps. A
// --size with one bad side falls back whole; a --move or --pointer with one
// bad coordinate counts as absent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <kestro/options.h>
#include <kestro/result.h>

namespace kestro {

// The headless clock's range: from one frame in 1000 s (the step stays finite
// as an f32) to a million frames a second.
inline constexpr double kLeastFps = 0.001;
inline constexpr double kMostFps = 1e6;
// The most frames a capture renders: over 46 hours of animation at 60 fps.
// An --at beyond it at the run's fps falls back to 2 s, whose run at the
// largest fps stays within it.
inline constexpr uint64_t kMostCaptureFrames = 10'000'000;

struct WindowRun {};
// --capture, --record or both: the frames up to --at, the last one saved as a
// picture and every one as a video.
struct CaptureRun {
  std::optional<std::string> path;  // the picture
  double at = 2.0;
  std::optional<std::string> record;  // the video
  bool at_given = false;              // --at was given (a valid value): a track heard doesn't set the length
};
struct BenchRun {
  uint32_t frames = 600;
};
using RunMode = std::variant<WindowRun, CaptureRun, BenchRun>;

enum class PresentPreference { Fifo, Immediate, Mailbox };

struct RunOptions {
  RunMode mode = WindowRun{};
  std::optional<std::string> compare;
  std::optional<std::string> json;
  std::optional<std::string> present;
  std::optional<uint32_t> latency;
  double fps = 60.0;
  double tolerance = 2.0;
  std::optional<std::array<float, 4>> move;
  std::optional<std::array<float, 2>> pointer;
  // --size WxH in logical pixels; absent, a headless run takes the app's
  // declared size (AppConfig::default_width and default_height).
  std::optional<std::array<float, 2>> size;
  float scale = 2.0f;
  // --render-scale S in (0, 1]: the app's offscreen passes at S of the render
  // size. Absent ("auto", or a value out of range): adaptive in a window run,
  // the full size in a headless one.
  std::optional<float> render_share;
  uint32_t warmup = 60;
  bool fullscreen = false;
  bool orbit = false;
  bool press = false;  // the scripted pointer's primary button held from the first frame
  bool reduced_motion = false;
  bool clean = false;  // the app runs without its chrome
  bool stats = false;
  // A recording split into frame ranges: --part K/N as given (the headless run
  // checks it and refuses a bad one), and --join OUT, which joins the parts
  // beside OUT (a capture run of neither picture nor recording).
  std::optional<std::string> part;
  std::optional<std::string> join;
  // --from SECONDS: the recording or capture starts at this time; the frames
  // before it are stepped without pictures.
  std::optional<double> from;
};

// `stats_env` is KESTRO_STATS as read from the environment: absent when unset
// or not valid text.
RunOptions parse_run_options(Args args, std::optional<std::string> stats_env);
// Reads KESTRO_STATS itself.
RunOptions parse_run_options(Args args);

// Whether a capture up to `at` seconds at `fps` plans at most kMostCaptureFrames
// frames.
bool capture_fits(double at, double fps);

// Statistics are on when the variable is set, valid UTF-8, not empty and not "0".
bool stats_from_env(const std::optional<std::string>& value);

PresentPreference present_preference(const RunOptions& options);
uint32_t frames_in_flight(const RunOptions& options);

// The kind of run the options make, decided here once for every place that
// asks: a window, a capture (a picture, a video or both) or a bench.
enum class RunKind : uint8_t { Window, Capture, Bench };
RunKind run_kind(const RunOptions& options);

// What the runtime derives from the options once, for the whole run: the
// run's kind and, for a window, how many frames may be in flight (--latency)
// and the present mode it prefers (--present). run() hands it to the window
// runner or the headless run, the host keeps it, and the app's construction
// sees it.
struct RunSettings {
  RunKind kind = RunKind::Window;
  uint32_t frames_in_flight = 2;
  PresentPreference present = PresentPreference::Fifo;
};
RunSettings run_settings(const RunOptions& options);

// The run's payload, when it is a capture or a bench.
const CaptureRun* capture_run(const RunOptions& options);
const BenchRun* bench_run(const RunOptions& options);

struct AppConfig;

// Answers --help (-h) or --version (-V), when the process's list holds one
// (the first of them decides, whatever else the list holds), by printing the
// usage text or the version (print_and_finish). Otherwise runs the app
// `config` declares as `options` say, after one "[kestro] " line
// on standard error for each argument of the process's list that the run
// leaves out (the app's own options are config.options). The
// run's settings (its kind, frames in flight and present preference) are
// derived from the options once (run_settings) and handed to the run beside
// the config, which the run leaves as the app declared it. Returns the process's exit status: a window run's once the
// window is closed, a capture or bench run's once it is done. The run never
// ends the process itself.
int run(const AppConfig& config, const RunOptions& options);

// The app's part of the command line as `config` declares it (its program
// name, about text, options heading and rows): what --help lists beside the
// runtime's rows, and the manual page's options. It refers to `config`'s
// texts, so it lives no longer than `config`.
AppCommandLine app_command_line(const AppConfig& config);
// What --version prints: "program version\n" ("program\n" without a version).
std::string version_text(const AppConfig& config);

// Prints `text` (an app's --help or --version) on standard output and finishes
// the stream. Returns the process's exit status: 0, or 1 after a "[kestro] "
// line on standard error when standard output didn't take the text (a closed
// pipe included: SIGPIPE is ignored for the write).
int print_and_finish(const std::string& text);

// Opens /dev/null on any of the descriptors 0, 1 and 2 that the process was
// started without, so that no file opened later takes a standard stream's
// number, and remembers that standard output was closed. Run first thing in
// main.
void guard_standard_streams();

// Writes `text` as the whole content of `path`: into a temporary file beside
// it, renamed over it once complete, so that a reader never sees half a file.
// The failure's text begins with the path (or "standard output") and says why.
Status write_file_atomically(const std::string& path, std::string_view text);

}  // namespace kestro
