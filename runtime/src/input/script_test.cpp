/*
 * Checks the script text from parsing to frames. The parsing tests hand text to parse_script with
 * a small verb table and compare the events, counts and exact failure messages; the reading test
 * goes through real files, so that the path prefix is checked too. The apply tests then feed
 * parsed events through apply_scripted_input, with room reserved beforehand and clear_frame called
 * between frames, and watch the InputState an app would see. The verb table's order matters, since
 * a request carries its verb as an index into it.
 */
#include "runtime/src/input/script.h"

#include <gtest/gtest.h>

#include <cmath>

#include <kestro/options.h>

#include "runtime/src/alloc/alloc.h"
#include "runtime/src/base/test_files.h"
#include "runtime/src/format/escape.h"
#include "runtime/src/input/input.h"

namespace kestro {
namespace {

// Turns an infinite or NaN result into no value, so the verb's argument is refused just as text
// that isn't a number is.
std::optional<double> parse_level(std::string_view text) {
  auto v = parse_real(text);
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

// An app's verbs: one with an argument, one without.
const ScriptVerbRow kVerbs[] = {
    {.name = "form", .parse = parse_level, .expected = "a form"},
    {.name = "stir"},
};

// A text that fails to parse marks the test failed with the parser's message and yields an empty
// script, so callers check the event count before indexing.
Script parsed(std::string_view text) {
  auto script = parse_script(text, kVerbs);
  EXPECT_TRUE(script) << script.error();
  return script ? std::move(script.value()) : Script{};
}

TEST(ScriptParse, EveryVerbBecomesItsEvent) {
  // Fourteen lines give twelve events, since the comment and the blank line give none. The text
  // also mixes in a CRLF ending, a tab between words, a trailing comment and a key name in lower
  // case.
  const Script s = parsed(
      "# a drag, a key and the app's own verbs\n"
      "\n"
      "0 pointer 120 80\r\n"
      "0.5\tpress   # held\n"
      "1 pointer -3.5 1e2\n"
      "1 release\n"
      "2 key ArrowUp\n"
      "2 key arrowdown\n"
      "2 key Space\n"
      "2 key 3\n"
      "2 key é\n"
      "3 wheel -40\n"
      "4 form 2.5\n"
      "4 stir\n");
  // Stops the test on a wrong count, because the loop below indexes the twelve expected actions by
  // event.
  ASSERT_EQ(s.events.size(), 12u);
  const ScriptAction actions[] = {ScriptAction::Pointer, ScriptAction::Press, ScriptAction::Pointer,
                                  ScriptAction::Release, ScriptAction::Key,   ScriptAction::Key,
                                  ScriptAction::Key,     ScriptAction::Key,   ScriptAction::Key,
                                  ScriptAction::Wheel,   ScriptAction::App,   ScriptAction::App};
  for (size_t i = 0; i < s.events.size(); ++i) EXPECT_EQ(s.events[i].action, actions[i]) << i;
  EXPECT_EQ(s.events[1].seconds, 0.5);
  EXPECT_EQ(s.events[2].point, (std::array{-3.5f, 100.0f}));
  EXPECT_EQ(s.events[4].key.name(), "ArrowUp");
  EXPECT_EQ(s.events[5].key.name(), "ArrowDown");
  EXPECT_EQ(s.events[6].key.name(), " ");
  EXPECT_EQ(s.events[7].key.kind, KeyKind::Character);
  EXPECT_EQ(s.events[7].key.text, "3");
  EXPECT_EQ(s.events[8].key.text, "é");
  EXPECT_EQ(s.events[9].point[1], -40.0f);
  EXPECT_EQ(s.events[10].request.verb, 0u);
  EXPECT_EQ(s.events[10].request.value, 2.5);
  EXPECT_EQ(s.events[11].request.verb, 1u);
  // The wheel event belongs to none of the three counts: 5 keys, 4 pointer events (two moves, a
  // press, a release) and 2 requests make 11 of the 12 events.
  EXPECT_EQ(s.key_events, 5u);
  EXPECT_EQ(s.pointer_events, 4u);
  EXPECT_EQ(s.requests, 2u);
}

TEST(ScriptParse, BadLinesAreNamedByNumber) {
  struct Case {
    std::string_view text;
    std::string_view failure;
  };
  const Case cases[] = {
      {"1 jump", "1: 'jump' is not a verb (key, pointer, press, release, wheel, form, stir)"},
      {"# c\n\nsoon key a", "3: 'soon' is not a time in seconds (a number at or after 0)"},
      {"-1 press", "1: '-1' is not a time in seconds (a number at or after 0)"},
      {"nan press", "1: 'nan' is not a time in seconds (a number at or after 0)"},
      {"inf press", "1: 'inf' is not a time in seconds (a number at or after 0)"},
      {"2 press\n1.5 release", "2: the time '1.5' comes before the previous event's 2"},
      {"2", "1: no verb after the time"},
      {"1 key", "1: key takes one key name"},
      {"1 key a b", "1: key takes one key name"},
      {"1 key ab", "1: 'ab' is not a key (a key value such as ArrowUp or Space, or one character)"},
      {"1 key \x01", "1: '\\x01' is not a key (a key value such as ArrowUp or Space, or one character)"},
      {"1 key \xc3", "1: '\xc3' is not a key (a key value such as ArrowUp or Space, or one character)"},
      {"1 pointer 3", "1: pointer takes X and Y in logical pixels"},
      {"1 pointer 3 y", "1: 'y' is not a finite number"},
      {"1 pointer 1e39 0", "1: '1e39' is not a finite number"},
      {"1 press now", "1: press takes nothing after it"},
      {"1 wheel", "1: wheel takes DY in pixels"},
      {"1 wheel down", "1: 'down' is not a finite number"},
      {"1 form", "1: form takes a form"},
      {"1 form square", "1: 'square' is not a form"},
      {"1 stir 2", "1: stir takes nothing after it"},
      {"1 pointer 1 2 3 4", "1: too many words"},
      {"1 Press", "1: 'Press' is not a verb (key, pointer, press, release, wheel, form, stir)"},
  };
  for (const Case& c : cases) {
    auto script = parse_script(c.text, kVerbs);
    ASSERT_FALSE(script) << c.text;
    EXPECT_EQ(script.error(), c.failure) << c.text;
  }
}

TEST(ScriptRead, FailuresNameTheFileEscaped) {
  testing::TempDir dir;
  // The tab in the name makes the escaped path differ from the raw one.
  const std::string bad = dir.write("a\tb.txt", {'1', ' ', 'x', '\n'});
  auto read = read_script(bad, kVerbs);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), escaped(bad) + ":1: 'x' is not a verb (key, pointer, press, release, wheel, form, stir)");
  auto missing = read_script(dir.file("none.txt"), kVerbs);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), escaped(dir.file("none.txt")) + ": doesn't open: No such file or directory");
  // A folder opens but fails on reading; the system's reason follows the prefix, so just the start
  // of the message is compared.
  auto folder = read_script(dir.path.string(), kVerbs);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().rfind(escaped(dir.path.string()) + ": doesn't read: ", 0), 0u) << folder.error();
  // The last line has no newline and must still give its event.
  const std::string good = dir.write("good.txt", {'0', ' ', 's', 't', 'i', 'r'});
  auto ok = read_script(good, kVerbs);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok.value().events.size(), 1u);
}

