// An app's entry into the runtime: the run its options ask for, in a window or
// headless.
#pragma once

#include <string>

#include "runtime/src/cli/run_options.h"
#include "runtime/src/runner/app.h"

namespace kestro {

// Runs the app `config` declares as `options` say, after one "[kestro] " line
// on standard error for each argument of the process's list that the run
// leaves out (option_check.h; the app's own options are config.options). The
// run's settings (its kind, frames in flight and present preference) are
// derived from the options once (run_settings) and handed to the run beside
// the config, which the run leaves as the app declared it. Returns the process's exit status: a window run's once the
// window is closed, a capture or bench run's once it is done. The run never
// ends the process itself.
int run(const AppConfig& config, const RunOptions& options);

// Prints `text` (an app's --help or --version) on standard output and finishes
// the stream. Returns the process's exit status: 0, or 1 after a "[kestro] "
// line on standard error when standard output didn't take the text (a closed
// pipe included: SIGPIPE is ignored for the write).
int print_and_finish(const std::string& text);

}  // namespace kestro
