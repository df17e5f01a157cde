// The one way the runners end the process, on a failure in the middle of a run
// that nothing can be returned from (a failure the run survives up to main is
// returned as its status instead).
#pragma once

#include <string>

#include "runtime/src/base/messages.h"

namespace kestro {

// Says the message `id` with its text `text` (by default "[kestro] {text}" and
// a line break on standard error) and ends the process with status 1.
[[noreturn]] void fail_and_exit(Message id, const std::string& text);

}  // namespace kestro
