// Which window system the window run starts, and what it says when none does.
//
// The window library is asked only for the systems the environment names:
// SDL_VIDEODRIVER when it is set (the library's own choice), otherwise X11
// when DISPLAY names a display, then Wayland when WAYLAND_DISPLAY does. A
// system the environment does not name is never probed, so its client library
// has nothing to complain about on the console, and the library's stand-ins
// without a screen (offscreen, dummy) are never taken unasked.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestro {

struct WindowSystemEnv {
  std::optional<std::string> video_driver;     // SDL_VIDEODRIVER
  std::optional<std::string> display;          // DISPLAY
  std::optional<std::string> wayland_display;  // WAYLAND_DISPLAY
};

// The three variables; an empty value counts as unset.
WindowSystemEnv read_window_system_env();

// The window library's video drivers to try, in order: empty when the
// environment names none, and the driver SDL_VIDEODRIVER names when it is set.
std::vector<std::string> video_drivers_to_try(const WindowSystemEnv& env);

// The "no window: ..." text for a start where no window system could be
// reached; `library_error` is the window library's
// own reason for the last failure, used only when SDL_VIDEODRIVER chose.
std::string no_window_system_text(const WindowSystemEnv& env, const std::string& library_error);

// The text for a window whose system offers no surface the GPU layer can use.
std::string unsupported_window_system_text(const std::string& video_driver);

}  // namespace kestro
