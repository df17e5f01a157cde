// Applying the app's window requests: what to send to the window after an
// update. Fullscreen switches only when the request differs from the current
// state, the title is sent once, and the cursor's icon and visibility are sent
// only when they differ from what was last sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/src/runner/app.h"

namespace kestro {

// The window system's cursor icons the runner sends.
enum class CursorIcon : uint8_t { Default, Crosshair, Grab, Grabbing, Move, NotAllowed, Pointer, Text };

// What was last sent to the window.
struct AppliedCursor {
  CursorIcon icon = CursorIcon::Default;
  bool hidden = false;
};

struct WindowCommands {
  std::optional<bool> fullscreen;  // switch to (true) or from (false) borderless fullscreen
  std::optional<std::string> title;
  std::optional<CursorIcon> icon;
  std::optional<bool> cursor_hidden;
};

// The icon for the app's cursor kind: Pointer while the pointer is over a link
// of the overlay unless the app hides the cursor; Hidden keeps the default icon.
CursorIcon cursor_icon(CursorKind kind, bool over_link);

// Takes the pending requests (the fullscreen request and the title are cleared,
// the fullscreen state follows a switch) and returns what to send; `applied` is
// updated to what will have been sent.
WindowCommands plan_window_requests(WindowRequests& requests, AppliedCursor& applied, bool over_link);

}  // namespace kestro
