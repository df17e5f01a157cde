#include "config.h"

#include "badge.h"
#include "usage.h"
#include "vitrel.h"

namespace vitrel {

kestro::ChromeConfig chrome_config(bool window_run) {
  // The runtime's defaults are the sculpture's chrome: its ink, font, timings
  // and hover style.
  kestro::ChromeConfig c{.links = {{kContactLabel, kContactUrl}}, .badge = kestro::ChromeBadge{kWebUrl, badge_svg()}};
  if (!window_run) {
    c.fade.delay = 0.0f;
    c.fade.duration = 0.0f;
  }
  return c;
}

kestro::AppConfig vitrel_config(const kestro::RunOptions& options, const std::optional<std::string>& listen) {
  kestro::AppConfig c;
  c.title = "Vitrel";
  c.default_width = 1440.0f;
  c.default_height = 900.0f;
  c.max_scale = 2.0f;
  // Without a file to listen to the sculpture is silent: the engine's output
  // never starts and its analysis runs on silence. With one, the output starts
  // with the window (the command line asked for sound) and pauses while the
  // window is hidden; headless runs mix it on their own clock.
  // A live input ("system" or "mic") is only heard: the output stays off.
  c.audio = {.enabled = false};
  if (listen && listen_live_input(*listen) != kestro::LiveInput::None) {
    c.audio.live_input = listen_live_input(*listen);
  } else if (listen) {
    c.audio.enabled = true;
    c.audio.track_path = *listen;
    c.audio.start_at_once = true;
  }
  c.gpu.untagged_output = true;
  c.gpu.trusted_shaders = true;
  const bool window_run = kestro::run_kind(options) == kestro::RunKind::Window;
  c.clear_color = {220.0 / 255.0, 221.0 / 255.0, 224.0 / 255.0, 1.0};
  c.veil = {.enabled = window_run};
  if (!options.clean) c.chrome = chrome_config(window_run);
  c.icon_svg = badge_svg();
  c.app = contract();
  // The command line's part of the sculpture: what --help, --version and the
  // manual page show of it.
  const kestro::AppCommandLine line = command_line();
  c.options = line.options;
  c.program = line.program;
  c.about = line.about;
  c.options_heading = line.group;
  c.version = VITREL_VERSION;
  const std::span<const kestro::ScriptVerbRow> verbs = script_verbs();
  c.script_verbs.assign(verbs.begin(), verbs.end());
  return c;
}

}  // namespace vitrel
