#include "runtime/src/entry/run.h"

#include <csignal>
#include <cstdio>

#include "runtime/src/base/file_write.h"
#include "runtime/src/base/messages.h"
#include "runtime/src/cli/option_check.h"
#include "runtime/src/headless/headless.h"
#include "runtime/src/runner/window_runner.h"

namespace kestro {

int run(const AppConfig& config, const RunOptions& options) {
  for (const std::string& line :
       option_warnings(process_args(), config.options, {config.default_width, config.default_height}))
    say_text(Message::ArgumentLeftOut, line);
  const RunSettings settings = run_settings(options);
  if (settings.kind != RunKind::Window) return run_headless(config, settings, options);
  return run_window(config, settings, options);
}

int print_and_finish(const std::string& text) {
  // A reader that went away (`vitrel --help | true`) fails the write instead
  // of ending the process with SIGPIPE.
  struct sigaction ignore = {};
  struct sigaction before = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &before);
  std::fputs(text.c_str(), stdout);
  Status finished = finish_standard_output();
  ::sigaction(SIGPIPE, &before, nullptr);
  if (!finished) {
    say_text(Message::OutputUnfinished, finished.error());
    return 1;
  }
  return 0;
}

}  // namespace kestro
