/*
 * Reads the environment into one WindowSystemEnv, from which both the list of drivers to try and
 * the text for a failed start are derived, so the two agree on which systems were named. In both,
 * SDL_VIDEODRIVER takes precedence over the display variables. Past that one read, the results
 * depend on the arguments alone.
 */
#include "runtime/src/runner/window_system.h"

#include <cstdlib>

namespace kestro {
namespace {

constexpr const char* kWithoutWindow = "; for a picture without a window use --capture PATH";

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  // getenv gives null for an unset name; a set but empty value joins it here, so later code tests
  // presence alone.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace

WindowSystemEnv read_window_system_env() {
  return {variable("SDL_VIDEODRIVER"), variable("DISPLAY"), variable("WAYLAND_DISPLAY")};
}

std::vector<std::string> video_drivers_to_try(const WindowSystemEnv& env) {
  if (env.video_driver) return {*env.video_driver};
  std::vector<std::string> drivers;
  if (env.display) drivers.push_back("x11");
  if (env.wayland_display) drivers.push_back("wayland");
  return drivers;
}

std::string no_window_system_text(const WindowSystemEnv& env, const std::string& library_error) {
  std::string line = "no window: ";
  // The two-display case has to come before the single ones, or the Wayland name would be dropped
  // from the text.
  if (env.video_driver) {
    line += "the video driver '" + *env.video_driver + "' (SDL_VIDEODRIVER) doesn't start";
    if (!library_error.empty()) line += " (" + library_error + ")";
  } else if (env.display && env.wayland_display) {
    line += "can't open the X display '" + *env.display + "' nor the Wayland display '" + *env.wayland_display + "'";
  } else if (env.display) {
    line += "can't open the X display '" + *env.display + "'";
  } else if (env.wayland_display) {
    line += "can't open the Wayland display '" + *env.wayland_display + "'";
  } else {
    line += "no window system (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  }
  return line + kWithoutWindow;
}

std::string unsupported_window_system_text(const std::string& video_driver) {
  return "no window: the window system is neither X11 nor Wayland (video driver " + video_driver + ")" + kWithoutWindow;
}

}  // namespace kestro
