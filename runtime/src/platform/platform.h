// The few facts the runtime asks of the operating system, behind one small
// module so that another platform can be added beside this one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/src/base/result.h"

namespace kestro::platform {

// Logical processors online; 0 when the system does not say.
uint32_t logical_processors();
// Total physical memory in bytes; 0 when the query fails.
uint64_t physical_memory_bytes();

// Whether the desktop wants interface animations. On GNOME-style desktops this
// is org.gnome.desktop.interface enable-animations through GSettings; where that
// schema is not installed the answer is true.
bool animations_enabled();

// Names the calling thread for debuggers and process listings. The system keeps
// at most 15 bytes of it.
void set_current_thread_name(std::string_view name);

// Facts about a window of the window library (an SDL_Window*).
//
// The refresh rate of the display the window is on, in hertz; nothing when the
// display does not say.
std::optional<double> display_refresh_rate(void* window);
// The top-left corner of the window's outer rectangle (frame included) on the
// desktop, in physical pixels.
std::array<int32_t, 2> window_outer_position(void* window);

// The desktop's opener for links: "xdg-open" on this platform.
inline constexpr const char* kUrlOpener = "xdg-open";

// Starts the desktop's opener (looked up on PATH) directly, never through a
// shell, with `url` as its only argument; a detached thread waits for the
// child. The error's text when the process cannot be started.
Status open_url(const std::string& url);

}  // namespace kestro::platform
