// Fuzz target: the argument list as arbitrary bytes, split at zero bytes, read
// by the runtime's parser and the sculpture app's, and checked for the
// arguments the run leaves out. Parsing never fails, has no side effects and
// gives the same record every time; every warning is one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/src/vitrel/vitrel.h"
#include "runtime/src/cli/option_check.h"
#include "runtime/src/cli/run_options.h"

namespace {

// Bitwise, so that NaN equals itself.
template <typename T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool same_options(const kestro::RunOptions& a, const kestro::RunOptions& b) {
  const kestro::CaptureRun* ca = kestro::capture_run(a);
  const kestro::CaptureRun* cb = kestro::capture_run(b);
  const kestro::BenchRun* ba = kestro::bench_run(a);
  const kestro::BenchRun* bb = kestro::bench_run(b);
  if (a.mode.index() != b.mode.index()) return false;
  if (ca && (ca->path != cb->path || ca->record != cb->record || !same_bits(ca->at, cb->at))) return false;
  if (ba && ba->frames != bb->frames) return false;
  return a.compare == b.compare && a.json == b.json && a.present == b.present && a.latency == b.latency &&
         same_bits(a.fps, b.fps) && same_bits(a.tolerance, b.tolerance) && a.move.has_value() == b.move.has_value() &&
         (!a.move || same_bits(*a.move, *b.move)) && a.pointer.has_value() == b.pointer.has_value() &&
         (!a.pointer || same_bits(*a.pointer, *b.pointer)) && a.size.has_value() == b.size.has_value() &&
         (!a.size || same_bits(*a.size, *b.size)) && same_bits(a.scale, b.scale) && a.warmup == b.warmup &&
         a.fullscreen == b.fullscreen && a.orbit == b.orbit && a.reduced_motion == b.reduced_motion &&
         a.stats == b.stats;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  const std::vector<std::string> before = args;
  // The last argument doubles as KESTRO_STATS.
  const kestro::RunOptions first = kestro::parse_run_options(args, args.back());
  const kestro::RunOptions second = kestro::parse_run_options(args, args.back());
  if (!same_options(first, second) || args != before) std::abort();
  (void)kestro::present_preference(first);
  if (kestro::frames_in_flight(first) == 0) std::abort();
  const vitrel::VitrelOptions app = vitrel::read_vitrel_options(args);
  if (app.form > 3 || !(app.listen_strength >= 0.0 && app.listen_strength <= 2.0)) std::abort();
  const std::vector<kestro::OptionText> rows = kestro::option_texts(vitrel::option_table());
  for (const std::string& line : kestro::option_warnings(args, rows, {1440.0f, 900.0f}))
    if (line.empty() || line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) std::abort();
  return 0;
}
