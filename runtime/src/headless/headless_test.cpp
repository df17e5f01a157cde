/*
 * Checks the pieces of a headless run that can be tested without rendering: the fixed clock, the
 * output checks, the readback's row layout, the frame loop and the device's size limits. The
 * output tests set up real files and links in a temporary folder, turn command-line words into
 * options with parse_run_options, and compare the failure text, so rewording a message breaks
 * them. The loop tests drive run_frame_loop with a FakeRun that logs its calls as short tokens;
 * comparing the log pins the order of the calls as well as their number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "runtime/src/base/test_files.h"
#include "runtime/src/format/format.h"
#include "runtime/src/headless/capture.h"
#include "runtime/src/headless/headless.h"
#include "runtime/src/headless/record.h"

namespace kestro {
namespace {

// The comparisons are exact, without a tolerance, because a frame's time is a single division of
// its number by the rate: 60 / 30 is exactly 2.0, and 119 / 60 is the same double on both sides. A
// clock that summed its steps could drift away from these values.
TEST(HeadlessClock, FixedSteps) {
  EXPECT_EQ(headless_time(60, 30.0), 2.0);
  EXPECT_EQ(headless_step(0, 30.0), 0.0f);
  EXPECT_EQ(headless_step(1, 30.0), static_cast<float>(1.0 / 30.0));
  EXPECT_EQ(headless_step(59, 30.0), static_cast<float>(1.0 / 30.0));
  EXPECT_EQ(headless_time(119, 60.0), 119.0 / 60.0);
}

// A capture has at least one frame, so a zero, negative or NaN time still gives 1, and so does
// 0.001 x 60 = 0.06, which rounds to 0 first. At the other end 1e300 x 1e300 overflows to infinity
// and has to give UINT64_MAX; converting such a double to an integer directly is undefined in C++,
// so the limit must be applied before the conversion.
TEST(HeadlessClock, CaptureFrameCount) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::tuple<double, double, uint64_t> cases[] = {
      {2.0, 60.0, 120},           {0.0, 60.0, 1},  {-1.0, 60.0, 1},   {nan, 60.0, 1},
      {0.001, 60.0, 1},           {2.0, 30.0, 60}, {10.0, 60.0, 600}, {0.025, 60.0, 2},  // 1.5 rounds up
      {1e300, 1e300, UINT64_MAX},
  };
  for (auto [at, fps, n] : cases) EXPECT_EQ(capture_frame_count(at, fps), n) << at << " x " << fps;
}

TEST(HeadlessOutputs, CheckedBeforeTheRun) {
  testing::TempDir dir;
  // A regular file standing where a folder is needed makes the failure certain whoever runs the
  // test, whereas permission bits would not stop root.
  std::ofstream(dir.file("file")) << "a file";
  std::filesystem::create_directory(dir.file("folder"));
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: the outputs can be written
  };
  // This path runs through a regular file, so its folder can't be created. The cases use it both
  // for the capture, where that stops the run, and for the JSON report, where it doesn't.
  const std::string inside = dir.file("file") + "/a.png";
  // The references named here are not created in the test folder: this check looks at what will be
  // written, not at what will be read. The expected texts name the path that failed, which for a
  // capture inside a regular file is that file and not the capture.
  const Case cases[] = {
      {{"--capture", dir.file("new/deeper/a.png")}, ""},
      {{"--capture", inside}, "the capture didn't save: " + dir.file("file") + ": Not a directory"},
      {{"--capture", dir.file("folder")}, "the capture didn't save: " + dir.file("folder") + ": Is a directory"},
      {{"--capture", dir.file("folder/x.png"), "--compare", "ref.png"}, ""},
      {{"--capture", dir.file("x.png"), "--compare", "ref.png"}, ""},
      {{"--capture", dir.file("folder"), "--compare", "ref.png"},
       "the capture didn't save: " + dir.file("folder") + ": Is a directory"},
      // The capture's extension names its format.
      {{"--capture", dir.file("x.JPEG")}, ""},
      {{"--capture", dir.file("x.jfif")}, ""},
      {{"--capture", dir.file("x.WebP")}, ""},
      {{"--capture", dir.file("x")}, ""},
      {{"--capture", "-"}, ""},
      {{"--capture", dir.file("x.gif")},
       "the capture didn't save: " + dir.file("x.gif") +
           ": the extension .gif names no picture format this program writes (.png, .jpg, .jpeg, .jfif or .webp)"},
      {{"--capture", dir.file("x.")},
       "the capture didn't save: " + dir.file("x.") +
           ": the extension . names no picture format this program writes (.png, .jpg, .jpeg, .jfif or .webp)"},
      // The bench report is written after the console report, whatever
      // happens to it, so it does not stop the run.
      {{"--bench", "--json", dir.file("r/r.json")}, ""},
      {{"--bench", "--json", inside}, ""},
      {{"--capture", dir.file("y.png"), "--json", inside}, ""},
      {{"--json", inside}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The parser takes the program's name as its first word, so the case's own words move up by
    // one: args[2] in the failure message is the second word of the case. A new case therefore
    // needs at least two words.
    args.insert(args.begin(), "vitrel");
    Status checked = check_run_outputs(parse_run_options(args, std::nullopt));
    EXPECT_EQ(checked.ok() ? "" : checked.error(), c.error) << args[2];
  }
  // Neither does the difference picture: the capture is saved first.
  std::filesystem::create_directory(dir.file("d.diff.png"));
  // The difference picture for d.png is d.diff.png, which is a folder here and so can't be written
  // as a file; the check passes all the same.
  EXPECT_TRUE(check_run_outputs(parse_run_options(
      std::vector<std::string>{"vitrel", "--capture", dir.file("d.png"), "--compare", "r.png"}, std::nullopt)));
  // The check has effects of its own. It creates the missing folders of a capture it accepts, at
  // both levels here, while the refused x.gif leaves no file behind and the report's folder isn't
  // made.
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("new/deeper")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.gif")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("r")));
}

// No output replaces an input (the reference, the app's track) or another
// output; the line names both files.
TEST(HeadlessOutputs, DistinctFiles) {
  testing::TempDir dir;
  for (const char* name : {"song.wav", "ref.png", "v.mp4"}) std::ofstream(dir.file(name)) << name;
  // A relative symlink target is resolved from the link's own folder, so this link and the ones
  // below work whatever the test's working directory is.
  std::filesystem::create_symlink("song.wav", dir.file("song-link.png"));
  // A hard link is a second name for the same file, with no link to follow: comparing resolved
  // paths would miss it, and only the file's identity shows that the report would land on the
  // track.
  std::filesystem::create_hard_link(dir.file("song.wav"), dir.file("song-hard.json"));
  std::filesystem::create_directory(dir.file("d"));
  std::filesystem::create_directory_symlink("d", dir.file("d-link"));
  std::filesystem::create_symlink("v.mp4", dir.file("v-link.png"));
  std::filesystem::create_hard_link(dir.file("v.mp4"), dir.file("v-hard.png"));
  const std::string song = dir.file("song.wav");
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> track;
    std::string error;  // empty: no clash
  };
  // The texts fix the order of the two names as well. An output comes before the input it would
  // replace; between two outputs the recording comes first and the capture, which would replace
  // it, second. Paths are quoted as they were given, so the track in the second case keeps its
  // relative spelling although the file was found through a symlink.
  const Case cases[] = {
      {{"--capture", song},
       song,
       "--capture " + song + " and the track " + song + " are the same file: the capture would replace the track"},
      {{"--capture", dir.file("song-link.png")},
       "./" + std::filesystem::relative(song).string(),
       "--capture " + dir.file("song-link.png") + " and the track ./" + std::filesystem::relative(song).string() +
           " are the same file: the capture would replace the track"},
      {{"--bench", "2", "--json", dir.file("song-hard.json")},
       song,
       "--json " + dir.file("song-hard.json") + " and the track " + song +
           " are the same file: the bench report would replace the track"},
      {{"--record", song},
       song,
       "--record " + song + " and the track " + song + " are the same file: the recording would replace the track"},
      {{"--capture", dir.file("x.png"), "--compare", dir.file("ref.png")},
       dir.file("x.diff.png"),
       "the difference picture " + dir.file("x.diff.png") + " and the track " + dir.file("x.diff.png") +
           " are the same file: the difference picture would replace the track"},
      {{"--record", dir.file("v.mp4"), "--compare", dir.file("v.mp4"), "--capture", dir.file("c.png")},
       std::nullopt,
       "--record " + dir.file("v.mp4") + " and --compare " + dir.file("v.mp4") +
           " are the same file: the recording would replace the reference"},
      // Two outputs: the later one would replace the earlier, also through a
      // symlinked folder and for a file that does not exist yet.
      {{"--record", dir.file("v.mp4"), "--capture", dir.file("v.mp4")},
       std::nullopt,
       "--record " + dir.file("v.mp4") + " and --capture " + dir.file("v.mp4") +
           " are the same file: the capture would replace the recording"},
      {{"--record", dir.file("d/new.mp4"), "--capture", dir.file("d-link/../d-link/new.mp4")},
       std::nullopt,
       "--record " + dir.file("d/new.mp4") + " and --capture " + dir.file("d-link/../d-link/new.mp4") +
           " are the same file: the capture would replace the recording"},
      // A symlink or a hard link at an output path is replaced, not written
      // through: no clash between outputs.
      {{"--record", dir.file("v.mp4"), "--capture", dir.file("v-link.png")}, std::nullopt, ""},
      {{"--record", dir.file("v.mp4"), "--capture", dir.file("v-hard.png")}, std::nullopt, ""},
      {{"--capture", dir.file("c.png"), "--compare", dir.file("ref.png")}, song, ""},
      // Reading one file twice replaces nothing; a stream is no file.
      {{"--capture", dir.file("c.png"), "--compare", song}, song, ""},
      {{"--capture", "-", "--record", dir.file("-")}, std::nullopt, ""},
      // Only what the run writes: a capture run writes no JSON report.
      {{"--capture", dir.file("c.png"), "--json", song}, song, ""},
      // The capture against its reference, as the comparison words it.
      {{"--capture", dir.file("ref.png"), "--compare", dir.file("ref.png")},
       std::nullopt,
       "--capture " + dir.file("ref.png") + " and --compare " + dir.file("ref.png") +
           " are the same file: the capture would replace its reference"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "vitrel");
    // The track is passed separately since it belongs to the app and not to the command line;
    // nullopt stands for an app without one.
    Status checked = check_distinct_files(parse_run_options(args, std::nullopt), c.track);
    EXPECT_EQ(checked.ok() ? "" : checked.error(), c.error) << args[1] << " " << args[2];
  }
  // Nothing was written.
  EXPECT_FALSE(std::filesystem::exists(dir.file("d/new.mp4")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("c.png")));
  // Paths are escaped.
  std::ofstream(dir.file("a\nb.png")) << "a";
  // The same path serves as capture and track, so the check must fail and put it in the message. A
  // raw newline in it would split the one-line failure in two.
  const std::string odd = dir.file("a\nb.png");
  Status escaped_paths =
      check_distinct_files(parse_run_options(std::vector<std::string>{"vitrel", "--capture", odd}, std::nullopt), odd);
  // An assertion rather than an expectation, as the next line reads error(), which is there only
  // after a failure.
  ASSERT_FALSE(escaped_paths);
  EXPECT_EQ(escaped_paths.error().find('\n'), std::string::npos);
}

// A device path for standard output gets the same name as "-", so both spellings lead to the same
// difference picture.
TEST(HeadlessOutputs, NamesAndEchoes) {
  EXPECT_EQ(compared_capture_name("shots/a.png"), "shots/a.png");
  EXPECT_EQ(compared_capture_name("-"), "-");
  EXPECT_EQ(compared_capture_name("/dev/stdout"), "-");
  // 4294967296 is 2^32, one more than a 32-bit unsigned integer holds, so printing through one
  // would fail here. 0.1f must come out in its short form and not with the digits of its nearest
  // double. 16777217 is 2^24 + 1, which a float can't hold: the literal is already 16777216 before
  // it is printed.
  const std::pair<float, const char*> echoes[] = {
      {4294967296.0f, "4294967296"}, {1440.0f, "1440"}, {2.5f, "2.5"}, {0.1f, "0.1"}, {16777217.0f, "16777216"}};
  for (auto [value, text] : echoes) {
    std::string out;
    append_echoed(out, value);
    EXPECT_EQ(out, text);
  }
}

// A row takes 4 bytes a pixel, rounded up to a multiple of 256: 100 pixels are 400 bytes and pad
// to 512, 64 pixels are exactly 256 and get no padding, and 65 pixels are 260 and need 512 again.
TEST(Readback, RowPadding) {
  EXPECT_EQ(padded_row_size(100), 512u);
  EXPECT_EQ(padded_row_size(64), 256u);
  EXPECT_EQ(padded_row_size(1), 256u);
  EXPECT_EQ(padded_row_size(65), 512u);
}

TEST(Readback, UnpacksPaddedBgraRows) {
  // The two widths cover rows with padding (112 bytes after each 400) and rows without (64 pixels
  // fill 256 bytes).
  for (uint32_t width : {100u, 64u}) {
    const uint32_t height = 3, padded = padded_row_size(width);
    // The fill shows up if padding is copied as pixels: the colours written below stay at or under
    // 99 + 2 = 101, far from 0xEE.
    std::vector<uint8_t> mapped(static_cast<size_t>(padded) * height, 0xEE);  // padding bytes
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t* t = &mapped[y * padded + x * 4];
        // Each channel depends on the position in its own way, so swapped channels, a shifted row
        // or a wrong stride give a wrong value somewhere.
        t[0] = static_cast<uint8_t>(x);      // blue
        t[1] = static_cast<uint8_t>(y);      // green
        t[2] = static_cast<uint8_t>(x + y);  // red
        t[3] = 0;                            // stored alpha is dropped
      }
    std::vector<uint8_t> out;
    // With the flag set, red and blue change places on the way out; the stored alpha of 0 becomes
    // 255 with either value of the flag.
    unpack_rows(mapped, width, height, padded, true, out);
    ASSERT_EQ(out.size(), static_cast<size_t>(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = &out[(y * width + x) * 4];
        EXPECT_EQ(p[0], static_cast<uint8_t>(x + y));
        EXPECT_EQ(p[1], static_cast<uint8_t>(y));
        EXPECT_EQ(p[2], static_cast<uint8_t>(x));
        EXPECT_EQ(p[3], 255);
      }
    // Another format keeps the stored order: pixel (5, 1) stored (5, 1, 6).
    std::vector<uint8_t> rgba;
    unpack_rows(mapped, width, height, padded, false, rgba);
    const uint8_t* p = &rgba[(1 * width + 5) * 4];
    EXPECT_EQ(p[0], 5);
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(p[2], 6);
    EXPECT_EQ(p[3], 255);
  }
}

// A run that logs the loop's calls and checks the outstanding-frame bound as
// the GPU would see it: frames rendered and not yet waited for.
struct FakeRun {
  std::vector<UpdateOutcome> outcomes;  // by frame; Render past the end
  std::vector<bool> outputs;            // by frame; true past the end
  std::string log;
  // Counts the renders that gave an output since the last wait, independently of the loop's own
  // counter, so that the bound isn't checked against itself.
  uint64_t in_flight = 0;
  uint64_t most_in_flight_at_start = 0;
  std::vector<std::pair<uint64_t, double>> updates;  // (i, t)

  void boundary() { log += "B "; }
  // The loop calls update before it steps or renders a frame, so in_flight read here is what
  // earlier frames left behind.
  UpdateOutcome update(uint64_t i, double t, float) {
    most_in_flight_at_start = std::max(most_in_flight_at_start, in_flight);
    updates.emplace_back(i, t);
    log += "u" + std::to_string(i) + ' ';
    return i < outcomes.size() ? outcomes[i] : UpdateOutcome::Render;
  }
  void step(uint64_t i) { log += "s" + std::to_string(i) + ' '; }
  bool render(uint64_t i) {
    log += "r" + std::to_string(i) + ' ';
    bool output = i < outputs.size() ? outputs[i] : true;
    if (output) ++in_flight;
    return output;
  }
  void record(uint64_t i, Instant) { log += "m" + std::to_string(i) + ' '; }
  void wait() {
    log += "W ";
    // A wait leaves the GPU idle, hence zero. The loop itself carries on from two, so its count
    // can be higher than this one, and it waits again after the next output.
    in_flight = 0;
  }
  // run_frame_loop calls this, so the template needs it to compile; it stays out of the log.
  void progress(uint64_t) {}
};

// An interrupted recording's frames go beside the target, named after it,
// with its extension kept so the container stays the same.
TEST(HeadlessRecording, PartialRecordingPath) {
  // The suffix goes before the last extension of the file name alone. A dot in a folder's name
  // doesn't count (dir.v1/clip has no extension), nor does the leading dot of .hidden.
  const std::pair<const char*, const char*> cases[] = {
      {"clip.mp4", "clip.partial.mp4"},         {"out/a.b/clip.WebM", "out/a.b/clip.partial.WebM"},
      {"/tmp/x.y.mp4", "/tmp/x.y.partial.mp4"}, {"dir.v1/clip", "dir.v1/clip.partial"},
      {".hidden", ".hidden.partial"},
  };
  for (auto [path, partial] : cases) EXPECT_EQ(partial_recording_path(path), partial) << path;
}

// Frames 0, 1 and 2 bring the loop's count to three, so it waits and sets the count to two; frame
// 3 makes it three again and waits too. The log prefix compared is 28 characters, up to the second
// wait.
TEST(HeadlessLoop, AtMostTwoFramesOutstanding) {
  FakeRun run;
  EXPECT_EQ(run_frame_loop(FramePlan{10, false, 0, 60.0}, run), 10u);
  EXPECT_LE(run.most_in_flight_at_start, 2u);
  // The third rendered frame waits; after that every frame does.
  EXPECT_EQ(run.log.substr(0, 28), "u0 r0 u1 r1 u2 r2 W u3 r3 W ");
  EXPECT_EQ(run.updates[3], (std::pair<uint64_t, double>{3, 3.0 / 60.0}));
}

TEST(HeadlessLoop, SkipsQuitsAndFramesWithoutOutput) {
  using O = UpdateOutcome;
  struct Case {
    const char* what;
    uint64_t frames;
    std::vector<O> outcomes;
    std::vector<bool> outputs;
    uint64_t rendered;
    std::string log;
  };
  // A skipped frame shows just its update and leaves the outstanding count alone. In the second
  // case the outputs of frames 0, 2 and 3 make three, hence the wait after r3. In the last case
  // the count goes 1, 1, 1, 2, 3, so the wait comes after r4, and the result is 3 although five
  // renders were called.
  const Case cases[] = {
      {"a skip on the last frame still renders it", 3, {O::Skip, O::Skip, O::Skip}, {}, 1, "u0 u1 u2 r2 "},
      {"skips are not rendered", 4, {O::Render, O::Skip, O::Render, O::Render}, {}, 3, "u0 r0 u1 u2 r2 u3 r3 W "},
      {"quit leaves at once, even on the last frame", 3, {O::Render, O::Quit}, {}, 1, "u0 r0 u1 "},
      {"quit on the first frame renders nothing", 2, {O::Quit}, {}, 0, "u0 "},
      {"frames without output are not outstanding",
       5,
       {},
       {true, false, false, true, true},
       3,
       "u0 r0 u1 r1 u2 r2 u3 r3 u4 r4 W "},
  };
  for (const Case& c : cases) {
    FakeRun run;
    run.outcomes = c.outcomes;
    run.outputs = c.outputs;
    EXPECT_EQ(run_frame_loop(FramePlan{c.frames, false, 0, 60.0}, run), c.rendered) << c.what;
    EXPECT_EQ(run.log, c.log) << c.what;
  }
}

// The boundary comes before the update of the first measured frame, and a record follows each
// render from there on. A frame is recorded before the loop waits: in the first case frame 2 is
// the third output and logs m2, then W. Warm-up frames count as outstanding like the others.
TEST(HeadlessLoop, BenchBoundaryAndRecords) {
  struct Case {
    uint64_t frames;
    uint64_t warmup;
    std::string log;
  };
  const Case cases[] = {
      {3, 1, "u0 r0 B u1 r1 m1 u2 r2 m2 W "},
      {2, 0, "B u0 r0 m0 u1 r1 m1 "},
      {2, 2, "u0 r0 u1 r1 "},  // no measured frame: the boundary is never reached
  };
  for (const Case& c : cases) {
    FakeRun run;
    run_frame_loop(FramePlan{c.frames, true, c.warmup, 60.0}, run);
    EXPECT_EQ(run.log, c.log) << c.frames << " frames after " << c.warmup;
  }
  // A capture has no boundary and records nothing.
  FakeRun capture;
  // The warm-up of 0 would put a boundary before frame 0 in a bench; here `measured` is false, so
  // the number has no effect.
  run_frame_loop(FramePlan{2, false, 0, 60.0}, capture);
  EXPECT_EQ(capture.log, "u0 r0 u1 r1 ");
}

TEST(HeadlessLimits, FrameSizeAgainstTheDevice) {
  // Both limits are met exactly: the sides equal 8192, and 8192 rows of 32768 bytes, which need no
  // padding, are 256 MiB.
  EXPECT_TRUE(check_frame_size(8192, 8192, 8192, 256ull << 20));
  auto wide = check_frame_size(20000, 2, 16384, 1ull << 30);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(), "the frame would be 20000x2 pixels; this GPU allows at most 16384 a side");
  // One pixel over, this time in height. The readback would take 16385 x 256 bytes, well within 1
  // GiB, so only the side limit can refuse it.
  auto tall = check_frame_size(2, 16385, 16384, 1ull << 30);
  EXPECT_FALSE(tall);
  // 100 pixels wide pads to 512-byte rows: 100 rows need 51200 bytes.
  EXPECT_TRUE(check_frame_size(100, 100, 16384, 51200));
  // One byte less than the padded rows need. The unpadded picture is 40000 bytes and would fit, so
  // this also shows that the padding is counted.
  auto buffer = check_frame_size(100, 100, 16384, 51199);
  ASSERT_FALSE(buffer);
  EXPECT_EQ(buffer.error(),
            "the frame would be 100x100 pixels, whose readback needs 51200 bytes; this GPU allows at most 51199 in a "
            "buffer");
}

}  // namespace
}  // namespace kestro
