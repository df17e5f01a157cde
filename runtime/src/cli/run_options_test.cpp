/*
 * Checks how command lines become RunOptions and the settings derived from them. Most rows hold an
 * argument list and what it must give; parse puts a program name in front and hands the list to
 * parse_run_options, and the loops name the failing row through SCOPED_TRACE. The tables cover the
 * spelling of values, the fallback from values that can't be used, the stats variable and the
 * choice between window, capture and bench runs. The last test calls the parser directly to show
 * that it leaves its arguments alone.
 */
#include "runtime/src/cli/run_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace kestro {
namespace {

// Calls the overload that takes the environment value as a parameter, so a KESTRO_STATS set in the
// shell that runs the tests can't change a result. The program name goes in front because a real
// argument list starts with one.
RunOptions parse(std::vector<std::string> args, std::optional<std::string> env = std::nullopt) {
  args.insert(args.begin(), "vitrel");
  return parse_run_options(args, env);
}

TEST(RunOptions, DefaultsWithoutArguments) {
  RunOptions o = parse({});
  EXPECT_EQ(run_kind(o), RunKind::Window);
  EXPECT_FALSE(o.size);  // a headless run takes the app's declared size
  EXPECT_EQ(o.scale, 2.0f);
  EXPECT_EQ(o.fps, 60.0);
  EXPECT_EQ(o.warmup, 60u);
  EXPECT_EQ(o.tolerance, 2.0);
  EXPECT_EQ(frames_in_flight(o), 2u);
  EXPECT_EQ(present_preference(o), PresentPreference::Fifo);
  // The flags are joined into one check, so a failure here says that some flag is on but not
  // which.
  EXPECT_FALSE(o.fullscreen || o.orbit || o.reduced_motion || o.clean || o.stats);
  EXPECT_FALSE(o.move || o.pointer || o.compare || o.json || o.render_share);
}

// One row of the table below. The check is a void function, so an ASSERT that fails inside it
// leaves only that check, and the loop goes on to the next row.
struct Case {
  std::vector<std::string> args;
  std::function<void(const RunOptions&)> check;
  const char* what;
};

// Each row is parsed on its own, so an option that a row leaves out has its default. Rows that
// expect 60 for fps or warmup, or 2 for scale, therefore show that the given value was refused.
TEST(RunOptions, Table) {
  const std::vector<Case> cases = {
      {{"--size", "800x600"},
       [](auto& o) {
         EXPECT_EQ(o.size, (std::array{800.0f, 600.0f}));
       },
       "size"},
      {{"--size", " 800 x 600 "},
       [](auto& o) {
         // Spaces around either side of a size are accepted, while the leading space in " 2.5"
         // makes --scale fall back to 2.
         EXPECT_EQ(o.size, (std::array{800.0f, 600.0f}));
       },
       "spaced size"},
      {{"--size", "800X600"}, [](auto& o) { EXPECT_FALSE(o.size); }, "capital X"},
      {{"--size", "800"}, [](auto& o) { EXPECT_FALSE(o.size); }, "one number"},
      {{"--size", "800x"}, [](auto& o) { EXPECT_FALSE(o.size); }, "missing height"},
      {{"--scale", " 2.5"}, [](auto& o) { EXPECT_EQ(o.scale, 2.0f); }, "scale with leading space"},
      {{"--scale", "2.5"}, [](auto& o) { EXPECT_EQ(o.scale, 2.5f); }, "scale"},
      {{"--render-scale", "auto"}, [](auto& o) { EXPECT_FALSE(o.render_share); }, "render scale auto"},
      {{"--render-scale", "0.5"}, [](auto& o) { EXPECT_EQ(o.render_share, 0.5f); }, "render scale 0.5"},
      {{"--render-scale", "1"}, [](auto& o) { EXPECT_EQ(o.render_share, 1.0f); }, "render scale 1"},
      {{"--render-scale", "0"}, [](auto& o) { EXPECT_FALSE(o.render_share); }, "render scale 0 falls back"},
      {{"--render-scale", "1.5"}, [](auto& o) { EXPECT_FALSE(o.render_share); }, "render scale above 1 falls back"},
      {{"--render-scale", "-0.5"}, [](auto& o) { EXPECT_FALSE(o.render_share); }, "negative render scale falls back"},
      {{"--render-scale", "nan"}, [](auto& o) { EXPECT_FALSE(o.render_share); }, "render scale nan falls back"},
      {{"--latency", "0"}, [](auto& o) { EXPECT_EQ(frames_in_flight(o), 1u); }, "latency 0"},
      {{"--latency", "-1"}, [](auto& o) { EXPECT_EQ(frames_in_flight(o), 2u); }, "latency -1"},
      {{"--latency", "1.5"}, [](auto& o) { EXPECT_EQ(frames_in_flight(o), 2u); }, "latency 1.5"},
      {{"--latency", "+3"}, [](auto& o) { EXPECT_EQ(frames_in_flight(o), 3u); }, "latency +3"},
      {{"--present", "MailBox"},
       [](auto& o) { EXPECT_EQ(present_preference(o), PresentPreference::Mailbox); },
       "mailbox"},
      {{"--present", "IMMEDIATE"},
       [](auto& o) { EXPECT_EQ(present_preference(o), PresentPreference::Immediate); },
       "immediate"},
      {{"--present", "auto"}, [](auto& o) { EXPECT_EQ(present_preference(o), PresentPreference::Fifo); }, "auto"},
      {{"--present", "vsync"}, [](auto& o) { EXPECT_EQ(present_preference(o), PresentPreference::Fifo); }, "vsync"},
      {{"--bench", "120"},
       [](auto& o) {
         // The ASSERT comes first because bench_run returns null for any other kind of run, and
         // the next line reads through the pointer.
         ASSERT_TRUE(bench_run(o));
         EXPECT_EQ(bench_run(o)->frames, 120u);
       },
       "bench count"},
      {{"--bench", "--frames", "300"},
       [](auto& o) {
         ASSERT_TRUE(bench_run(o));
         // The item after --bench is "--frames", which is no count, so the number comes from
         // --frames instead.
         EXPECT_EQ(bench_run(o)->frames, 300u);
       },
       "bench frames"},
      {{"--bench"},
       [](auto& o) {
         ASSERT_TRUE(bench_run(o));
         // Neither --bench nor --frames gives a count here, so the built-in 600 stands.
         EXPECT_EQ(bench_run(o)->frames, 600u);
       },
       "bench last"},
      {{"--size", "10x10", "--bench"},
       [](auto& o) {
         ASSERT_TRUE(bench_run(o));
         // With --bench as the last item there is no value to read after it, and the option is
         // still found and gives 600 frames.
         EXPECT_EQ(bench_run(o)->frames, 600u);
         EXPECT_EQ(o.size, (std::array{10.0f, 10.0f}));
       },
       "bench trailing"},
      {{"--capture", "out.png", "--bench"},
       [](auto& o) {
         ASSERT_TRUE(capture_run(o));
         // Capture is looked for before bench, so --bench has no effect once --capture has a
         // value, wherever the two stand in the list.
         EXPECT_EQ(capture_run(o)->path, "out.png");
       },
       "capture wins"},
      {{"--bench", "--capture"}, [](auto& o) { EXPECT_TRUE(bench_run(o)); }, "capture without value"},
      {{"--capture", "--bench"},
       [](auto& o) {
         ASSERT_TRUE(capture_run(o));
         // An option that takes a value takes the next item whatever it looks like. Here "--bench"
         // becomes the path; in the row above, --capture is last, has no value and leaves the run
         // to --bench.
         EXPECT_EQ(capture_run(o)->path, "--bench");
       },
       "value looks like an option"},
      {{"--capture", "a.png", "--at", "1e1"},
       [](auto& o) {
         // Real numbers may carry an exponent, so 1e1 is 10. Counts may not: "1e3" leaves warmup
         // at 60 further down.
         EXPECT_EQ(capture_run(o)->at, 10.0);
         EXPECT_TRUE(capture_run(o)->at_given);
       },
       "at exponent"},
      {{"--capture", "a.png", "--at", "ten"},
       [](auto& o) {
         EXPECT_EQ(capture_run(o)->at, 2.0);
         // at_given tells the default 2.0 from a 2.0 that was typed, and a value that doesn't
         // parse counts as not given.
         EXPECT_FALSE(capture_run(o)->at_given);
       },
       "at unparsable"},
      {{"--capture", "a.png", "--at", "NaN"}, [](auto& o) { EXPECT_EQ(capture_run(o)->at, 2.0); }, "at nan"},
      {{"--record", "a.mp4"}, [](auto& o) { EXPECT_FALSE(capture_run(o)->at_given); }, "at absent"},
      {{"--move", "0,0,100"}, [](auto& o) { EXPECT_FALSE(o.move); }, "move three"},
      {{"--move", "1,2,3,4,5"}, [](auto& o) { EXPECT_FALSE(o.move); }, "move five"},
      {{"--move", "0, 0, 100, 50"},
       [](auto& o) {
         ASSERT_TRUE(o.move);
         // Spaces after the commas are accepted; the rows above show that three or five numbers
         // leave move absent instead of being filled up or cut.
         EXPECT_EQ((*o.move)[2], 100.0f);
         EXPECT_EQ((*o.move)[3], 50.0f);
       },
       "move spaced"},
      {{"--pointer", "10, 20"},
       [](auto& o) {
         ASSERT_TRUE(o.pointer);
         EXPECT_EQ((*o.pointer)[1], 20.0f);
       },
       "pointer"},
      {{"--pointer", "10"}, [](auto& o) { EXPECT_FALSE(o.pointer); }, "pointer one value"},
      {{"--fps", "inf"}, [](auto& o) { EXPECT_EQ(o.fps, 60.0); }, "fps inf"},
      {{"--fps", "0x10"}, [](auto& o) { EXPECT_EQ(o.fps, 60.0); }, "fps hex refused"},
      {{"--warmup", "4294967295"}, [](auto& o) { EXPECT_EQ(o.warmup, 4294967295u); }, "warmup max"},
      {{"--warmup", "4294967296"}, [](auto& o) { EXPECT_EQ(o.warmup, 60u); }, "warmup overflow"},
      {{"--warmup", "+"}, [](auto& o) { EXPECT_EQ(o.warmup, 60u); }, "lone plus"},
      {{"--warmup", " 5"}, [](auto& o) { EXPECT_EQ(o.warmup, 60u); }, "leading space count"},
      {{"--warmup", "1e3"}, [](auto& o) { EXPECT_EQ(o.warmup, 60u); }, "exponent count"},
      {{"--fps", "30", "--fps", "24"}, [](auto& o) { EXPECT_EQ(o.fps, 30.0); }, "first wins"},
      {{"--fps", "x", "--fps", "24"}, [](auto& o) { EXPECT_EQ(o.fps, 60.0); }, "first match decides"},
      {{"--fps"}, [](auto& o) { EXPECT_EQ(o.fps, 60.0); }, "value option last"},
      {{"--stats"}, [](auto& o) { EXPECT_TRUE(o.stats); }, "stats flag"},
      // NAME=VALUE is NAME VALUE, for every value option; the first of either form counts.
      {{"--size=800x600", "--scale=1", "--fps=30", "--warmup=3", "--tolerance=0", "--latency=1", "--present=mailbox",
        "--render-scale=0.5", "--move=0,0,1,1", "--pointer=2,3", "--json=r.json", "--compare=b.png"},
       [](auto& o) {
         // Every option in this row gets a value different from its default, so an NAME=VALUE form
         // that went unread would show up in its own check.
         EXPECT_EQ(o.size->at(0), 800.0f);
         EXPECT_EQ(o.scale, 1.0f);
         EXPECT_EQ(o.fps, 30.0);
         EXPECT_EQ(o.warmup, 3u);
         EXPECT_EQ(o.tolerance, 0.0);
         EXPECT_EQ(frames_in_flight(o), 1u);
         EXPECT_EQ(present_preference(o), PresentPreference::Mailbox);
         EXPECT_EQ(o.render_share, 0.5f);
         EXPECT_TRUE(o.move && o.pointer);
         EXPECT_EQ(o.json, "r.json");
         EXPECT_EQ(o.compare, "b.png");
       },
       "assigned values"},
      {{"--capture=a=b.png", "--at=1", "--record=v.mp4"},
       [](auto& o) {
         ASSERT_TRUE(capture_run(o));
         // Only the first '=' parts the name from the value, so a path may contain more of them.
         EXPECT_EQ(capture_run(o)->path, "a=b.png");
         EXPECT_EQ(capture_run(o)->at, 1.0);
         EXPECT_EQ(capture_run(o)->record, "v.mp4");
       },
       "assigned capture"},
      {{"--bench=5"}, [](auto& o) { EXPECT_EQ(bench_run(o)->frames, 5u); }, "assigned bench count"},
      {{"--bench", "--frames=7"}, [](auto& o) { EXPECT_EQ(bench_run(o)->frames, 7u); }, "assigned frames"},
      {{"--fps=30", "--fps", "24"}, [](auto& o) { EXPECT_EQ(o.fps, 30.0); }, "assigned first wins"},
      {{"--fps", "24", "--fps=30"}, [](auto& o) { EXPECT_EQ(o.fps, 24.0); }, "bare first wins"},
      {{"--fps="}, [](auto& o) { EXPECT_EQ(o.fps, 60.0); }, "empty assigned value"},
      {{"--fpsx=30", "--fps-=30"}, [](auto& o) { EXPECT_EQ(o.fps, 60.0); }, "longer names are others"},
      {{"--orbit=1", "--stats=yes"}, [](auto& o) { EXPECT_FALSE(o.orbit || o.stats); }, "flags take no value"},
      {{"--unknown", "--orbit", "--fullscreen", "--reduced-motion", "--clean"},
       [](auto& o) { EXPECT_TRUE(o.orbit && o.fullscreen && o.reduced_motion && o.clean); },
       "flags"},
  };
  // SCOPED_TRACE adds the row's name to any failure inside the check, whose own line number
  // wouldn't tell which of the many similar rows ran.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.check(parse(c.args));
  }
}

