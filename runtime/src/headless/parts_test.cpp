/*
 * Checks how a run is split into parts and how a part is matched to its run. A split written as
 * "k/n" becomes a PartSpec, which yields a frame range and a file name. The run's options become a
 * canonical text, which is hashed to a fingerprint; both go with the part and range into tags that
 * must read back unchanged. Where two texts disagree, options_difference puts the reason into
 * words. The tests share no state, so they run in any order.
 */
#include "runtime/src/headless/parts.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace kestro {
namespace {

// The accepted form is digits, a slash and digits, with k from 1 to n and n at most 999. Leading
// zeros are read as decimal, so "007/010" is part 7 of 10. Signs, spaces, fractions and a second
// slash are refused, not skipped over.
TEST(Parts, PartValues) {
  const std::pair<const char*, std::optional<PartSpec>> cases[] = {
      {"1/1", PartSpec{1, 1}},      {"3/8", PartSpec{3, 8}},  {"999/999", PartSpec{999, 999}},
      {"007/010", PartSpec{7, 10}}, {"0/3", std::nullopt},    {"4/3", std::nullopt},
      {"1/0", std::nullopt},        {"1/1000", std::nullopt}, {"3", std::nullopt},
      {"", std::nullopt},           {"/", std::nullopt},      {"-1/3", std::nullopt},
      {"+1/3", std::nullopt},       {"1.0/3", std::nullopt},  {" 1/3", std::nullopt},
      {"1/3 ", std::nullopt},       {"1/3/5", std::nullopt},  {"99999999999/3", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse_part(text);
    // An ASSERT, because the lines below take value() or error() according to what was expected,
    // and the wrong one must not be touched.
    ASSERT_EQ(static_cast<bool>(parsed), expected.has_value()) << text;
    if (expected) {
      EXPECT_EQ(parsed.value(), *expected) << text;
    } else {
      // rfind with position 0 matches at the start only, so the message must begin by quoting the
      // option and the text as typed.
      EXPECT_EQ(parsed.error().rfind("--part " + std::string(text) + ": ", 0), 0u) << parsed.error();
    }
  }
}

// The ranges cover every frame once, in order, each within one frame of the
// others' length, and the last ends at the last frame, also for counts that
// overflow 64 bits when multiplied by K.
TEST(Parts, RangesCoverTheRunInOrder) {
  // Counts below n are included on purpose: 2 frames in 7 parts leave some ranges empty, and those
  // must still start where the previous one ended. UINT64_MAX checks that the bounds are found
  // without a plain 64-bit product.
  const uint64_t counts[] = {1, 2, 5, 7, 120, 601, 1'000'003, UINT64_MAX};
  const uint32_t splits[] = {1, 2, 3, 4, 7, 999};
  for (uint64_t frames : counts) {
    for (uint32_t n : splits) {
      uint64_t next = 0;
      // Starting from the opposite extremes lets the first range set both.
      uint64_t shortest = UINT64_MAX, longest = 0;
      for (uint32_t k = 1; k <= n; ++k) {
        const FrameRange range = part_range(frames, {k, n});
        // Stops at the first gap or overlap, since each later start would then be compared with a
        // wrong `next`.
        ASSERT_EQ(range.first, next) << frames << " frames, part " << k << " of " << n;
        next = range.first + range.count;
        shortest = std::min(shortest, range.count);
        longest = std::max(longest, range.count);
      }
      EXPECT_EQ(next, frames) << frames << " frames in " << n;
      EXPECT_LE(longest - shortest, 1u) << frames << " frames in " << n;
    }
  }
  EXPECT_EQ(part_range(120, {3, 3}), (FrameRange{80, 40}));
  // Ten frames do not divide by four: the cuts 10*1/4 and 10*2/4, rounded down, are 2 and 5, so
  // part 2 holds frames 2, 3 and 4.
  EXPECT_EQ(part_range(10, {2, 4}), (FrameRange{2, 3}));
}

TEST(Parts, FileNames) {
  // The target's whole name is kept, its own extension included, and both numbers are padded to
  // three digits so that names sort in part order.
  EXPECT_EQ(part_file_path("clip.mp4", {3, 8}), "clip.mp4.part-003-of-008.mkv");
  EXPECT_EQ(part_file_path("out/a b.webm", {12, 999}), "out/a b.webm.part-012-of-999.mkv");
  // Reading is looser than writing: unpadded numbers are found, and so is 1000 of 1000, which
  // parse_part would refuse. The target's name and the .mkv ending must match exactly. The
  // ".partial" name is what partial_recording_path makes of a part's path, so an interrupted part
  // is not taken for a whole one.
  const std::pair<const char*, std::optional<PartSpec>> names[] = {
      {"clip.mp4.part-003-of-008.mkv", PartSpec{3, 8}},
      {"clip.mp4.part-3-of-8.mkv", PartSpec{3, 8}},
      {"clip.mp4.part-1000-of-1000.mkv", PartSpec{1000, 1000}},  // named, then refused by its count
      {"clip.mp4.part-003-of-008.partial.mkv", std::nullopt},
      {"clip.mp4.part-003-of-008.mp4", std::nullopt},
      {"clip.mp4.part--of-008.mkv", std::nullopt},
      {"clip.mp4.part-a-of-b.mkv", std::nullopt},
      {"other.mp4.part-001-of-002.mkv", std::nullopt},
      {"clip.mp4", std::nullopt},
      {"clip.mp4.part-.mkv", std::nullopt},
  };
  for (const auto& [name, expected] : names) {
    const std::optional<PartSpec> found = part_of_file_name("clip.mp4", name);
    EXPECT_EQ(found, expected) << name;
  }
}

// Builds the text for a 64x40 run. The callers list only the arguments they vary.
std::string canonical(std::vector<std::string> args, uint64_t frames = 120, const RunInputDigests& inputs = {},
                      std::string version = "") {
  AppConfig config;
  // Both are declared with a value, so "--yaw" "1" is one option and its value, and is written the
  // same as "--yaw=1".
  config.options = {OptionText{.name = "--yaw", .value = "RADIANS"}, OptionText{.name = "--listen", .value = "FILE"}};
  config.version = std::move(version);
  // The argument list begins with the program's name, as in argv; it does not appear in the text.
  args.insert(args.begin(), "vitrel");
  return run_canonical_text(config, args, frames, 64, 40, inputs);
}

// What makes other frames changes the text; what only names outputs or the
// split, and how the list is spelled, does not.
TEST(Parts, CanonicalTextOfTheRun) {
  const std::string base = canonical({"--record", "a.mp4", "--size", "64x40", "--yaw", "1", "--at", "4"});
  // The text has an order of its own: --size was given before --yaw and --at but follows them
  // here. --record is dropped because it only names the output.
  EXPECT_EQ(base, "--yaw=1\n--at=4\n--size=64x40\nframes=120\npixels=64x40\n");
  // These vary the order, the "=" spelling, the output and report options, and --part or --join. A
  // part and the join that collects it must arrive at the same text.
  const std::vector<std::vector<std::string>> same = {
      {"--at", "4", "--yaw=1", "--size=64x40", "--record", "b.mp4", "--part", "2/3"},
      {"--join", "a.mp4", "--size", "64x40", "--yaw", "1", "--at", "4", "--stats"},
      {"--size", "64x40", "--yaw", "1", "--at", "4", "--json", "r.json", "--compare", "x.png"},
  };
  for (const auto& args : same) EXPECT_EQ(canonical(args), base) << args[0];
  // Each list departs from the base in one way that can alter the frames: a value, a flag, a sound
  // track, the starting point or the frame rate.
  const std::vector<std::vector<std::string>> other = {
      {"--size", "64x40", "--yaw", "2", "--at", "4"},
      {"--size", "64x40", "--yaw", "1", "--at", "4", "--orbit"},
      {"--size", "64x40", "--yaw", "1", "--at", "4", "--listen", "t.wav"},
      {"--size", "64x40", "--yaw", "1", "--at", "4", "--from", "1"},
      {"--size", "64x40", "--yaw", "1", "--at", "4", "--fps", "30"},
  };
  for (const auto& args : other) EXPECT_NE(canonical(args), base) << args.back();
  // The options are the base's; only the frame count passed in differs, 121 against 120.
  EXPECT_NE(canonical({"--size", "64x40", "--yaw", "1", "--at", "4"}, 121), base);
  // The bytes the script and the track hold, and the program's version.
  const std::vector<std::string> scripted = {"--script", "ev.txt", "--listen", "t.wav"};
  // The digests are written as 16 digits with leading zeros. The file names stay the same in the
  // comparisons below, so only these lines can reveal that a file was changed under its old name.
  const std::string with_inputs = canonical(scripted, 120, {.script = 1, .track = 2}, "1.0");
  EXPECT_EQ(with_inputs,
            "--listen=t.wav\n--script=ev.txt\nframes=120\npixels=64x40\nscript-bytes=0000000000000001\n"
            "track-bytes=0000000000000002\nversion=1.0\n");
  EXPECT_NE(canonical(scripted, 120, {.script = 3, .track = 2}, "1.0"), with_inputs);
  EXPECT_NE(canonical(scripted, 120, {.script = 1, .track = 3}, "1.0"), with_inputs);
  EXPECT_NE(canonical(scripted, 120, {.script = 1, .track = 2}, "1.1"), with_inputs);
  // The fingerprint depends on the text alone and has a fixed length of 16 characters.
  EXPECT_EQ(run_fingerprint(base), run_fingerprint(base));
  EXPECT_NE(run_fingerprint(base), run_fingerprint(canonical({"--yaw", "2"})));
  EXPECT_EQ(run_fingerprint(base).size(), 16u);
}

// Lines are paired by the name before "=", not by position, so leaving out --orbit does not make
// the lines after it count as different. The first argument is the part's text and the second the
// join's; swapping them would reverse the wording. Several differences are joined with "; ", and
// equal texts give an empty string.
TEST(Parts, WhatDiffersBetweenTheOptions) {
  const std::string part = "--yaw=1\n--orbit\n--at=4\nframes=120\n";
  const std::tuple<const char*, std::string, std::string> cases[] = {
      {"a value", "--yaw=2\n--orbit\n--at=4\nframes=120\n", "--yaw=1 where the join has --yaw=2"},
      {"a flag left out", "--yaw=1\n--at=4\nframes=120\n", "--orbit, which the join lacks"},
      {"an option added", part + "--clean\n", "the join's --clean"},
      {"two at once", "--yaw=1\n--orbit\n--at=5\nframes=150\n",
       "--at=4 where the join has --at=5; frames=120 where the join has frames=150"},
      {"the same", part, ""},
  };
  for (const auto& [what, join, said] : cases) EXPECT_EQ(options_difference(part, join), said) << what;
  // A file's contents are said in words; a file on one side only is told by its option.
  const std::string scripted = "--script=ev.txt\nframes=120\nscript-bytes=00000000000000aa\n";
  // Without a script the part's script-bytes line has no partner either, but only the --script
  // option is reported, so one cause is not told twice.
  const std::tuple<const char*, std::string, std::string> files[] = {
      {"the script's bytes", "--script=ev.txt\nframes=120\nscript-bytes=00000000000000bb\n",
       "the --script file's contents differ"},
      {"no script", "frames=120\n", "--script=ev.txt, which the join lacks"},
  };
  for (const auto& [what, join, said] : files) EXPECT_EQ(options_difference(scripted, join), said) << what;
  EXPECT_EQ(options_difference("track-bytes=01\n", "track-bytes=02\n"), "the track's contents differ");
}

TEST(Parts, TagsReadBack) {
  // The values fit together: part 2 of 3 of 120 frames starts at 40 and holds 40. A rate of 1/3
  // has no finite decimal form, so a tag written with too few digits would read back as another
  // number.
  const PartTags tags{.fingerprint = "0123456789abcdef",
                      .options = "--yaw=1\nframes=120\n",
                      .part = {2, 3},
                      .range = {40, 40},
                      .width = 320,
                      .height = 200,
                      .fps = 1.0 / 3.0,
                      .container = VideoContainer::Webm};
  auto read = read_part_tags(part_tags(tags));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read.value().fingerprint, tags.fingerprint);
  EXPECT_EQ(read.value().options, tags.options);
  EXPECT_EQ(read.value().part, tags.part);
  EXPECT_EQ(read.value().range, tags.range);
  EXPECT_EQ(read.value().width, 320u);
  EXPECT_EQ(read.value().height, 200u);
  EXPECT_EQ(read.value().fps, tags.fps);  // exactly
  EXPECT_EQ(read.value().container, VideoContainer::Webm);
  // A tag left out or spoilt names itself.
  const std::vector<std::pair<std::string, std::string>> whole = part_tags(tags);
  for (size_t i = 0; i < whole.size(); ++i) {
    // The empty string stands for removing the tag, "x" for replacing its value. A fresh copy is
    // taken each time, so exactly one tag is wrong.
    for (const char* spoilt : {"", "x"}) {
      std::vector<std::pair<std::string, std::string>> spoiled = whole;
      if (*spoilt) {
        spoiled[i].second = spoilt;
      } else {
        spoiled.erase(spoiled.begin() + static_cast<std::ptrdiff_t>(i));
      }
      auto failed = read_part_tags(spoiled);
      // Any fingerprint text reads, and the options' text may be anything or
      // absent (it only helps to say what differs).
      const bool free_text = whole[i].first == "KESTRO_OPTIONS" || (*spoilt && whole[i].first == "KESTRO_FINGERPRINT");
      // The fingerprint is excused only when replaced; leaving it out must still fail.
      if (free_text) {
        EXPECT_TRUE(failed) << whole[i].first;
        continue;
      }
      ASSERT_FALSE(failed) << whole[i].first << " = '" << spoilt << "'";
      EXPECT_NE(failed.error().find(whole[i].first), std::string::npos) << failed.error();
    }
  }
}

}  // namespace
}  // namespace kestro
