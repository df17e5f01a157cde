// What the program prints for --help (-h) and --version (-V), which the run
// answers before anything else starts (the first of them in the list decides),
// and the manual page's options.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <kestro/options.h>

namespace vitrel {

// kestro::run answers --help and --version from the app's declaration.
using kestro::info_request;
using kestro::InfoRequest;

// The program's part of the command line: its name, what it does and its own
// options (option_table() in vitrel.h), beside the runtime's.
kestro::AppCommandLine command_line();
// The usage text: every option with its default, grouped by run.
std::string usage_text();
// The manual page's OPTIONS section and its entries for the environment.
std::string manual_options();
std::string manual_environment();
// "vitrel 0.1.0\n" for version "0.1.0".
std::string version_text(std::string_view version);

}  // namespace vitrel
