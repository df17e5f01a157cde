/*
 * Checks the driver list and the failure text together, from environments built by hand, so that a
 * change to the precedence in one shows up against the other. A second test goes through the
 * process's real variables to check how empty values are read, and puts them back afterwards.
 */
#include "runtime/src/runner/window_system.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestro {
namespace {

TEST(WindowSystem, DriversAndTheLineWhenNoneStarts) {
  const std::string tail = "; for a picture without a window use --capture PATH";
  struct Case {
    WindowSystemEnv env;
    std::vector<std::string> drivers;
    std::string line;
  };
  const Case cases[] = {
      {{std::nullopt, ":99", std::nullopt}, {"x11"}, "no window: can't open the X display ':99'" + tail},
      {{std::nullopt, std::nullopt, "wayland-1"},
       {"wayland"},
       "no window: can't open the Wayland display 'wayland-1'" + tail},
      // X11 first when both are named.
      {{std::nullopt, ":1", "wayland-0"},
       {"x11", "wayland"},
       "no window: can't open the X display ':1' nor the Wayland display 'wayland-0'" + tail},
      {{std::nullopt, std::nullopt, std::nullopt},
       {},
       "no window: no window system (neither DISPLAY nor WAYLAND_DISPLAY is set)" + tail},
      // SDL_VIDEODRIVER decides alone.
      {{"wayland", ":1", std::nullopt},
       {"wayland"},
       "no window: the video driver 'wayland' (SDL_VIDEODRIVER) doesn't start (no display)" + tail},
  };
  // Each case gets the same library error, yet the text shows it just where SDL_VIDEODRIVER is
  // set; the display cases pin down that it is left out there.
  for (const Case& c : cases) {
    EXPECT_EQ(video_drivers_to_try(c.env), c.drivers) << c.line;
    EXPECT_EQ(no_window_system_text(c.env, "no display"), c.line);
  }
  EXPECT_EQ(unsupported_window_system_text("offscreen"),
            "no window: the window system is neither X11 nor Wayland (video driver offscreen)" + tail);
}

TEST(WindowSystem, EmptyVariablesCountAsUnset) {
  const char* names[] = {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"};
  std::optional<std::string> saved[3];
  // An entry left at nullopt marks a variable that was not set, so restoring removes it instead of
  // leaving it empty.
  for (int i = 0; i < 3; ++i)
    if (const char* v = std::getenv(names[i])) saved[i] = v;
  ::setenv("SDL_VIDEODRIVER", "", 1);
  ::setenv("DISPLAY", "", 1);
  ::setenv("WAYLAND_DISPLAY", "wayland-7", 1);
  // Taken before the loop below restores the variables; the expectations then work on this copy.
  const WindowSystemEnv env = read_window_system_env();
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) {
      ::setenv(names[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
  EXPECT_FALSE(env.video_driver);
  EXPECT_FALSE(env.display);
  EXPECT_EQ(env.wayland_display, "wayland-7");
}

}  // namespace
}  // namespace kestro
