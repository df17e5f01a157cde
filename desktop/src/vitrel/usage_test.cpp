/*
 * Checks that the command line described to the user matches what the program accepts. One test
 * feeds argument lists to the runtime's scan for help and version requests; two more pin the
 * layout and exact wording of the help text. The last walks option_table() and looks for its rows
 * in both the help and the manual page, then parses a sample command line through
 * read_vitrel_options(). The tests share no state and can run in any order.
 */
#include "desktop/src/vitrel/usage.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "desktop/src/vitrel/config.h"
#include "desktop/src/vitrel/vitrel.h"

namespace vitrel {
namespace {

// The leftmost request wins, so --version before --help gives Version and the reverse gives Help.
// Other options and their values are passed over without stopping the search.
TEST(Usage, HelpAndVersionAreFlagsAnywhereAndTheFirstDecides) {
  struct Case {
    std::vector<std::string> args;
    // nullopt means that no information was asked for, as with the bare program name.
    std::optional<kestro::InfoRequest> request;
  };
  // The last row packs several near misses into one argument list: a match on any of them would
  // make the result non-empty. --help=1 and --versions would catch a prefix comparison, -H and -v
  // one that ignores case.
  const Case cases[] = {
      {{"vitrel"}, std::nullopt},
      {{"vitrel", "--help"}, kestro::InfoRequest::Help},
      {{"vitrel", "--version"}, kestro::InfoRequest::Version},
      {{"vitrel", "--capture", "out.png", "--help"}, kestro::InfoRequest::Help},
      // Even as another option's value: nothing runs.
      {{"vitrel", "--capture", "--help"}, kestro::InfoRequest::Help},
      {{"vitrel", "--version", "--help"}, kestro::InfoRequest::Version},
      {{"vitrel", "--help", "--version"}, kestro::InfoRequest::Help},
      {{"vitrel", "-h"}, kestro::InfoRequest::Help},
      {{"vitrel", "-V"}, kestro::InfoRequest::Version},
      {{"vitrel", "--size", "1x1", "-V", "--help"}, kestro::InfoRequest::Version},
      // Whole, case-sensitive matches only.
      {{"vitrel", "--HELP", "-H", "-v", "--help=1", "--versions", "help"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // A failed EXPECT doesn't end the loop, so the remaining rows still run. Reading the last
    // argument is valid because each row holds at least the program name.
    EXPECT_EQ(kestro::info_request(c.args), c.request) << c.args.back();
  }
}

TEST(Usage, NamesEveryOptionOnLinesThatFitATerminal) {
  const std::string text = usage_text();
  // This list is written by hand and mixes the sculpture's options with the runtime's, so renaming
  // or dropping one of them in the declaration fails here. KESTRO_STATS can sit among them because
  // environment entries have the same indent.
  for (const char* option :
       {"--fullscreen", "--present", "--latency",   "--stats",    "--reduced-motion", "--clean",      "--yaw",
        "--form",       "--palette", "--capture",   "--at",       "--size",           "--scale",      "--fps",
        "--move",       "--orbit",   "--pointer",   "--press",    "--bench",          "--frames",     "--warmup",
        "--json",       "--compare", "--tolerance", "-h, --help", "-V, --version",    "KESTRO_STATS", "--listen",
        "--record"}) {
    // Two spaces come before a name at the start of its row, while a mention inside a sentence has
    // one, as in "as with --stats". The name alone would be found in such a sentence even if its
    // row were gone.
    EXPECT_NE(text.find(std::string("  ") + option), std::string::npos) << option;
  }
  std::istringstream lines(text);
  // getline strips the newline, so 80 counts only the line's own bytes, and a line of exactly 80
  // passes.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  // The loop above can't see this: getline returns the last line the same way with or without a
  // final newline.
  EXPECT_EQ(text.back(), '\n');
  kestro::AppConfig config = vitrel_config(kestro::RunOptions{});
  // Setting the version here keeps the expected string independent of whatever vitrel_config()
  // fills in.
  config.version = "0.1.0";
  EXPECT_EQ(kestro::version_text(config), "vitrel 0.1.0\n");
}

// The whole text, transcribed: the table prints it byte for byte.
TEST(Usage, TextIsTheTableInItsGroups) {
  // Descriptions start after 24 characters. The longest left part, "--render-scale auto|S", takes
  // 2 + 21 = 23 of them, leaving a single space; a longer one wouldn't fit the column. A changed
  // default, wording or line break in the declaration has to be copied here.
  const char* const expected =
      "Usage: vitrel [OPTION]...\n"
      "Shows a cast-acrylic sculpture in a studio, turning in a window; or renders\n"
      "it without a window, to a picture, a video or as a benchmark.\n"
      "Values that don't parse fall back to the defaults; every value or option\n"
      "ignored is named on standard error.\n"
      "\n"
      "Window:\n"
      "  --fullscreen          open borderless fullscreen (Escape leaves it)\n"
      "  --present MODE        fifo (or vsync), immediate or mailbox (default fifo)\n"
      "  --latency N           frames in flight, 0 counts as 1 (default 2)\n"
      "  --stats               print the display set-up and timings once a second\n"
      "  --reduced-motion      behave as when the desktop turns animations off\n"
      "  --clean               leave out the badge and links (also headless)\n"
      "  --render-scale auto|S share of the render size the sculpture is traced at,\n"
      "                        S in (0, 1]; auto fits the display's frame time\n"
      "                        (default auto in a window, 1 headless)\n"
      "\n"
      "Sculpture (window and headless):\n"
      "  --yaw RADIANS         starting turn about the vertical axis (default 2.55)\n"
      "  --form N              0 ring, 1 arch, 2 cushion, 3 disc, by number or name\n"
      "                        (default 0)\n"
      "  --palette P           0 Spectrum, 1 Citrus, 2 Orchid, 3 Glacier, by number\n"
      "                        or name; fractions blend neighbours (default 0)\n"
      "  --listen FILE         play an audio file (WAV, AIFF, FLAC, Ogg, Opus, MP3,\n"
      "                        AAC in .m4a) once and move with the music; headless\n"
      "                        runs mix it on their own clock, stop at a file that\n"
      "                        doesn't decode (default none: silent)\n"
      "\n"
      "Headless capture:\n"
      "  --capture PATH        render without a window and save the last frame: PNG\n"
      "                        for .png or no extension, JPEG for .jpg, .jpeg or\n"
      "                        .jfif, lossless WebP for .webp; - for standard output\n"
      "  --record PATH         render without a window and save every frame up to\n"
      "                        --at as a video: H.264 for .mp4, VP9 for .webm (at\n"
      "                        most 1000 fps), with the --listen track as sound\n"
      "                        (also with --capture); SIGINT or SIGTERM keeps the\n"
      "                        frames done in NAME.partial.EXT\n"
      "  --at SECONDS          moment of the saved frame (default 2, or the end of\n"
      "                        the --listen track; at most 10000000 frames)\n"
      "  --from SECONDS        start the recording or capture here: earlier frames\n"
      "                        are stepped without pictures (default 0)\n"
      "  --part K/N            with --record, render only the K-th of N equal frame\n"
      "                        ranges into OUT.part-KKK-of-NNN.mkv (N at most 999)\n"
      "  --join OUT            join the parts OUT.part-*-of-NNN.mkv into OUT without\n"
      "                        re-encoding, with the --listen track as sound; give\n"
      "                        the options the parts were rendered with\n"
      "  --size WxH            frame size in logical pixels (default 1440x900)\n"
      "  --scale S             pixels per logical pixel, at most 2 (default 2)\n"
      "  --fps F               frames per second of the clock, 0.001 to 1000000\n"
      "                        (default 60)\n"
      "  --move X0,Y0,X1,Y1    pointer moved along a line over the run (default none)\n"
      "  --orbit               pointer circling the middle (default off)\n"
      "  --pointer X,Y         pointer held still at one point (default none)\n"
      "  --press               primary button held from the first frame (default off)\n"
      "\n"
      "Benchmark (also takes --size, --scale, --fps and the pointer options):\n"
      "  --bench [N]           render without a window and time N frames (default 600)\n"
      "  --frames N            frames to time when --bench has no count (default 600)\n"
      "  --warmup N            frames rendered before timing (default 60)\n"
      "  --json PATH           also write the report as JSON (default none)\n"
      "\n"
      "Comparison (with --capture):\n"
      "  --compare PATH        compare the capture with a PNG, JPEG or WebP picture\n"
      "                        and write the difference next to the capture\n"
      "  --tolerance T         largest channel step not counted as a difference\n"
      "                        (default 2)\n"
      "\n"
      "Environment:\n"
      "  KESTRO_STATS          statistics on as with --stats, unless empty or 0\n"
      "\n"
      "  -h, --help            print this text and exit\n"
      "  -V, --version         print the version and exit\n";
  EXPECT_EQ(usage_text(), expected);
}

// The sculpture's rows are read by the same table that --help and the manual
// page list.
TEST(Usage, TheSculpturesRowsAreListedAndRead) {
  const std::string help = usage_text();
  const std::string manual = manual_options();
  for (const auto& row : option_table()) {
    // The newline ties the match to the start of a row, and the trailing space stops a name from
    // matching a longer one that begins with it.
    EXPECT_NE(help.find("\n  " + std::string(row.name) + " "), std::string::npos) << row.name;
    // In a manual page a plain - may be set as a hyphen, so the name is escaped before the search.
    // The opening quote after it belongs to the second argument of .BI, which is set in italics
    // after the bold name.
    EXPECT_NE(manual.find(".BI " + kestro::roff_minus(row.name) + " \""), std::string::npos) << row.name;
    // A row without a reader would be listed for the user with nothing to parse its value.
    EXPECT_NE(row.read, nullptr) << row.name;
  }
  // Each value differs from the default in the help text (none, 0 and 0), so an option that was
  // never read can't pass by accident.
  const std::vector<std::string> args = {"vitrel", "--listen", "music.flac", "--palette", "2", "--form", "3"};
  const VitrelOptions o = read_vitrel_options(args);
  EXPECT_EQ(o.listen, "music.flac");
  // The palette is a floating-point number because fractions blend neighbours; 2 is represented
  // exactly, so plain equality holds.
  EXPECT_EQ(o.palette, 2.0);
  EXPECT_EQ(o.form, 3u);
  // A trailing --listen has no value.
  EXPECT_EQ(read_vitrel_options(std::vector<std::string>{"vitrel", "--listen"}).listen, std::nullopt);
  // The doubled backslashes stand for single ones in the output, which escape the minus signs. .BR
  // sets the option in bold and the comma after it in roman, with no space between them.
  EXPECT_EQ(manual_environment(),
            ".TP\n.B KESTRO_STATS\nStatistics on, as with\n.BR \\-\\-stats ,\n"
            "unless the value is empty or 0.\n");
}

}  // namespace
}  // namespace vitrel
