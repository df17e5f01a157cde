// The one way the runners end the process on a failure they cannot survive.
#pragma once

#include <string>

namespace kestro {

// Prints "[kestro] {text}" and a line break on standard error and ends the
// process with status 1.
[[noreturn]] void fail_and_exit(const std::string& text);

}  // namespace kestro
