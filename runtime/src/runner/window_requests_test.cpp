/*
 * Checks the planning of window commands without opening a window. Tables cover the cursor icons
 * and the fullscreen switch, where each row starts from fresh state. The last test carries one set
 * of requests and one applied cursor through successive calls, so its steps depend on their order.
 */
#include "runtime/src/runner/window_requests.h"

#include <gtest/gtest.h>

namespace kestro {
namespace {

TEST(WindowRequests, CursorIcons) {
  struct Case {
    CursorKind kind;
    bool over_link;
    CursorIcon icon;
  };
  const Case cases[] = {
      {CursorKind::Default, false, CursorIcon::Default}, {CursorKind::Crosshair, false, CursorIcon::Crosshair},
      {CursorKind::Grab, false, CursorIcon::Grab},       {CursorKind::Grabbing, false, CursorIcon::Grabbing},
      {CursorKind::Move, false, CursorIcon::Move},       {CursorKind::NotAllowed, false, CursorIcon::NotAllowed},
      {CursorKind::Pointer, false, CursorIcon::Pointer}, {CursorKind::Text, false, CursorIcon::Text},
      {CursorKind::Hidden, false, CursorIcon::Default},  {CursorKind::Default, true, CursorIcon::Pointer},
      {CursorKind::Grabbing, true, CursorIcon::Pointer}, {CursorKind::Hidden, true, CursorIcon::Default},
  };
  // The kind and the link flag go into the failure message because a failure reports the same
  // source line whichever row caused it.
  for (const Case& c : cases)
    EXPECT_EQ(cursor_icon(c.kind, c.over_link), c.icon) << int(c.kind) << " over link " << c.over_link;
}

TEST(WindowRequests, FullscreenSwitchesOnlyOnChange) {
  struct Case {
    bool state;
    FullscreenRequest request;
    std::optional<bool> command;
    bool state_after;
  };
  // An empty command differs from false: Off while fullscreen sends false to leave it, Off while
  // windowed sends nothing.
  const Case cases[] = {
      {false, FullscreenRequest::On, true, true},          {true, FullscreenRequest::Off, false, false},
      {true, FullscreenRequest::On, std::nullopt, true},   {false, FullscreenRequest::Off, std::nullopt, false},
      {true, FullscreenRequest::None, std::nullopt, true},
  };
  for (const Case& c : cases) {
    WindowRequests r;
    r.fullscreen = c.state;
    r.fullscreen_request = c.request;
    AppliedCursor applied;
    WindowCommands commands = plan_window_requests(r, applied, false);
    EXPECT_EQ(commands.fullscreen, c.command);
    EXPECT_EQ(r.fullscreen, c.state_after);
    EXPECT_EQ(r.fullscreen_request, FullscreenRequest::None);  // cleared in any case
  }
}

TEST(WindowRequests, TitleAndCursorAreSentOnce) {
  WindowRequests r;
  AppliedCursor applied;
  // Nothing pending, default cursor: nothing to send.
  WindowCommands first = plan_window_requests(r, applied, false);
  // Tests presence, not value: a cursor_hidden holding false would count as sent and fail here.
  EXPECT_FALSE(first.title || first.icon || first.cursor_hidden || first.fullscreen);

  r.title = "Vitrel at night";
  r.cursor = CursorKind::Grab;
  WindowCommands second = plan_window_requests(r, applied, false);
  EXPECT_EQ(second.title, "Vitrel at night");
  EXPECT_EQ(second.icon, CursorIcon::Grab);
  EXPECT_FALSE(second.cursor_hidden);
  EXPECT_FALSE(r.title);

  // The same requests again: nothing new.
  WindowCommands third = plan_window_requests(r, applied, false);
  // The title was cleared, but r.cursor still holds Grab; the icon stays unsent because
  // applied.icon is already Grab.
  EXPECT_FALSE(third.title || third.icon || third.cursor_hidden);

  // Over a link the icon is Pointer; hiding keeps the default icon and hides.
  WindowCommands link = plan_window_requests(r, applied, true);
  EXPECT_EQ(link.icon, CursorIcon::Pointer);
  // The call before left applied.icon at Pointer, so hiding has to send the Default icon as well,
  // even though over_link is still true.
  r.cursor = CursorKind::Hidden;
  WindowCommands hidden = plan_window_requests(r, applied, true);
  EXPECT_EQ(hidden.icon, CursorIcon::Default);
  EXPECT_EQ(hidden.cursor_hidden, true);
  EXPECT_FALSE(plan_window_requests(r, applied, true).cursor_hidden);
  r.cursor = CursorKind::Default;
  WindowCommands shown = plan_window_requests(r, applied, false);
  // Compared with false because EXPECT_FALSE would also pass on an empty optional, and the command
  // to show the cursor must be present.
  EXPECT_EQ(shown.cursor_hidden, false);
  EXPECT_FALSE(shown.icon);  // already the default icon
}

}  // namespace
}  // namespace kestro
