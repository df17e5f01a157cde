/*
 * Draws one terminal line that is rewritten in place. start_progress decides once whether to draw
 * at all, by leaving `out` null; update_progress then limits the draws by the times its caller
 * passes in, and end_progress wipes the line. The clock is never read here.
 */
#include "runtime/src/headless/progress.h"

#include <unistd.h>

#include <cmath>

namespace kestro {
namespace {

constexpr double kShowAfterSeconds = 1.0;
constexpr double kRedrawSeconds = 0.1;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

ProgressLine start_progress(std::FILE* out, uint64_t total, std::chrono::steady_clock::time_point now, bool force) {
  ProgressLine line;
  line.out = (out && (force || isatty(fileno(out)))) ? out : nullptr;
  line.total = total;
  line.start = now;
  line.last_draw = now;
  return line;
}

int format_progress(char* buffer, size_t size, uint64_t done, uint64_t total, double elapsed_s) {
  double rate = elapsed_s > 0.0 ? static_cast<double>(done) / elapsed_s : 0.0;
  // Without a rate there is no estimate, and dividing by it below would fail.
  if (rate <= 0.0) {
    return std::snprintf(buffer, size, "[kestro] frame %llu of %llu", static_cast<unsigned long long>(done),
                         static_cast<unsigned long long>(total));
  }
  // The comparison keeps the unsigned subtraction from wrapping when done exceeds total. For 240
  // of 660 after 6 s the rate is 40, and 420 / 40 = 10.5 is rounded up to 11.
  double left = static_cast<double>(total > done ? total - done : 0) / rate;
  return std::snprintf(buffer, size, "[kestro] frame %llu of %llu, %.1f frames a second, %.0f s left",
                       static_cast<unsigned long long>(done), static_cast<unsigned long long>(total), rate,
                       std::ceil(left));
}

void update_progress(ProgressLine& line, uint64_t done, std::chrono::steady_clock::time_point now) {
  if (!line.out) return;
  if (seconds(now - line.start) < kShowAfterSeconds) return;
  if (line.shown && seconds(now - line.last_draw) < kRedrawSeconds) return;
  char text[160];
  format_progress(text, sizeof text, done, line.total, seconds(now - line.start));
  // Carriage return, the text, then erase whatever the previous text left.
  std::fprintf(line.out, "\r%s\033[K", text);
  // The text has no line break, so a buffered stream could hold it back.
  std::fflush(line.out);
  line.shown = true;
  line.last_draw = now;
}

void end_progress(ProgressLine& line) {
  if (!line.out || !line.shown) return;
  std::fputs("\r\033[K", line.out);
  std::fflush(line.out);
  // A second call then writes nothing.
  line.shown = false;
}

}  // namespace kestro
