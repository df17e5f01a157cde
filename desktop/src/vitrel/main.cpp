// The program's entry point: the sculpture app's declaration and the run.
#include <string>

#include <kestro/run.h>

#include "config.h"
#include "vitrel.h"

int main(int argc, char** argv) {
  // No file opened later may take the number of a closed standard stream.
  kestro::guard_standard_streams();
  kestro::set_process_args(argc, argv);
  const kestro::RunOptions options = kestro::parse_run_options(kestro::process_args());
  const vitrel::VitrelOptions own = vitrel::read_vitrel_options(kestro::process_args());
  // The run answers --help and --version from the declaration first.
  return kestro::run(vitrel::vitrel_config(options, own.listen), options);
}
