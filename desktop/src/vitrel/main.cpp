// The program's entry point: the sculpture app's declaration and the run.
#include <string>

#include <kestro/run.h>

#include "config.h"
#include "usage.h"
#include "vitrel.h"

int main(int argc, char** argv) {
  // No file opened later may take the number of a closed standard stream.
  kestro::guard_standard_streams();
  kestro::set_process_args(argc, argv);
  // --help and --version only print, whatever else the list holds.
  if (auto request = vitrel::info_request(kestro::process_args())) {
    const std::string text =
        *request == vitrel::InfoRequest::Help ? vitrel::usage_text() : vitrel::version_text(VITREL_VERSION);
    return kestro::print_and_finish(text);
  }
  const kestro::RunOptions options = kestro::parse_run_options(kestro::process_args());
  const vitrel::VitrelOptions own = vitrel::read_vitrel_options(kestro::process_args());
  return kestro::run(vitrel::vitrel_config(options, own.listen), options);
}
