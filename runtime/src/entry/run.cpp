#include "runtime/src/entry/run.h"

#include <cstdio>

#include "runtime/src/base/file_write.h"
#include "runtime/src/headless/headless.h"
#include "runtime/src/runner/window_runner.h"

namespace kestro {

int run(AppConfig config, const RunOptions& options) {
  config.frames_in_flight = frames_in_flight(options);
  config.present = present_preference(options);
  config.window_mode = is_window(options);
  if (!is_window(options)) run_headless(config, options);
  return run_window(config, options);
}

int print_and_finish(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  if (Status finished = finish_standard_output(); !finished) {
    std::fprintf(stderr, "[kestro] %s\n", finished.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace kestro
