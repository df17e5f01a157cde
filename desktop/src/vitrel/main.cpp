// The program's entry point: the sculpture app's declaration and the run.
#include <cstdio>

#include "desktop/src/vitrel/badge.h"
#include "desktop/src/vitrel/usage.h"
#include "desktop/src/vitrel/vitrel.h"
#include "runtime/src/headless/headless.h"
#include "runtime/src/runner/window_runner.h"

namespace {

kestro::AppConfig vitrel_config(const kestro::RunOptions& options) {
  kestro::AppConfig c;
  c.title = "Vitrel";
  c.default_width = 1440.0f;
  c.default_height = 900.0f;
  c.max_scale = 2.0f;
  // The sculpture is silent: the engine's output never starts and its analysis
  // runs on silence.
  c.audio = {2048, -100.0f, -30.0f, 0.8f, false, true};
  c.gpu.untagged_output = true;
  c.gpu.trusted_shaders = true;
  c.frames_in_flight = kestro::frames_in_flight(options);
  c.present = kestro::present_preference(options);
  c.window_mode = kestro::is_window(options);
  c.clear_color = {220.0 / 255.0, 221.0 / 255.0, 224.0 / 255.0, 1.0};
  c.icon_svg = vitrel::badge_svg();
  c.app = vitrel::contract();
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  kestro::set_process_args(argc, argv);
  // --help and --version only print, whatever else the list holds.
  if (auto request = vitrel::info_request(kestro::process_args())) {
    const std::string text =
        *request == vitrel::InfoRequest::Help ? vitrel::usage_text() : vitrel::version_text(VITREL_VERSION);
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  const kestro::RunOptions options = kestro::parse_run_options(kestro::process_args());
  const kestro::AppConfig config = vitrel_config(options);
  if (!kestro::is_window(options)) kestro::run_headless(config, options);
  return kestro::run_window(config, options);
}