// Values that parse but can't make a run fall back to their defaults (or
// leave an optional option absent), one option at a time.
TEST(RunOptions, BadValuesFallBack) {
  // The members' initial values are the defaults a refused option falls back to. A row that gives
  // only args therefore expects every default, and a row that fills in more expects those values
  // to be kept.
  struct Bad {
    std::vector<std::string> args;
    std::optional<std::array<float, 2>> size;  // absent: the app's declared size
    float scale = 2.0f;
    // The fields are filled by position, so a row that expects a pointer has to spell out size,
    // scale, fps, at, tolerance and move before it.
    double fps = 60.0, at = 2.0, tolerance = 2.0;
    bool move = false, pointer = false;
  };
  // The limits are tested from both sides where there is one: for fps, 0.000999 and 1000001 fall
  // back while 0.001 and 1e6 are kept. At 1e6 fps, 10 seconds make 10000000 frames and fit, while
  // 11 seconds make 11000000 and don't.
  const Bad cases[] = {
      // Sizes: a bad side leaves the whole size absent.
      {{"--size", "nanxnan"}},
      {{"--size", "infx40"}},
      {{"--size", "64xinf"}},
      {{"--size", "0x0"}},
      {{"--size", "-64x40"}},
      {{"--size", "64x-0"}},
      {{"--size", "1e39x40"}},  // beyond f32: infinite
      {{"--size", "4294967296x1"}, std::array{4294967296.0f, 1.0f}},
      {{"--size", "0.5x1e-3"}, std::array{0.5f, 0.001f}},
      // Scales.
      {{"--scale", "0"}},
      {{"--scale", "-1"}},
      {{"--scale", "nan"}},
      {{"--scale", "-inf"}},
      {{"--scale", "0.25"}, std::nullopt, 0.25f},
      // The clock's rate.
      {{"--fps", "0"}},
      {{"--fps", "-60"}},
      {{"--fps", "nan"}},
      {{"--fps", "INF"}},
      {{"--fps", "1e-300"}},
      {{"--fps", "0.000999"}},
      {{"--fps", "1000001"}},
      {{"--fps", "0.001"}, std::nullopt, 2.0f, 0.001},
      {{"--fps", "1e6"}, std::nullopt, 2.0f, 1e6},
      // Capture times: not finite, or too many frames at the run's fps.
      {{"--at", "inf"}},
      {{"--at", "-inf"}},
      {{"--at", "nan"}},
      {{"--at", "166667"}},                                          // 10000020 frames at 60 fps
      {{"--at", "166666.68"}},                                       // 10000000.8 rounds to 10000001
      {{"--at", "166666.66"}, std::nullopt, 2.0f, 60.0, 166666.66},  // 9999999.6 rounds to 10000000
      {{"--at", "10", "--fps", "1e6"}, std::nullopt, 2.0f, 1e6, 10.0},
      {{"--at", "11", "--fps", "1e6"}, std::nullopt, 2.0f, 1e6},
      {{"--at", "1e300", "--fps", "0.001"}, std::nullopt, 2.0f, 0.001},
      {{"--at", "-1e300"}, std::nullopt, 2.0f, 60.0, -1e300},  // one frame
      {{"--at", "1e9", "--fps", "inf"}},                       // the fps falls back first
      // Tolerance.
      {{"--tolerance", "nan"}},
      {{"--tolerance", "inf"}},
      {{"--tolerance", "-0.5"}, std::nullopt, 2.0f, 60.0, 2.0, -0.5},
      // Scripted pointers.
      {{"--move", "0,0,nan,1"}},
      {{"--move", "inf,0,1,1"}},
      {{"--move", "0,0,1e39,1"}},
      {{"--move", "-3e38,0,3e38,1"}, std::nullopt, 2.0f, 60.0, 2.0, 2.0, true},
      {{"--pointer", "nan,nan"}},
      {{"--pointer", "1,-inf"}},
      {{"--pointer", "-5,1e30"}, std::nullopt, 2.0f, 60.0, 2.0, 2.0, false, true},
  };
  for (const Bad& c : cases) {
    std::vector<std::string> args = c.args;
    // --at is read only for a capture run, so each row gets a capture path in front. Without it
    // the mode would be a window run and there would be no at to compare.
    args.insert(args.begin(), {"--capture", "a.png"});
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    RunOptions o = parse(args);
    // Compares the optionals whole: an absent size must match an absent one, and a present size
    // must match on both sides.
    EXPECT_EQ(o.size, c.size);
    EXPECT_EQ(o.scale, c.scale);
    EXPECT_EQ(o.fps, c.fps);
    // Ends the test if the run is no capture, since the next line would read through a null
    // pointer.
    ASSERT_TRUE(capture_run(o));
    EXPECT_EQ(capture_run(o)->at, c.at);
    EXPECT_EQ(o.tolerance, c.tolerance);
    // Only presence is compared for move and pointer; one number that isn't finite leaves the
    // whole option absent, as in "0,0,nan,1".
    EXPECT_EQ(o.move.has_value(), c.move);
    EXPECT_EQ(o.pointer.has_value(), c.pointer);
  }
}

