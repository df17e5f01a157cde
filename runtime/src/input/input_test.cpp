/*
 * Drives InputState through its public handlers and checks both the lasting state and the frame's
 * records, with clear_frame called between steps where a test needs to tell the two apart. Tables
 * of cases pin down key names, button codes, click distance and wheel signs. The last tests cover
 * the scripted pointer and press of a headless run, including paths near the limits of f32.
 */
#include "runtime/src/input/input.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestro {
namespace {

// Reduces the pointer events to their kinds, so a test can compare the whole sequence and its
// order at once.
std::vector<PointerKind> kinds(const InputState& in) {
  std::vector<PointerKind> out;
  for (const auto& e : in.pointer_events) out.push_back(e.kind);
  return out;
}

TEST(Keys, NamesTable) {
  struct Case {
    Key key;
    std::string_view name;
  };
  // The last three cases have no name: a code beyond the name table, an unidentified key and a
  // dead key. The space key's name is the character itself.
  const Case cases[] = {
      {Key::named(NamedKey::Space), " "},
      {Key::named(NamedKey::Meta), "Meta"},
      {Key::named(NamedKey::ArrowUp), "ArrowUp"},
      {Key::named(NamedKey::F12), "F12"},
      {Key::named(NamedKey::Escape), "Escape"},
      {Key::character("a"), "a"},
      {Key::named(static_cast<NamedKey>(kOtherNamedKey + 5)), ""},
      {Key::unidentified(42), ""},
      {Key::dead(0x301), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.key.name(), c.name);
}

TEST(Keys, PressRepeatRelease) {
  InputState in;
  in.key(0, Key::character("a"), true, false, "a");
  // The repeat adds its text, which makes "aa", but counts neither as a press nor as a second held
  // key.
  in.key(0, Key::character("a"), true, true, "a");
  EXPECT_EQ(in.pressed_keys.size(), 1u);
  EXPECT_EQ(in.repeated_keys.size(), 1u);
  EXPECT_EQ(in.held_keys.size(), 1u);
  EXPECT_EQ(in.typed_text, "aa");
  EXPECT_TRUE(in.activation);
  // Ends the frame: the records of presses and text go, while the key stays held because no
  // release has come.
  in.clear_frame();
  EXPECT_TRUE(in.pressed_keys.empty());
  EXPECT_TRUE(in.typed_text.empty());
  EXPECT_FALSE(in.activation);
  EXPECT_EQ(in.held_keys.size(), 1u);
  // Pressing the same key again does not hold it twice.
  in.key(0, Key::character("a"), true, false, "a");
  EXPECT_EQ(in.held_keys.size(), 1u);
  in.key(0, Key::character("a"), false, false, "");
  EXPECT_TRUE(in.held_keys.empty());
  EXPECT_EQ(in.released_keys.size(), 1u);
}

// key_pressed answers for the app: a press the overlay took doesn't count.
TEST(Keys, PressedLeavesOutTakenKeys) {
  InputState in;
  in.key(0, Key::named(NamedKey::Space), true, false, " ");
  in.key(0, Key::named(NamedKey::Tab), true, false, "");
  EXPECT_TRUE(in.key_pressed(" "));
  EXPECT_TRUE(in.key_pressed("Tab"));
  // Index 0 is Space, the first key pressed above. Taking it must not hide Tab.
  in.pressed_keys[0].taken = true;
  EXPECT_FALSE(in.key_pressed(" "));
  EXPECT_TRUE(in.key_pressed("Tab"));
  // A second, untaken press of the same key still counts.
  in.key(0, Key::named(NamedKey::Space), true, false, " ");
  EXPECT_TRUE(in.key_pressed(" "));
}

// With Shift up first, the key pressed as "A" is released as "a". An exact comparison would leave
// "A" held for good.
TEST(Keys, ShiftReleasedFirstStillReleasesCharacter) {
  InputState in;
  in.key(0, Key::named(NamedKey::Shift), true, false, "");
  in.key(0, Key::character("A"), true, false, "A");
  in.key(0, Key::named(NamedKey::Shift), false, false, "");
  in.key(0, Key::character("a"), false, false, "");
  EXPECT_TRUE(in.held_keys.empty());
}

TEST(Keys, ControlCharactersAreDropped) {
  // The second case loses its "x" too, because the text is dropped as a whole. C2 85 is U+0085, a
  // control character in two bytes, while C3 A9 is a printable letter and passes.
  const std::pair<std::string, std::string> cases[] = {
      {"\x03", ""}, {"x\x7f", ""}, {"\xc2\x85", ""}, {"\xc3\xa9", "\xc3\xa9"}, {"ok", "ok"}, {"\t", ""}};
  for (const auto& [text, typed] : cases) {
    InputState in;
    in.key(0, Key::character("c"), true, false, text);
    EXPECT_EQ(in.typed_text, typed);
  }
}

TEST(Focus, LosingFocusCancelsHeldState) {
  InputState in;
  in.pointer_move(0.5, 10, 20);
  in.key(1, Key::character("w"), true, false, "w");
  in.set_modifiers({true, true, false, false});
  in.button(1, MouseButton::Left, true);
  // Empties the frame's records, so the single event checked below can only come from losing
  // focus.
  in.clear_frame();
  in.focus(2, false);
  EXPECT_TRUE(in.held_keys.empty());
  // Keys dropped by the loss of focus are not reported as released.
  EXPECT_TRUE(in.released_keys.empty());
  EXPECT_FALSE(in.modifiers.alt || in.modifiers.control);
  EXPECT_EQ(in.buttons, 0);
  EXPECT_FALSE(in.primary_held);
  EXPECT_TRUE(in.primary_released);
  EXPECT_TRUE(in.focus_lost);
  ASSERT_EQ(in.pointer_events.size(), 1u);
  EXPECT_EQ(in.pointer_events[0].kind, PointerKind::Cancel);
  // Cancel carries the last known pointer position, here the one from the move.
  EXPECT_EQ(in.pointer_events[0].x, 10.0f);
  // Nothing held: no cancel.
  InputState idle;
  idle.focus(0, false);
  EXPECT_TRUE(idle.pointer_events.empty());
}

TEST(Buttons, CodesAndBits) {
  struct Case {
    MouseButton button;
    uint8_t code;
    uint8_t bit;
  };
  // Code and bit are given side by side since they follow different orders; Back even has code 0,
  // which is a real button here and not a missing one.
  const Case cases[] = {{MouseButton::Left, 2, 1},
                        {MouseButton::Right, 4, 2},
                        {MouseButton::Middle, 3, 4},
                        {MouseButton::Back, 0, 8},
                        {MouseButton::Forward, 1, 16}};
  for (const auto& c : cases) {
    InputState in;
    in.button(0, c.button, true);
    ASSERT_EQ(in.pointer_events.size(), 1u);
    EXPECT_EQ(in.pointer_events[0].button, c.code);
    EXPECT_EQ(in.pointer_events[0].kind, PointerKind::Press);
    EXPECT_EQ(in.buttons, c.bit);
    in.button(0, c.button, false);
    EXPECT_EQ(in.buttons, 0);
    EXPECT_EQ(in.pointer_events[1].kind, PointerKind::Release);
  }
  // A button without a code is ignored entirely, so it must leave no event.
  InputState other;
  other.button(0, MouseButton::Other, true);
  EXPECT_TRUE(other.pointer_events.empty());
}

TEST(Buttons, ClickWithinSixPixels) {
  // The limit itself still counts as a click: 6 pixels pass, 7 do not.
  const std::pair<float, bool> cases[] = {{5.0f, true}, {6.0f, true}, {7.0f, false}};
  for (auto [distance, click] : cases) {
    InputState in;
    in.pointer_move(0, 100, 100);
    in.button(0, MouseButton::Left, true);
    EXPECT_TRUE(in.primary_pressed && in.primary_held && in.click_candidate);
    in.pointer_move(0.1, 100 + distance, 100);
    in.button(0.2, MouseButton::Left, false);
    EXPECT_EQ(in.clicked, click) << distance;
    EXPECT_FALSE(in.click_candidate);
    // The release is reported whether or not it made a click.
    EXPECT_TRUE(in.primary_released);
  }
}

TEST(Wheel, SignAndScale) {
  struct Case {
    float dy;
    bool pixels;
    float scale;
    float expected;
  };
  // In the order of the cases: 1 * -100 = -100; -1 * -100 = 100 with the scale of 2 ignored; 30 /
  // 2 negated = -15; -4 / 1 negated = 4.
  const Case cases[] = {{1, false, 1, -100}, {-1, false, 2, 100}, {30, true, 2, -15}, {-4, true, 1, 4}};
  for (const auto& c : cases) {
    InputState in;
    in.wheel(0, 0, c.dy, c.pixels, c.scale);
    EXPECT_EQ(in.wheel_count, 1u);
    EXPECT_EQ(in.wheel_delta[1], c.expected);
    EXPECT_EQ(in.wheel_in_pixels, c.pixels);
  }
  InputState in;
  in.wheel(0, 0, 1, false, 1);
  in.wheel(0, 0, 1, false, 1);
  EXPECT_EQ(in.wheel_count, 2u);
  // Deltas within a frame add up: two events of -100 each.
  EXPECT_EQ(in.wheel_delta[1], -200);
  in.clear_frame();
  EXPECT_EQ(in.wheel_count, 0u);
  EXPECT_EQ(in.wheel_delta[1], 0);
}

TEST(Touch, PrimaryTouchDrivesThePointer) {
  InputState in;
  in.touch(0, 7, TouchPhase::Started, 10, 10);
  // The Move comes first, so the pointer is already at the finger when the press arrives.
  EXPECT_EQ(kinds(in), (std::vector{PointerKind::Move, PointerKind::Press}));
  EXPECT_EQ(in.pointer_type, PointerType::Touch);
  EXPECT_TRUE(in.primary_held);
  // A second finger changes nothing in the pointer stream.
  in.touch(0.1, 8, TouchPhase::Started, 50, 50);
  in.touch(0.1, 8, TouchPhase::Moved, 60, 60);
  in.touch(0.1, 8, TouchPhase::Ended, 60, 60);
  // Still the two events of the first finger, although the second one started, moved and ended.
  EXPECT_EQ(in.pointer_events.size(), 2u);
  EXPECT_EQ(in.pointer_position[0], 10.0f);
  in.touch(0.2, 7, TouchPhase::Moved, 12, 10);
  in.touch(0.3, 7, TouchPhase::Ended, 12, 10);
  // Two Moves precede the Release: one from the Moved phase and one that Ended sends itself. Leave
  // comes last, since a lifted finger no longer points anywhere.
  EXPECT_EQ(kinds(in), (std::vector{PointerKind::Move, PointerKind::Press, PointerKind::Move, PointerKind::Move,
                                    PointerKind::Release, PointerKind::Leave}));
  // The finger travelled from x = 10 to 12, which is within the click distance.
  EXPECT_TRUE(in.clicked);
  EXPECT_FALSE(in.pointer_inside);
  EXPECT_FALSE(in.primary_touch);
  EXPECT_TRUE(in.active_touches.empty());
}

TEST(Touch, CancelledPrimary) {
  InputState in;
  in.touch(0, 1, TouchPhase::Started, 5, 5);
  in.clear_frame();
  in.touch(0.1, 1, TouchPhase::Cancelled, 5, 5);
  // There is no Release in the sequence: Cancel takes its place, yet primary_released is set just
  // as for a normal release.
  EXPECT_EQ(kinds(in), (std::vector{PointerKind::Cancel, PointerKind::Leave}));
  EXPECT_EQ(in.buttons, 0);
  EXPECT_TRUE(in.primary_released);
  EXPECT_FALSE(in.clicked);
}

TEST(Files, DropAndHover) {
  InputState in;
  in.pointer_move(0, 3, 4);
  in.file_hovered();
  EXPECT_TRUE(in.hovering_file);
  in.file_dropped("/tmp/x.png");
  EXPECT_FALSE(in.hovering_file);
  ASSERT_EQ(in.dropped_files.size(), 1u);
  // A drop has no coordinates of its own and takes the last pointer position, set by the move to
  // (3, 4).
  EXPECT_EQ(in.dropped_files[0].position[1], 4.0f);
  EXPECT_TRUE(in.activation);
  in.window_moved(100, 200);
  EXPECT_EQ((*in.window_position)[0], 100.0f);
}

TEST(Scripted, PointerSources) {
  ScriptedInput orbit{std::nullopt, true, std::nullopt, false};
  auto p = scripted_pointer(orbit, 0, 120, 0.0, 1440, 900);
  ASSERT_TRUE(p);
  // At t = 0 the cosine is 1 and the sine 0, so x = 0.75 * 1440 = 1080 and y = 0.5 * 900 = 450.
  EXPECT_EQ((*p)[0], 1080.0f);
  EXPECT_EQ((*p)[1], 450.0f);

  // All three sources are set here, and the move must win over the orbit and the fixed pointer.
  ScriptedInput move{std::array{100.0f, 150.0f, 380.0f, 150.0f}, true, std::array{1.0f, 1.0f}, false};
  EXPECT_EQ((*scripted_pointer(move, 0, 60, 0, 480, 300))[0], 100.0f);
  // The last of 60 frames reaches the end exactly: 100 + 280 * 59 / 59 = 380.
  EXPECT_EQ((*scripted_pointer(move, 59, 60, 1, 480, 300))[0], 380.0f);
  // A one-frame run still divides by one.
  EXPECT_EQ((*scripted_pointer(move, 0, 1, 0, 480, 300))[0], 100.0f);
  // Ends at the far sides of the f32 range: the path stays finite between them.
  ScriptedInput far{std::array{-3e38f, 3e38f, 3e38f, -3e38f}, false, std::nullopt, false};
  // The distance is 6e38, more than f32 can hold, so these frames go through the f64 branch. The
  // two axes run in opposite directions and must mirror each other.
  for (uint64_t i : {0u, 1u, 30u, 59u}) {
    auto p = *scripted_pointer(far, i, 60, 0, 480, 300);
    EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1])) << i;
    EXPECT_EQ(p[0], -p[1]) << i;
  }
  EXPECT_EQ((*scripted_pointer(far, 59, 60, 1, 480, 300))[0], 3e38f);

  ScriptedInput fixed{std::nullopt, false, std::array{7.0f, 8.0f}, false};
  EXPECT_EQ((*scripted_pointer(fixed, 3, 10, 0.05, 10, 10))[1], 8.0f);
  // With no source set there is no position at all, rather than (0, 0).
  EXPECT_FALSE(scripted_pointer(ScriptedInput{}, 0, 1, 0, 10, 10));
}

TEST(Scripted, PressWithoutPointerPressesAtOrigin) {
  InputState in;
  ScriptedInput press{std::nullopt, false, std::nullopt, true};
  // Frame 0 is the only one that presses. With no pointer option no Move is added, so the Press
  // stands alone at the initial position.
  apply_scripted_input(in, press, 0, 10, 0.0, 100, 100);
  ASSERT_EQ(in.pointer_events.size(), 1u);
  EXPECT_EQ(in.pointer_events[0].kind, PointerKind::Press);
  EXPECT_EQ(in.pointer_events[0].button, 2);
  EXPECT_EQ(in.pointer_events[0].x, 0.0f);
  EXPECT_TRUE(in.primary_held && in.primary_pressed && in.activation);
  in.clear_frame();
  apply_scripted_input(in, press, 1, 10, 0.1, 100, 100);
  EXPECT_TRUE(in.pointer_events.empty());
  EXPECT_TRUE(in.primary_held);  // never released during the run
}

}  // namespace
}  // namespace kestro
