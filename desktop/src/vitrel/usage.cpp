/*
 * Turns the one declaration from command_line() into the help text and two manual page sections.
 */
#include "usage.h"

namespace vitrel {

std::string usage_text() { return kestro::help_text(command_line()); }

std::string manual_options() { return kestro::manual_options(command_line()); }

std::string manual_environment() { return kestro::manual_environment(command_line()); }

}  // namespace vitrel
