// What the program prints for --help (-h), which kestro::run answers from the
// sculpture's declaration before anything else starts, and the manual page's
// options.
#pragma once

#include <string>

#include <kestro/options.h>

namespace vitrel {

// The program's part of the command line: its name, what it does and its own
// options (option_table() in vitrel.h), beside the runtime's.
kestro::AppCommandLine command_line();
// The usage text: every option with its default, grouped by run.
std::string usage_text();
// The manual page's OPTIONS section and its entries for the environment.
std::string manual_options();
std::string manual_environment();

}  // namespace vitrel
