/*
 * Checks the path from an argument list to the options, to the warnings about it and to the
 * starting state. The tests run tables of cases through the reader or through the runtime's option
 * check, the latter with the options the app's config declares. Reading and warning are tested
 * apart because the reader falls back silently while the check puts the same fallback into words.
 */
#include <gtest/gtest.h>

#include "desktop/src/vitrel/config.h"
#include "desktop/src/vitrel/vitrel.h"
#include "runtime/src/cli/option_check.h"

namespace vitrel {
namespace {

// The first entry stands for the program's path and is not read as an option, so one is put in
// front. The list is taken by value, which leaves the case's own arguments unchanged for the
// failure message.
VitrelOptions read(std::vector<std::string> args) {
  args.insert(args.begin(), "vitrel");
  return read_vitrel_options(args);
}

// Each case states all three values, so an option that disturbs another one's field fails too.
TEST(VitrelOptions, Scan) {
  struct Case {
    std::vector<std::string> args;
    double yaw;
    uint64_t form;
    double palette;
  };
  // Some cases tell similar rules apart. -2 and -3 both give 0, where wrapping them by four would
  // give 2 and 1. 1e30 saturates to form 3, but "inf" does not parse and leaves 0. In "--yaw
  // --form 2" the yaw takes "--form" as its value and fails, yet the form is still found, since
  // each option is looked up on its own.
  const Case cases[] = {
      {{}, 2.55, 0, 0.0},
      {{"--form", "1"}, 2.55, 1, 0.0},
      {{"--form", "2.9"}, 2.55, 2, 0.0},
      {{"--form", "4"}, 2.55, 0, 0.0},
      {{"--form", "5"}, 2.55, 1, 0.0},
      {{"--form", "7"}, 2.55, 3, 0.0},
      {{"--form", "-2"}, 2.55, 0, 0.0},
      {{"--form", "-3"}, 2.55, 0, 0.0},
      {{"--form", "x"}, 2.55, 0, 0.0},
      {{"--form", "1e30"}, 2.55, 3, 0.0},
      {{"--form", "nan"}, 2.55, 0, 0.0},
      {{"--yaw"}, 2.55, 0, 0.0},
      {{"--yaw", "--form", "2"}, 2.55, 2, 0.0},
      {{"--yaw", "1", "--yaw", "2"}, 1.0, 0, 0.0},
      {{"--yaw", "bad", "--yaw", "2"}, 2.55, 0, 0.0},
      // NAME=VALUE is NAME VALUE; the first of either form counts.
      {{"--yaw=1"}, 1.0, 0, 0.0},
      {{"--yaw=1", "--yaw", "2"}, 1.0, 0, 0.0},
      {{"--form=2", "--palette=1.5"}, 2.55, 2, 1.5},
      {{"--yaw="}, 2.55, 0, 0.0},
      {{"--yaws=1"}, 2.55, 0, 0.0},
      // Forms and palettes by name, in any case.
      {{"--form", "ring"}, 2.55, 0, 0.0},
      {{"--form", "arch"}, 2.55, 1, 0.0},
      {{"--form", "Cushion"}, 2.55, 2, 0.0},
      {{"--form", "DISC"}, 2.55, 3, 0.0},
      {{"--form=disc"}, 2.55, 3, 0.0},
      {{"--form", "discs"}, 2.55, 0, 0.0},
      {{"--palette", "spectrum"}, 2.55, 0, 0.0},
      {{"--palette", "citrus"}, 2.55, 0, 1.0},
      {{"--palette", "Orchid"}, 2.55, 0, 2.0},
      {{"--palette", "GLACIER"}, 2.55, 0, 3.0},
      {{"--palette", "orchid blue"}, 2.55, 0, 0.0},
      {{"--palette", "5.5"}, 2.55, 0, 5.5},
      {{"--palette", "-1"}, 2.55, 0, -1.0},
      {{"--palette", ""}, 2.55, 0, 0.0},
      // Values that are not finite fall back to the defaults.
      {{"--yaw", "nan"}, 2.55, 0, 0.0},
      {{"--yaw", "inf"}, 2.55, 0, 0.0},
      {{"--yaw", "-Infinity"}, 2.55, 0, 0.0},
      {{"--yaw", "1e39"}, 2.55, 0, 0.0},  // infinite as an f32
      {{"--yaw", "-1e38"}, -1e38, 0, 0.0},
      {{"--form", "inf"}, 2.55, 0, 0.0},
      {{"--form", "-inf"}, 2.55, 0, 0.0},
      {{"--palette", "nan"}, 2.55, 0, 0.0},
      {{"--palette", "-inf"}, 2.55, 0, 0.0},
      {{"--palette", "1e300"}, 2.55, 0, 1e300},
  };
  // The comparisons are exact: a value is expected to come through as the same double, even 1e300
  // for the palette.
  for (const auto& c : cases) {
    VitrelOptions o = read(c.args);
    std::string what;
    // Joins the arguments so that a failure names its case; the case without arguments shows as
    // blank.
    for (auto& a : c.args) what += a + " ";
    EXPECT_EQ(o.yaw, c.yaw) << what;
    EXPECT_EQ(o.form, c.form) << what;
    EXPECT_EQ(o.palette, c.palette) << what;
  }
  // Only the program path: absent.
  EXPECT_EQ(read_vitrel_options(std::vector<std::string>{"--yaw"}).yaw, 2.55);
}

// Both ends of the range are accepted and 2.001 is not. A refused value has to give 1, the
// default, rather than the nearer end.
TEST(VitrelOptions, ListenStrengthIsFromZeroToTwo) {
  struct Case {
    std::vector<std::string> args;
    double strength;
  };
  // "-0" may come back as negative zero, which compares equal to 0.0.
  const Case cases[] = {
      {{}, 1.0},
      {{"--listen-strength", "0"}, 0.0},
      {{"--listen-strength", "2"}, 2.0},
      {{"--listen-strength=0.35"}, 0.35},
      {{"--listen-strength", "-0"}, 0.0},
      {{"--listen-strength", "2.001"}, 1.0},
      {{"--listen-strength", "-0.5"}, 1.0},
      {{"--listen-strength", "nan"}, 1.0},
      {{"--listen-strength", "inf"}, 1.0},
      {{"--listen-strength", "loud"}, 1.0},
      {{"--listen-strength"}, 1.0},
      {{"--listen-strength", "0.5", "--listen-strength", "2"}, 0.5},
  };
  for (const auto& c : cases) {
    std::string what;
    for (auto& a : c.args) what += a + " ";
    EXPECT_EQ(read(c.args).listen_strength, c.strength) << what;
  }
  // Sets the field directly, without the parser, to show that initial_state hands the strength on
  // unchanged.
  VitrelOptions o;
  o.listen_strength = 0.25;
  EXPECT_EQ(initial_state(o, 800, 600).listening.strength, 0.25);
  EXPECT_EQ(initial_state({}, 800, 600).listening.strength, 1.0);
}

// The sculpture's options, as its config declares them to the runtime, are
// known to the check of the argument list.
TEST(VitrelOptions, TheCheckKnowsTheSculpturesOptions) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  // An empty list of lines means that no warning may appear. For a refused value the line names
  // the default that stays in force, so these texts also pin the defaults written in the option
  // table.
  const Case cases[] = {
      {{"--yaw", "1", "--form", "disc", "--palette", "Orchid", "--listen", "a.flac"}, {}},
      {{"--form=2", "--palette=0.5", "--yaw=-1"}, {}},
      {{"--form", "donut"}, {"--form donut is not a form (a number, ring, arch, cushion or disc): using 0"}},
      {{"--palette", "teal"},
       {"--palette teal is not a palette (a number, spectrum, citrus, orchid or glacier): using 0"}},
      {{"--yaw", "1e39"}, {"--yaw 1e39 is not an angle in radians: using 2.55"}},
      {{"--palete", "2"}, {"--palete: not an option; did you mean --palette?"}},
      {{"--fomr", "1"}, {"--fomr: not an option; did you mean --form?"}},
      // --from is the runtime's (a headless run's start), not a misspelt --form.
      {{"--from", "1"}, {"--from: ignored without --capture, --record or --bench"}},
      {{"--listen"}, {"--listen: no value: ignored"}},
      {{"--listen-strength", "0"}, {}},
      {{"--listen-strength", "3"}, {"--listen-strength 3 is not a strength from 0 to 2: using 1"}},
      {{"--form", "1", "--form", "2"}, {"--form 2: ignored, the first --form counts"}},
      {{"--capture", "a.png", "--size", "1x"}, {"--size 1x is not WxH: using 1440x900"}},
  };
  // Default run options are enough here, as only the declared options and the window's default
  // size are used; the size supplies the 1440x900 in the last case.
  const kestro::AppConfig config = vitrel_config(kestro::RunOptions{});
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "vitrel");
    // The whole list is compared, so an extra warning or a different order fails as well. Printing
    // the first argument relies on no case here having an empty list.
    EXPECT_EQ(kestro::option_warnings(args, config.options, {config.default_width, config.default_height}), c.lines)
        << c.args.front();
  }
}

// The braces fill yaw, form and palette by position, so the test depends on the order in which
// VitrelOptions declares them. All three differ from the defaults (2.55, 0 and 0), so a field that
// was not copied would show.
TEST(VitrelOptions, InitialState) {
  VitrelState s = initial_state({1.0, 3, 2.5}, 800, 600);
  EXPECT_EQ(s.motion.yaw, 1.0);
  EXPECT_EQ(s.motion.yaw_target, 1.0);
  EXPECT_EQ(s.motion.form_from, 3u);
  EXPECT_EQ(s.motion.form_to, 3u);
  EXPECT_EQ(s.motion.palette, 2.5);
  EXPECT_EQ(s.motion.palette_target, 2.5);
  EXPECT_EQ(s.motion.viewport[0], 800.0);
  // The sculpture starts already turning at its idle speed of 0.72 rad/s; the sign comes from
  // spin_direction.
  EXPECT_EQ(s.motion.yaw_velocity, s.motion.spin_direction * 0.72);
  EXPECT_TRUE(s.history.history_reset);
  // With form_from equal to form_to, a morph of 1 means that no change of form is under way at the
  // start.
  EXPECT_EQ(s.motion.morph, 1.0);
}

}  // namespace
}  // namespace vitrel
