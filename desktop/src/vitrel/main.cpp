// The program's entry point: the sculpture app's declaration and the run.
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
  c.app = vitrel::contract();
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  kestro::set_process_args(argc, argv);
  const kestro::RunOptions options = kestro::parse_run_options(kestro::process_args());
  const kestro::AppConfig config = vitrel_config(options);
  if (!kestro::is_window(options)) kestro::run_headless(config, options);
  return kestro::run_window(config, options);
}
