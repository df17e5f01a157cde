#include "runtime/src/cli/run_options.h"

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
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (code < kMin[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::optional<std::array<float, 4>> parse_move(Args args) {
  auto text = find_text(args, "--move");
  if (!text) return std::nullopt;
  std::array<float, 4> values{};
  size_t count = 0;
  std::string_view rest = *text;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    auto value = parse_real_f32(trim(piece));
    if (!value || !std::isfinite(*value) || count == 4) return std::nullopt;
    values[count++] = *value;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (count != 4) return std::nullopt;
  return values;
}

// The value when `ok` holds for it, else nothing (the option's default then).
template <typename T, typename Ok>
std::optional<T> in_range(std::optional<T> value, Ok ok) {
  if (value && ok(*value)) return value;
  return std::nullopt;
}

bool positive(double v) { return std::isfinite(v) && v > 0.0; }

// max(1, round(at x fps)) as the capture counts its frames, computed in f64.
bool capture_ends(double at, double fps) {
  const double rounded = std::round(at * fps);
  return !(rounded > static_cast<double>(kMostCaptureFrames));
}

}  // namespace

bool stats_from_env(const std::optional<std::string>& value) {
  if (!value || !valid_utf8(*value)) return false;
  return !value->empty() && *value != "0";
}

RunOptions parse_run_options(Args args, std::optional<std::string> stats_env) {
  RunOptions o;
  o.fps = in_range(find_real(args, "--fps"), [](double v) { return v >= kLeastFps && v <= kMostFps; }).value_or(60.0);
  auto path = find_text(args, "--capture");
  auto record = find_text(args, "--record");
  if (path || record) {
    const double at = in_range(find_real(args, "--at"), [&](double v) {
                        return std::isfinite(v) && capture_ends(v, o.fps);
                      }).value_or(2.0);
    o.mode = CaptureRun{path, at, record};
  } else if (find_flag(args, "--bench")) {
    uint32_t frames = 600;
    if (auto n = find_count(args, "--bench"))
      frames = *n;
    else if (auto f = find_count(args, "--frames"))
      frames = *f;
    o.mode = BenchRun{frames};
  }
  o.compare = find_text(args, "--compare");
  o.json = find_text(args, "--json");
  o.present = find_text(args, "--present");
  o.latency = find_count(args, "--latency");
  o.tolerance = in_range(find_real(args, "--tolerance"), [](double v) { return std::isfinite(v); }).value_or(2.0);
  o.move = parse_move(args);
  if (auto p = find_pair(args, "--pointer", ','); p && std::isfinite(p->first) && std::isfinite(p->second))
    o.pointer = std::array{p->first, p->second};
  if (auto size = find_pair(args, "--size", 'x'); size && positive(size->first) && positive(size->second)) {
    o.width = size->first;
    o.height = size->second;
  }
  o.scale = in_range(find_real_f32(args, "--scale"), [](float v) { return positive(v); }).value_or(2.0f);
  if (auto s = find_real_f32(args, "--render-scale"); s && *s > 0.0f && *s <= 1.0f) o.render_share = *s;
  o.warmup = find_count(args, "--warmup").value_or(60);
  o.fullscreen = find_flag(args, "--fullscreen");
  o.orbit = find_flag(args, "--orbit");
  o.reduced_motion = find_flag(args, "--reduced-motion");
  o.clean = find_flag(args, "--clean");
  o.stats = find_flag(args, "--stats") || stats_from_env(stats_env);
  return o;
}

RunOptions parse_run_options(Args args) {
  std::optional<std::string> env;
  if (const char* value = std::getenv("KESTRO_STATS")) env = value;
  return parse_run_options(args, std::move(env));
}

PresentPreference present_preference(const RunOptions& options) {
  if (!options.present) return PresentPreference::Fifo;
  std::string lower = *options.present;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "immediate") return PresentPreference::Immediate;
  if (lower == "mailbox") return PresentPreference::Mailbox;
  return PresentPreference::Fifo;
}

uint32_t frames_in_flight(const RunOptions& options) {
  if (!options.latency) return 2;
  return *options.latency == 0 ? 1 : *options.latency;
}

bool is_window(const RunOptions& options) { return std::holds_alternative<WindowRun>(options.mode); }
const CaptureRun* capture_run(const RunOptions& options) { return std::get_if<CaptureRun>(&options.mode); }
const BenchRun* bench_run(const RunOptions& options) { return std::get_if<BenchRun>(&options.mode); }

}  // namespace kestro
