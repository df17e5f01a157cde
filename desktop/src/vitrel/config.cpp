#include "desktop/src/vitrel/config.h"

#include "desktop/src/vitrel/badge.h"
#include "desktop/src/vitrel/vitrel.h"

namespace vitrel {

kestro::ChromeConfig chrome_config(bool window_run) {
  constexpr float kInk = 24.0f / 255.0f, kInkGreen = 25.0f / 255.0f, kInkBlue = 28.0f / 255.0f;
  kestro::ChromeConfig c;
  c.fade.curve = kestro::kCssEase;
  c.fade.state = kestro::TweenState::NotStarted;
  c.fade.delay = window_run ? 1.6f : 0.0f;
  c.fade.duration = window_run ? 1.2f : 0.0f;
  c.fade.from = 0.01f;
  c.fade.to = 1.0f;
  c.reduced_fade_duration = 0.4f;
  c.links = {{kContactLabel, kContactUrl}};
  c.badge = kestro::ChromeBadge{kWebUrl, badge_svg()};
  c.badge_tint = {kInk, kInkGreen, kInkBlue, 1.0f};
  c.badge_alpha = 0.78f;
  c.ink = {kInk, kInkGreen, kInkBlue, 0.78f};
  c.font = kestro::embedded_font();
  c.font_weight = 400.0f;
  c.line_height = 22.0f;
  c.tracking = -0.2f;
  c.focus_ring_offset = 6.0f;
  c.link_hover = kestro::UnderlineHover{0.6f, 0.01f};
  c.blend = std::nullopt;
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
  c.audio = {2048, -100.0f, -30.0f, 0.8f, false, true, std::nullopt, false};
  if (listen) {
    c.audio.enabled = true;
    c.audio.track_path = *listen;
    c.audio.start_at_once = true;
  }
  c.gpu.untagged_output = true;
  c.gpu.trusted_shaders = true;
  c.frames_in_flight = kestro::frames_in_flight(options);
  c.present = kestro::present_preference(options);
  const bool window_run = kestro::is_window(options);
  c.window_mode = window_run;
  c.clear_color = {220.0 / 255.0, 221.0 / 255.0, 224.0 / 255.0, 1.0};
  c.veil = {window_run, 1.6f, 0.4f};
  if (!options.clean) c.chrome = chrome_config(window_run);
  c.icon_svg = badge_svg();
  c.app = contract();
  return c;
}

}  // namespace vitrel