TEST(RunOptions, StatsEnvironment) {
  // A KESTRO_STATS value, where nullopt stands for a variable that isn't set, and whether stats
  // must then be on.
  struct EnvCase {
    std::optional<std::string> value;
    bool on;
  };
  // The last row is not valid UTF-8 and counts as off, although it is neither empty nor "0".
  const EnvCase cases[] = {{std::nullopt, false}, {"", false},  {"0", false},  {"1", true},
                           {"false", true},       {"00", true}, {"yes", true}, {"\xff\xfe", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    EXPECT_EQ(parse({}, c.value).stats, c.on);
  }
  // The flag and the variable are joined with or, so "0" in the environment can't switch off a
  // --stats on the command line.
  EXPECT_TRUE(parse({"--stats"}, "0").stats);
}

// The settings the run derives once from its options: the kind (a --record
// alone or beside --capture is a capture run, which outranks --bench), the
// frames in flight from --latency (0 means 1, a bad value 2) and the present
// preference from --present (any case, anything else Fifo).
TEST(RunOptions, RunSettingsComeFromTheOptions) {
  // A row of arguments with the three settings expected from them. Inside this test the name hides
  // the Case declared above, which holds a check instead.
  struct Case {
    std::vector<std::string> args;
    RunKind kind;
    uint32_t frames_in_flight;
    PresentPreference present;
  };
  // Settings are independent of the kind of run: --latency and --present count the same beside
  // --record or --bench as in a window run. A --capture with no value leaves a window run.
  const Case cases[] = {
      {{}, RunKind::Window, 2, PresentPreference::Fifo},
      {{"--latency", "1"}, RunKind::Window, 1, PresentPreference::Fifo},
      {{"--latency", "0"}, RunKind::Window, 1, PresentPreference::Fifo},
      {{"--latency", "3", "--present", "mailbox"}, RunKind::Window, 3, PresentPreference::Mailbox},
      {{"--latency", "-1", "--present", "IMMEDIATE"}, RunKind::Window, 2, PresentPreference::Immediate},
      {{"--present", "fifo"}, RunKind::Window, 2, PresentPreference::Fifo},
      {{"--present", "vsync"}, RunKind::Window, 2, PresentPreference::Fifo},
      {{"--fullscreen", "--orbit"}, RunKind::Window, 2, PresentPreference::Fifo},
      {{"--capture", "a.png"}, RunKind::Capture, 2, PresentPreference::Fifo},
      {{"--record", "a.mp4", "--latency", "1"}, RunKind::Capture, 1, PresentPreference::Fifo},
      {{"--capture", "a.png", "--record", "a.mp4"}, RunKind::Capture, 2, PresentPreference::Fifo},
      {{"--bench", "--capture", "a.png"}, RunKind::Capture, 2, PresentPreference::Fifo},
      {{"--capture"}, RunKind::Window, 2, PresentPreference::Fifo},
      {{"--bench"}, RunKind::Bench, 2, PresentPreference::Fifo},
      {{"--bench", "30", "--present", "Mailbox", "--latency", "2"}, RunKind::Bench, 2, PresentPreference::Mailbox},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += arg + " ";
    SCOPED_TRACE(trace);
    // Kept in a named variable because capture_run and bench_run return pointers into it.
    const RunOptions options = parse(c.args);
    const RunSettings settings = run_settings(options);
    EXPECT_EQ(settings.kind, c.kind);
    // The kind is read both from the settings and directly from the options, so the two ways of
    // asking can't drift apart.
    EXPECT_EQ(run_kind(options), c.kind);
    EXPECT_EQ(settings.frames_in_flight, c.frames_in_flight);
    EXPECT_EQ(settings.present, c.present);
    // The kind agrees with the run's payload.
    EXPECT_EQ(capture_run(options) != nullptr, c.kind == RunKind::Capture);
    // For a window row both pointers must be null, and for the others exactly one of them is set.
    EXPECT_EQ(bench_run(options) != nullptr, c.kind == RunKind::Bench);
  }
}

// Parses one list twice. If the first call took items out of the list, the second would miss the
// path or the size, and the final comparison with the copy would fail.
TEST(RunOptions, ParsingIsRepeatable) {
  std::vector<std::string> args = {"vitrel", "--capture", "x.png", "--size", "100x50"};
  const std::vector<std::string> original = args;
  // The list already starts with a program name, so this goes to parse_run_options and not through
  // parse, which would add a second one.
  RunOptions a = parse_run_options(args, std::nullopt);
  RunOptions b = parse_run_options(args, std::nullopt);
  ASSERT_TRUE(capture_run(a) && capture_run(b));
  EXPECT_EQ(capture_run(a)->path, "x.png");
  EXPECT_EQ(capture_run(b)->path, "x.png");
  // Both parses read the size (not the defaults) and consumed nothing.
  EXPECT_EQ(a.size, (std::array{100.0f, 50.0f}));
  EXPECT_EQ(b.size, (std::array{100.0f, 50.0f}));
  EXPECT_EQ(args, original);
}

}  // namespace
}  // namespace kestro