// Events reach the frame whose time is the first at or after theirs, in order,
// each once, and arrive as the window's would.
TEST(ScriptApply, EventsLandOnTheirFrames) {
  const Script s = parsed(
      "0 pointer 10 20\n"
      "0 press\n"
      "0.15 pointer 40 20\n"
      "0.2 release\n"
      "0.2 key Space\n"
      "0.3 wheel 50\n"
      "0.3 form 3\n");
  InputState in;
  reserve_script_input(in, s);
  ScriptedInput script{std::nullopt, false, std::nullopt, false, s.events, 0};
  std::vector<std::vector<PointerKind>> kinds;
  for (uint64_t i = 0; i < 5; ++i) {
    // Frames fall at 0, 0.1, 0.2, 0.3 and 0.4, so the event at 0.15 waits for frame 2 and joins
    // those at 0.2. Dividing gives the double nearest to 0.3, so the events at 0.3 are due in
    // frame 3.
    const double t = static_cast<double>(i) / 10.0;
    apply_scripted_input(in, script, i, 5, t, 100, 100);
    std::vector<PointerKind> frame;
    for (const PointerEvent& e : in.pointer_events) frame.push_back(e.kind);
    kinds.push_back(frame);
    if (i == 0) {
      EXPECT_TRUE(in.primary_held && in.primary_pressed);
      EXPECT_EQ(in.pointer_position, (std::array{10.0f, 20.0f}));
    }
    if (i == 2) {
      EXPECT_EQ(in.pointer_position, (std::array{40.0f, 20.0f}));
      EXPECT_TRUE(in.primary_released && !in.primary_held);
      EXPECT_FALSE(in.clicked);  // moved too far for a click
      EXPECT_TRUE(in.key_pressed(" "));
      EXPECT_EQ(in.typed_text, " ");
      // A key event presses and releases within one frame, so the key counts as pressed yet is not
      // left held.
      EXPECT_TRUE(in.held_keys.empty());
    }
    if (i == 3) {
      EXPECT_EQ(in.wheel_delta[1], 50.0f);
      ASSERT_EQ(in.requests.size(), 1u);
      EXPECT_EQ(in.requests[0].verb, 0u);
      EXPECT_EQ(in.requests[0].value, 3.0);
    } else {
      EXPECT_TRUE(in.requests.empty()) << i;
    }
    // Must follow the checks: it empties the frame's lists, and without it frame 4 would still
    // show the request from frame 3.
    in.clear_frame();
  }
  using K = PointerKind;
  const std::vector<std::vector<PointerKind>> want = {{K::Move, K::Press}, {}, {K::Move, K::Release}, {}, {}};
  EXPECT_EQ(kinds, want);
  EXPECT_EQ(script.next_event, s.events.size());
}

TEST(ScriptApply, AllocatesNothingOnceReserved) {
  // Without counting, a result of zero allocations would prove nothing.
  if (!alloc::counting()) GTEST_SKIP() << "allocations are not counted in this build";
  const Script s =
      parsed("0 pointer 1 2\n0 press\n0 key ArrowUp\n0 key é\n0 key Space\n0 wheel 3\n0 form 1\n0 stir\n0 release\n");
  InputState in;
  reserve_script_input(in, s);
  ScriptedInput script{std::nullopt, false, std::nullopt, false, s.events, 0};
  // Taken after parsing and reserving, which may allocate, so the count covers the applying alone.
  const alloc::Mark before = alloc::mark();
  apply_scripted_input(in, script, 0, 1, 0.0, 100, 100);
  EXPECT_EQ(alloc::since(before).thread, 0u);
  // Shows that the events did arrive, so the zero above doesn't come from a frame that applied
  // nothing.
  EXPECT_EQ(in.pressed_keys.size(), 3u);
  EXPECT_EQ(in.requests.size(), 2u);
}

}  // namespace
}  // namespace kestro
