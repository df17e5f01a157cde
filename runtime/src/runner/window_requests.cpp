/*
 * Plans window changes as data without calling the window, and updates the requests and the
 * applied cursor as it goes, so a command that the caller drops is not repeated by the next call.
 */
#include "runtime/src/runner/window_requests.h"

#include <utility>

namespace kestro {

CursorIcon cursor_icon(CursorKind kind, bool over_link) {
  if (over_link && kind != CursorKind::Hidden) return CursorIcon::Pointer;
  switch (kind) {
    case CursorKind::Crosshair: return CursorIcon::Crosshair;
    case CursorKind::Grab: return CursorIcon::Grab;
    case CursorKind::Grabbing: return CursorIcon::Grabbing;
    case CursorKind::Move: return CursorIcon::Move;
    case CursorKind::NotAllowed: return CursorIcon::NotAllowed;
    case CursorKind::Pointer: return CursorIcon::Pointer;
    case CursorKind::Text: return CursorIcon::Text;
    case CursorKind::Default:
    case CursorKind::Hidden: return CursorIcon::Default;
  }
  return CursorIcon::Default;
}

WindowCommands plan_window_requests(WindowRequests& requests, AppliedCursor& applied, bool over_link) {
  WindowCommands commands;
  // 1. Fullscreen, when the request differs from the current state.
  if (requests.fullscreen_request != FullscreenRequest::None) {
    bool on = requests.fullscreen_request == FullscreenRequest::On;
    if (on != requests.fullscreen) {
      commands.fullscreen = on;
      requests.fullscreen = on;
    }
    // Cleared even when the state already matches; otherwise an On request made while fullscreen
    // would linger and undo a later switch off.
    requests.fullscreen_request = FullscreenRequest::None;
  }
  // 2. Title.
  if (requests.title) {
    commands.title = std::move(*requests.title);
    // Moving out the string leaves the optional engaged, so without the reset the next call would
    // send a moved-from title.
    requests.title.reset();
  }
  // 3. Icon, 4. visibility: only on change.
  CursorIcon icon = cursor_icon(requests.cursor, over_link);
  if (icon != applied.icon) {
    commands.icon = icon;
    applied.icon = icon;
  }
  // Tracked apart from the icon: going from Grab to Hidden sends both the Default icon and true
  // here, from Default to Hidden only the latter.
  bool hidden = requests.cursor == CursorKind::Hidden;
  if (hidden != applied.hidden) {
    commands.cursor_hidden = hidden;
    applied.hidden = hidden;
  }
  return commands;
}

}  // namespace kestro
