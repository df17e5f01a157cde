/*
 * Checks the link input functions against small tables of cases: hit testing, press and release,
 * the Tab step and the focus keys. The pointer tests share kRegions, where the overlap of A and C
 * makes push order matter, while the focus tests build their own lists of ids. The loops over the
 * handlers seed a LinkInput and copy the row's events or keys, because the handlers mark them
 * taken in place. They then compare the result, the state left behind or the marks. Press and
 * focus persist in LinkInput between calls, so a shared one would let one case leak into the next.
 */
#include "runtime/src/overlay/links.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace kestro {
namespace {

constexpr uint8_t kPrimary = static_cast<uint8_t>(ButtonCode::Primary);
constexpr uint8_t kSecondary = static_cast<uint8_t>(ButtonCode::Secondary);

// Only these fields are set; the rest keep their defaults. The tests of the marks count on a new
// event starting out not taken.
PointerEvent event(PointerKind kind, float x, float y, uint8_t button = kPrimary) {
  PointerEvent e;
  e.kind = kind;
  e.x = x;
  e.y = y;
  e.button = button;
  return e;
}
PointerEvent press(float x, float y, uint8_t button = kPrimary) { return event(PointerKind::Press, x, y, button); }
PointerEvent release(float x, float y, uint8_t button = kPrimary) { return event(PointerKind::Release, x, y, button); }
PointerEvent move(float x, float y) { return event(PointerKind::Move, x, y, 0); }
PointerEvent cancel() { return event(PointerKind::Cancel, 0, 0, 0); }

// A (1) and B (2) side by side; C (3) pushed last, over A's right half.
const std::vector<HitRegion> kRegions = {
    {1, {0, 0, 10, 10}, 1},
    {2, {20, 0, 10, 10}, 1},
    {3, {5, 0, 10, 10}, 1},
};

TEST(LinkPointer, RegionContainsItsLeftAndTopEdgesOnly) {
  struct Case {
    float x, y;
    std::optional<uint32_t> id;
  };
  // A spans x from 0 to 10, C from 5 to 15 and B from 20 to 30. So 4.99 is still A, 5 already goes
  // to C on top of it, 15 is C's excluded right edge, and x = 30 and y = 10 are B's excluded right
  // and bottom edges.
  const Case cases[] = {
      {0, 0, 1},
      {4.99f, 9.99f, 1},
      {5, 5, 3},
      {14.99f, 0, 3},
      {15, 0, std::nullopt},
      {20, 0, 2},
      {30, 5, std::nullopt},
      {25, 10, std::nullopt},
      {-0.01f, 5, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(region_at(kRegions, c.x, c.y), c.id) << c.x << ", " << c.y;
  EXPECT_EQ(region_at({}, 0, 0), std::nullopt);
}

TEST(LinkPointer, ActivatesOnReleaseOverThePressedRegion) {
  struct Case {
    std::string_view name;
    std::vector<PointerEvent> events;
    std::optional<uint32_t> activated;
    std::optional<uint32_t> pressed_after;
  };
  // In the topmost case (7, 5) lies in both A and C, but the release at (14, 5) lies in C alone,
  // so 3 comes back only if the press recorded C. Moves never disturb a press: leaving A and
  // coming back still activates it. With two clicks in one frame the later one, on B, is the
  // result.
  const Case cases[] = {
      {"press and release on A", {press(2, 2), release(3, 3)}, 1, std::nullopt},
      {"press on A, move off, release elsewhere",
       {press(2, 2), move(25, 5), release(25, 5)},
       std::nullopt,
       std::nullopt},
      {"press on A, release on B", {press(2, 2), release(25, 5)}, std::nullopt, std::nullopt},
      {"press on A, leave, come back, release",
       {press(2, 2), move(50, 50), move(2, 2), release(2, 2)},
       1,
       std::nullopt},
      {"topmost region wins", {press(7, 5), release(14, 5)}, 3, std::nullopt},
      {"secondary button", {press(2, 2, kSecondary), release(2, 2, kSecondary)}, std::nullopt, std::nullopt},
      {"secondary release keeps the primary press", {press(2, 2), release(2, 2, kSecondary)}, std::nullopt, 1},
      {"secondary release then primary release",
       {press(2, 2), release(2, 2, kSecondary), release(2, 2)},
       1,
       std::nullopt},
      {"cancel clears the press", {press(2, 2), cancel(), release(2, 2)}, std::nullopt, std::nullopt},
      {"release without a press", {release(2, 2)}, std::nullopt, std::nullopt},
      {"press outside every region", {press(50, 50), release(50, 50)}, std::nullopt, std::nullopt},
      {"held over the frame's end", {press(22, 2)}, std::nullopt, 2},
      {"the last activation counts", {press(2, 2), release(2, 2), press(22, 2), release(22, 2)}, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    LinkInput input;
    // The table is const and the handler writes its marks into the events, so it gets a copy.
    std::vector<PointerEvent> events = c.events;
    EXPECT_EQ(handle_pointer_events(input, events, kRegions), c.activated) << c.name;
    EXPECT_EQ(input.pressed, c.pressed_after) << c.name;
  }

  // A press that began in an earlier frame still counts.
  LinkInput input{2, std::nullopt};
  // The point (21, 1) is inside B, whose id 2 is already held as pressed, so the release alone
  // completes the click.
  std::vector<PointerEvent> later = {release(21, 1)};
  EXPECT_EQ(handle_pointer_events(input, later, kRegions), 2u);
}

// The overlay's click is its own: a primary press on a region and the
// release that ends it (over the region or not) are marked taken; the app
// gets every other event as it came.
TEST(LinkPointer, MarksThePressOnARegionAndItsReleaseTaken) {
  struct Case {
    std::string_view name;
    // Seeds the press, standing for one recorded in an earlier frame.
    std::optional<uint32_t> pressed_before;
    std::vector<PointerEvent> events;
    std::vector<bool> taken;
  };
  // A release is taken only when it ends a recorded press. The release at (2, 2) after a press
  // outside is over A yet stays the app's, and so does the one after a cancel, since the cancel
  // already dropped the press.
  const Case cases[] = {
      {"a click on A", std::nullopt, {press(2, 2), move(3, 3), release(3, 3)}, {true, false, true}},
      {"pressed on A, released elsewhere", std::nullopt, {press(2, 2), release(50, 50)}, {true, true}},
      {"a click outside every region", std::nullopt, {press(50, 50), release(2, 2)}, {false, false}},
      {"the secondary button", std::nullopt, {press(2, 2, kSecondary), release(2, 2, kSecondary)}, {false, false}},
      {"cancelled", std::nullopt, {press(2, 2), cancel(), release(2, 2)}, {true, false, false}},
      {"released after an earlier frame's press on B", 2, {release(21, 1)}, {true}},
  };
  for (const Case& c : cases) {
    LinkInput input{c.pressed_before, std::nullopt};
    std::vector<PointerEvent> events = c.events;
    // The activated id is ignored here; only the marks left in the events matter.
    handle_pointer_events(input, events, kRegions);
    std::vector<bool> taken;
    for (const PointerEvent& e : events) taken.push_back(e.taken);
    EXPECT_EQ(taken, c.taken) << c.name;
  }
}

// Focus starts on id 2. A primary press drops it even where there is no region, while a secondary
// press, a move or a release leaves it alone.
TEST(LinkPointer, PrimaryPressClearsFocus) {
  struct Case {
    PointerEvent event;
    bool focus_kept;
  };
  const Case cases[] = {
      {press(50, 50), false}, {press(2, 2), false},  {press(2, 2, kSecondary), true},
      {move(2, 2), true},     {release(2, 2), true},
  };
  for (const Case& c : cases) {
    LinkInput input{std::nullopt, 2};
    PointerEvent e = c.event;
    handle_pointer_events(input, std::span(&e, 1), kRegions);
    EXPECT_EQ(input.focused.has_value(), c.focus_kept) << static_cast<int>(c.event.kind);
  }
}

TEST(LinkFocus, TabWalksTheDistinctIdsInFirstPushedOrder) {
  // Distinct order: 5, 7, 9 (the second 5 is a later span of the same link).
  const std::vector<HitRegion> regions = {{5, {}, 1}, {7, {}, 1}, {5, {}, 1}, {9, {}, 1}};
  struct Case {
    std::optional<uint32_t> focused;
    bool back;
    std::optional<uint32_t> expected;
  };
  // The step goes by ids, so the regions can have empty rectangles. From 7 forward comes 9, not
  // the repeated 5; from 9 it wraps to 5, and from 5 backward to 9. The id 42 is not in the list
  // and behaves like no focus: first going forward, last going back.
  const Case cases[] = {
      {std::nullopt, false, 5},
      {std::nullopt, true, 9},
      {5, false, 7},
      {7, false, 9},
      {9, false, 5},
      {5, true, 9},
      {7, true, 5},
      {9, true, 7},
      {42, false, 5},
      {42, true, 9},
  };
  for (const Case& c : cases) {
    // A failure prints -1 for no focus.
    EXPECT_EQ(focus_step(regions, c.focused, c.back), c.expected)
        << (c.focused ? static_cast<int>(*c.focused) : -1) << (c.back ? " back" : "");
  }

  // Two spans of one link count as a single stop, so a step in either direction wraps back to the
  // same id.
  const std::vector<HitRegion> one = {{4, {}, 1}, {4, {}, 1}};
  EXPECT_EQ(focus_step(one, 4, false), 4u);
  EXPECT_EQ(focus_step(one, 4, true), 4u);

  // With nothing to step through, the focus comes back as it was, even an id such as 3 that no
  // region carries.
  for (bool back : {false, true}) {
    EXPECT_EQ(focus_step({}, 3, back), 3u);
    EXPECT_EQ(focus_step({}, std::nullopt, back), std::nullopt);
  }
}

// The outcome follows the handler's order (Tab, Escape, then activation), not the order in which
// the keys arrive.
TEST(LinkFocus, KeysInTheirFixedOrder) {
  const std::vector<HitRegion> regions = {{5, {}, 1}, {7, {}, 1}};
  const Key tab = Key::named(NamedKey::Tab);
  const Key escape = Key::named(NamedKey::Escape);
  const Key enter = Key::named(NamedKey::Enter);
  const Key space = Key::named(NamedKey::Space);
  const Key letter = Key::character("a");
  struct Case {
    std::string_view name;
    std::optional<uint32_t> focused;
    bool shift;
    std::vector<Key> keys;
    std::optional<uint32_t> focused_after;
    std::optional<uint32_t> activated;
    std::vector<bool> taken;  // the keys the overlay used
  };
  // For enter before tab, focus starts at 5, the Tab moves it to 7 first, and Enter then activates
  // 7. With Enter and Escape in either order, Escape clears the focus first, so Enter finds
  // nothing to activate and stays untaken. Escape itself is never taken, so the app still sees it.
  // A space typed as a character activates just like the named key.
  const Case cases[] = {
      {"tab", std::nullopt, false, {tab}, 5, std::nullopt, {true}},
      {"shift tab", std::nullopt, true, {tab}, 7, std::nullopt, {true}},
      {"only the first tab counts", std::nullopt, false, {tab, tab}, 5, std::nullopt, {true, false}},
      {"escape", 5, false, {escape}, std::nullopt, std::nullopt, {false}},
      {"enter", 7, false, {enter}, 7, 7, {true}},
      {"space", 5, false, {space}, 5, 5, {true}},
      {"typed space", 5, false, {Key::character(" ")}, 5, 5, {true}},
      {"enter and space", 5, false, {enter, space}, 5, 5, {true, true}},
      {"enter without focus", std::nullopt, false, {enter}, std::nullopt, std::nullopt, {false}},
      {"space without focus", std::nullopt, false, {space}, std::nullopt, std::nullopt, {false}},
      {"enter before escape", 5, false, {enter, escape}, std::nullopt, std::nullopt, {false, false}},
      {"escape before enter", 5, false, {escape, enter}, std::nullopt, std::nullopt, {false, false}},
      {"enter before tab", 5, false, {enter, tab}, 7, 7, {true, true}},
      {"tab then escape", 5, false, {tab, escape}, std::nullopt, std::nullopt, {true, false}},
      {"other keys", 5, false, {letter}, 5, std::nullopt, {false}},
      {"a letter beside space", 5, false, {letter, space}, 5, 5, {false, true}},
  };
  for (const Case& c : cases) {
    LinkInput input{std::nullopt, c.focused};
    std::vector<Key> keys = c.keys;
    EXPECT_EQ(handle_focus_keys(input, keys, c.shift, regions), c.activated) << c.name;
    EXPECT_EQ(input.focused, c.focused_after) << c.name;
    // One flag per key in input order, so a mark on the wrong key fails even when the number of
    // marks is right.
    std::vector<bool> taken;
    for (const Key& k : keys) taken.push_back(k.taken);
    EXPECT_EQ(taken, c.taken) << c.name;
  }

  // Without regions a Tab moves nothing and stays the app's.
  LinkInput input;
  // Taking the Tab here would swallow a key that had no effect on the overlay.
  std::vector<Key> keys = {tab};
  EXPECT_EQ(handle_focus_keys(input, keys, false, {}), std::nullopt);
  EXPECT_FALSE(keys[0].taken);
}

}  // namespace
}  // namespace kestro
