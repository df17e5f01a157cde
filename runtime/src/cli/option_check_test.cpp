/*
 * Runs the command-line check on whole argument lists and compares every line it returns, in
 * order. The warnings helper turns a row's arguments into a full list and passes it to
 * option_warnings with the rows of a small made-up app, which are looked up beside the runtime's
 * own. One table covers typos, bad values, repeats and shadowed options, a second the declared
 * size named for a bad --size, and a third edit_distance, which decides the suggested names.
 */
#include "runtime/src/cli/option_check.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace kestro {
namespace {

// Accepts whatever parse_real does, so inf and nan would pass too, while "\n" fails because
// nothing is trimmed. The run is a parameter only because every accepts callback is handed it.
bool any_speed(std::string_view value, const RunOptions&) { return parse_real(value).has_value(); }

// An app's own rows, as an app declares them in its config.
const OptionText kToy[] = {
    {.name = "--speed", .value = "V", .check = {any_speed, "a number", "1"}},
    {.name = "--label", .value = "TEXT"},
    {.name = "--loud"},
};

// The toy app declares the runtime's usual size.
std::vector<std::string> warnings(std::vector<std::string> args, std::array<float, 2> size = {1440.0f, 900.0f}) {
  // option_warnings starts at index 1, so without a program name in front the first argument under
  // test would be skipped. The list is taken by value, so the insertion leaves the table's row as
  // it was.
  args.insert(args.begin(), "toy");
  // The size reaches only the text of a bad or missing --size; the run itself is parsed without
  // it.
  return option_warnings(args, kToy, size);
}

using Lines = std::vector<std::string>;

// Comparing complete lists makes an extra line fail a row just as a missing one does, and a row
// with no lines asserts silence.
TEST(OptionCheck, NamesEveryArgumentTheRunLeavesOut) {
  struct Case {
    // Without the program name, which the helper adds.
    std::vector<std::string> args;
    // In the order of the arguments, not grouped by kind of problem.
    Lines lines;
  };
  // Several rows turn on how arguments are consumed. In "--size --at 1" the word --at is reported
  // as a bad size, yet the scan moves on by one only, so --at is still read with 1 as its value.
  // In "--szie 160x100" the unknown dashed word takes the undashed word after it, giving one line.
  // A suggestion needs a distance of at most 2 and a third of the longer name: szie to size is 1,
  // and 3 * 1 <= 4. "--bench=x --frames 7" falls back to 7, since a count that doesn't parse
  // leaves --frames in force.
  const Case cases[] = {
      // Nothing to say.
      {{}, {}},
      {{"--capture", "a.png", "--size", "160x100", "--scale", "1", "--at", "0", "--speed", "2", "--loud"}, {}},
      {{"--bench", "5", "--warmup", "1", "--json", "r.json", "--size", "8x8"}, {}},
      {{"--bench", "--frames", "9"}, {}},
      {{"--capture", "a.png", "--compare", "b.png", "--tolerance", "0"}, {}},
      {{"--fullscreen", "--present", "MAILBOX", "--latency", "3", "--render-scale", "auto", "--label", "x"}, {}},
      // NAME=VALUE is NAME VALUE.
      {{"--capture=a.png", "--size=160x100", "--speed=3", "--label="}, {}},
      {{"--bench=4", "--json=r.json"}, {}},
      {{"--capture=a.png", "--at="}, {"--at \"\" is not a time in seconds (within 10000000 frames): using 2"}},
      {{"--capture", "a.png", "--at=1"}, {}},
      // A value that names another option is read as the value and as that option.
      {{"--capture", "a.png", "--size", "--at", "1"}, {"--size --at is not WxH: using 1440x900"}},
      // Typos and other forms, with the nearest option when one is close.
      {{"--szie", "160x100"}, {"--szie: not an option; did you mean --size?"}},
      {{"--szie=160x100"}, {"--szie: not an option; did you mean --size?"}},
      {{"-size", "1x1"}, {"-size: not an option; did you mean --size?"}},
      {{"--SPEED", "2"}, {"--SPEED: not an option; did you mean --speed?"}},
      {{"--spede"}, {"--spede: not an option; did you mean --speed?"}},
      {{"--captrue", "a.png"}, {"--captrue: not an option; did you mean --capture?"}},
      {{"--wibble"}, {"--wibble: not an option"}},
      {{"-x"}, {"-x: not an option"}},
      {{"size"}, {"size: not an option; did you mean --size?"}},
      {{"stray", "--loud"}, {"stray: not an option"}},
      {{""}, {"\"\": not an option"}},
      {{"--bad\x1b[2J"}, {"--bad\\x1b[2J: not an option"}},
      {{"--loud=1"}, {"--loud=1: --loud takes no value"}},
      {{"--orbit=yes"}, {"--orbit=yes: --orbit takes no value"}},
      // Bad values: what was given and what is used instead.
      {{"--capture", "a.png", "--size", "160X100"}, {"--size 160X100 is not WxH: using 1440x900"}},
      {{"--capture", "a.png", "--size=0x10"}, {"--size 0x10 is not WxH: using 1440x900"}},
      {{"--capture", "a.png", "--at", "3s"}, {"--at 3s is not a time in seconds (within 10000000 frames): using 2"}},
      {{"--capture", "a.png", "--fps", "1", "--at", "1e8"},
       {"--at 1e8 is not a time in seconds (within 10000000 frames): using 2"}},
      {{"--capture", "a.png", "--scale", "0"}, {"--scale 0 is not a scale above 0: using 2"}},
      {{"--capture", "a.png", "--fps", "0"}, {"--fps 0 is not a rate from 0.001 to 1000000: using 60"}},
      {{"--capture", "a.png", "--move", "0,0,1"}, {"--move 0,0,1 is not X0,Y0,X1,Y1: using none"}},
      {{"--capture", "a.png", "--pointer", "nan,1"}, {"--pointer nan,1 is not X,Y: using none"}},
      {{"--present", "vsinc"}, {"--present vsinc is not fifo, vsync, immediate or mailbox: using fifo"}},
      {{"--latency", "-1"}, {"--latency -1 is not a count: using 2"}},
      {{"--render-scale", "2"}, {"--render-scale 2 is not auto or a share in (0, 1]: using auto"}},
      {{"--bench", "many"}, {"--bench many is not a count: using 600"}},
      {{"--bench=x", "--frames", "7"}, {"--bench x is not a count: using 7"}},
      {{"--bench", "--warmup", "lots"}, {"--warmup lots is not a count: using 60"}},
      {{"--capture", "a.png", "--compare", "b.png", "--tolerance", "nan"},
       {"--tolerance nan is not a finite number: using 2"}},
      {{"--speed", "fast"}, {"--speed fast is not a number: using 1"}},
      {{"--capture", "a.png", "--size"}, {"--size: no value: using 1440x900"}},
      {{"--label"}, {"--label: no value: ignored"}},
      {{"--capture"}, {"--capture: no value: ignored"}},
      {{"--speed", "\n"}, {"--speed \\n is not a number: using 1"}},
      // The first of an option counts; the others are named.
      {{"--speed", "1", "--speed=2"}, {"--speed 2: ignored, the first --speed counts"}},
      {{"--capture", "a.png", "--size", "8x8", "--size", "9x9"}, {"--size 9x9: ignored, the first --size counts"}},
      {{"--loud", "--loud"}, {}},
      // Options another one shadows.
      {{"--capture", "a.png", "--bench", "--frames", "3", "--warmup", "1", "--json", "r.json"},
       {"--bench: ignored beside --capture", "--frames: ignored beside --capture", "--warmup: ignored beside --capture",
        "--json: ignored beside --capture"}},
      {{"--record", "a.mp4", "--bench", "10"}, {"--bench: ignored beside --record"}},
      {{"--join", "a.mp4", "--bench", "10"}, {"--bench: ignored beside --join"}},
      {{"--bench", "--from", "1", "--part", "1/2"},
       {"--from: ignored beside --bench", "--part: ignored beside --bench"}},
      {{"--record", "a.mp4", "--compare", "b.png", "--tolerance", "1"},
       {"--compare: ignored without --capture", "--tolerance: ignored without --capture"}},
      {{"--capture", "a.png", "--tolerance", "1"}, {"--tolerance: ignored without --compare"}},
      {{"--bench", "--at", "1", "--compare", "b.png"},
       {"--at: ignored beside --bench", "--compare: ignored without --capture"}},
      {{"--bench", "5", "--frames", "9"}, {"--frames: ignored beside --bench N"}},
      // The recording's quality: a whole level from 0 to 100, only with --record.
      {{"--record", "a.mp4", "--quality", "0"}, {}},
      {{"--record", "a.webm", "--quality", "100", "--script", "s.txt"}, {}},
      {{"--record", "a.mp4", "--quality", "101"}, {"--quality 101 is not a quality from 0 to 100: using 60"}},
      {{"--record", "a.mp4", "--quality", "-1"}, {"--quality -1 is not a quality from 0 to 100: using 60"}},
      {{"--record", "a.mp4", "--quality", "high"}, {"--quality high is not a quality from 0 to 100: using 60"}},
      {{"--record", "a.mp4", "--quality", "2.5"}, {"--quality 2.5 is not a quality from 0 to 100: using 60"}},
      {{"--record", "a.mp4", "--quality"}, {"--quality: no value: using 60"}},
      {{"--capture", "a.png", "--quality", "90"}, {"--quality: ignored without --record"}},
      {{"--join", "a.mp4", "--quality", "90"}, {}},
      {{"--bench", "--quality", "90", "--script", "s.txt"}, {"--quality: ignored beside --bench"}},
      {{"--quality", "90", "--script", "s.txt"},
       {"--quality: ignored without --capture, --record or --bench",
        "--script: ignored without --capture, --record or --bench"}},
      {{"--capture", "a.png", "--fullscreen", "--present", "fifo", "--latency", "1"},
       {"--fullscreen: ignored without a window", "--present: ignored without a window",
        "--latency: ignored without a window"}},
      {{"--size", "8x8", "--orbit", "--json", "r.json", "--compare", "b.png"},
       {"--size: ignored without --capture, --record or --bench",
        "--orbit: ignored without --capture, --record or --bench",
        "--json: ignored without --capture, --record or --bench",
        "--compare: ignored without --capture, --record or --bench"}},
      // Options every run uses are never shadowed.
      {{"--capture", "a.png", "--stats", "--clean", "--reduced-motion", "--render-scale", "0.5", "--speed", "1"}, {}},
  };
  for (const Case& c : cases) {
    // Joins the arguments into a label, which also works for the row that has none.
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    // The helper's default size applies here, hence 1440x900 in the lines about --size.
    EXPECT_EQ(warnings(c.args), c.lines) << what;
  }
}

// A bad or missing --size falls back to the size the app declares, which the
// line names.
TEST(OptionCheck, ABadSizeNamesTheAppsDeclaredSize) {
  // Each row carries its own declared size, so a line that named a fixed size instead would fail.
  struct Case {
    std::vector<std::string> args;
    std::array<float, 2> declared;
    Lines lines;
  };
  // 160X100 fails because the separator is a small x. 0x1 has the WxH shape but a width of zero,
  // and is still expected to be refused. The fractional size shows that the fallback is echoed
  // unrounded; a good --size gives no line whatever the app declares.
  const Case cases[] = {
      {{"--capture", "a.png", "--size", "160X100"}, {640.0f, 400.0f}, {"--size 160X100 is not WxH: using 640x400"}},
      {{"--capture", "a.png", "--size"}, {640.0f, 400.0f}, {"--size: no value: using 640x400"}},
      {{"--capture", "a.png", "--size", "0x1"}, {320.5f, 200.25f}, {"--size 0x1 is not WxH: using 320.5x200.25"}},
      {{"--capture", "a.png", "--size", "160x100"}, {640.0f, 400.0f}, {}},
  };
  // back() needs at least one argument, so a row with an empty list can't be added here without
  // another label.
  for (const Case& c : cases) EXPECT_EQ(warnings(c.args, c.declared), c.lines) << c.args.back();
}

// Swaps matter because they are common typos: szie would cost 2 as two replacements but costs 1 as
// a swap.
TEST(OptionCheck, EditDistanceCountsASwapAsOneStep) {
  struct Case {
    std::string_view a, b;
    size_t distance;
  };
  // The pair ca and abc marks the limit of the swap rule. Swapping to ac and then inserting b
  // between the two would take 2 steps, but edit_distance only swaps characters that are
  // neighbours in both texts, so the result is 3. The empty text costs one step for each character
  // of the other.
  const Case cases[] = {
      {"", "", 0},    {"size", "size", 0}, {"szie", "size", 1},      {"sie", "size", 1}, {"sizee", "size", 1},
      {"", "abc", 3}, {"fps", "at", 3},    {"palete", "palette", 1}, {"ca", "abc", 3},   {"kitten", "sitting", 3},
  };
  for (const Case& c : cases) {
    // The two orders must agree, although the first text sets the number of rounds and the second
    // the width of the rows, so each order fills a table of another shape when the lengths differ.
    EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " " << c.b;
    EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << c.b << " " << c.a;
  }
}

}  // namespace
}  // namespace kestro
