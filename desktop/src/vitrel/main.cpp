// The program's entry point: the sculpture app's declaration and the run.
#include <cstdio>

#include "desktop/src/vitrel/config.h"
#include "desktop/src/vitrel/usage.h"
#include "runtime/src/headless/headless.h"
#include "runtime/src/runner/window_runner.h"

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
  const kestro::AppConfig config =
      vitrel::vitrel_config(options, kestro::find_text(kestro::process_args(), "--listen"));
  if (!kestro::is_window(options)) kestro::run_headless(config, options);
  return kestro::run_window(config, options);
}
