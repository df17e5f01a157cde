// The program's entry point: the sculpture app's declaration and the run.
#include "desktop/src/vitrel/config.h"
#include "runtime/src/headless/headless.h"
#include "runtime/src/runner/window_runner.h"

int main(int argc, char** argv) {
  kestro::set_process_args(argc, argv);
  const kestro::RunOptions options = kestro::parse_run_options(kestro::process_args());
  const kestro::AppConfig config = vitrel::vitrel_config(options);
  if (!kestro::is_window(options)) kestro::run_headless(config, options);
  return kestro::run_window(config, options);
}
