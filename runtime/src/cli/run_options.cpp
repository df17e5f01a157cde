/*
 * Turns an argument list into a RunOptions and derives from it what a run needs. parse_run_options
 * fills the table's options first, then picks the run mode, which needs the settled fps, and last
 * lets the environment switch stats on. The functions after it only read the finished options, so
 * their order doesn't matter.
 */
#include "runtime/src/cli/run_options.h"

#include "runtime/src/cli/option_table.h"
#include "runtime/src/format/format.h"

#include <cmath>
#include <cstdlib>

namespace kestro {
namespace {

bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t extra;
    uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      code = c & 0x07;
    } else
      return false;
    // A lone 0xC2 at the end has extra = 1 and nothing after it, so this stops before the loop
    // reads past the string.
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values past U+10FFFF: 0xC0 0x80 decodes to 0, below
    // the 0x80 that a two-byte form must reach.
    if (code < kMin[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// The run mode's options, read together: --capture with --at (whose range
// depends on the clock's rate), else --bench with its count or --frames.
RunMode read_run_mode(Args args, double fps) {
  auto path = find_text(args, "--capture");
  auto record = find_text(args, "--record");
  if (path || record || find_text(args, "--join")) {
    double at = 2.0;
    bool at_given = false;
    // A time that doesn't fit is dropped rather than clamped, so at stays 2.0 and at_given stays
    // false.
    if (auto v = find_real(args, "--at"); v && std::isfinite(*v) && capture_fits(*v, fps)) {
      at = *v;
      at_given = true;
    }
    return CaptureRun{path, at, record, at_given};
  }
  if (find_option(args, "--bench")) {
    uint32_t frames = 600;
    if (auto n = find_count(args, "--bench"))
      frames = *n;
    else if (auto f = find_count(args, "--frames"))
      frames = *f;
    return BenchRun{frames};
  }
  return WindowRun{};
}

}  // namespace

// max(1, round(at x fps)) as the capture counts its frames, computed in f64.
bool capture_fits(double at, double fps) {
  const double rounded = std::round(at * fps);
  return !(rounded > static_cast<double>(kMostCaptureFrames));
}

bool stats_from_env(const std::optional<std::string>& value) {
  if (!value || !valid_utf8(*value)) return false;
  // Only an empty value and exactly "0" mean off here, so "false" and "00" switch stats on.
  return !value->empty() && *value != "0";
}

RunOptions parse_run_options(Args args, std::optional<std::string> stats_env) {
  RunOptions o;
  read_options(run_option_table(), args, o);
  o.mode = read_run_mode(args, o.fps);
  o.stats = o.stats || stats_from_env(stats_env);
  return o;
}

RunOptions parse_run_options(Args args) {
  std::optional<std::string> env;
  if (const char* value = std::getenv("KESTRO_STATS")) env = value;
  return parse_run_options(args, std::move(env));
}

PresentPreference present_preference(const RunOptions& options) {
  if (!options.present) return PresentPreference::Fifo;
  const std::string lower = ascii_lowered(*options.present);
  if (lower == "immediate") return PresentPreference::Immediate;
  if (lower == "mailbox") return PresentPreference::Mailbox;
  return PresentPreference::Fifo;
}

uint32_t frames_in_flight(const RunOptions& options) {
  if (!options.latency) return 2;
  // Zero is raised to 1, and a larger value passes through with no upper limit here.
  return *options.latency == 0 ? 1 : *options.latency;
}

RunKind run_kind(const RunOptions& options) {
  if (std::holds_alternative<CaptureRun>(options.mode)) return RunKind::Capture;
  if (std::holds_alternative<BenchRun>(options.mode)) return RunKind::Bench;
  // Window is what remains after the other two, so a new alternative in RunMode would be reported
  // as Window until it gets its own test.
  return RunKind::Window;
}

RunSettings run_settings(const RunOptions& options) {
  return {run_kind(options), frames_in_flight(options), present_preference(options)};
}

// The pointer leads into options.mode: it is null for another kind of run and valid only while
// options lives and keeps its mode.
const CaptureRun* capture_run(const RunOptions& options) { return std::get_if<CaptureRun>(&options.mode); }
const BenchRun* bench_run(const RunOptions& options) { return std::get_if<BenchRun>(&options.mode); }

}  // namespace kestro
