#include "runtime/src/entry/run.h"

#include <csignal>
#include <cstdio>

#include "runtime/src/base/file_write.h"
#include "runtime/src/base/messages.h"
#include "runtime/src/cli/option_check.h"
#include "runtime/src/headless/headless.h"
#include "runtime/src/runner/window_runner.h"

namespace kestro {

namespace {

// The app's name as the usage line and --version give it: its declared one, or
// the file name the process was started by.
std::string_view program_name(const AppConfig& config) {
  if (!config.program.empty()) return config.program;
  const Args args = process_args();
  if (args.empty() || args[0].empty()) return "app";
  const std::string_view path = args[0];
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

AppCommandLine app_command_line(const AppConfig& config) {
  return {.program = program_name(config),
          .about = config.about,
          .group = config.options_heading,
          .options = config.options};
}

std::string version_text(const AppConfig& config) {
  std::string text(program_name(config));
  if (!config.version.empty()) text += " " + config.version;
  return text + "\n";
}

int run(const AppConfig& config, const RunOptions& options) {
  // --help and --version only print, whatever else the list holds.
  if (const std::optional<InfoRequest> request = info_request(process_args()))
    return print_and_finish(*request == InfoRequest::Help ? help_text(app_command_line(config)) : version_text(config));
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
  write_output(stdout, text);
  Status finished = finish_standard_output();
  ::sigaction(SIGPIPE, &before, nullptr);
  if (!finished) {
    say_text(Message::OutputUnfinished, finished.error());
    return 1;
  }
  return 0;
}

}  // namespace kestro
