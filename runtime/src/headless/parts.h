// A recording split into frame ranges: `--record OUT --part K/N` renders the
// K-th of N equal ranges of the frames `--record OUT` alone would make into a
// part file beside OUT, tagged with what `--join OUT` checks before it joins
// the parts into OUT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/src/base/result.h"
#include "runtime/src/runner/app.h"
#include "runtime/src/video/video_file.h"

namespace kestro {

// The most parts a recording is split into.
inline constexpr uint32_t kMostParts = 999;

struct PartSpec {
  uint32_t k = 1;  // 1 .. n
  uint32_t n = 1;
  bool operator==(const PartSpec&) const = default;
};

// "K/N" with 1 <= K <= N <= kMostParts, each a plain count; the failure says
// what is wrong with the text: "--part 4/3: K must be from 1 to N".
Result<PartSpec> parse_part(std::string_view text);

// Frames [first, first + count) of a run.
struct FrameRange {
  uint64_t first = 0;
  uint64_t count = 0;
  bool operator==(const FrameRange&) const = default;
};
// Part K of N of `frames` frames: [floor((K-1) F / N), floor(K F / N)).
FrameRange part_range(uint64_t frames, PartSpec part);

// The part file beside `out`: "clip.mp4.part-003-of-008.mkv".
std::string part_file_path(const std::string& out, PartSpec part);
// The K and N a part file's name gives, for a file named after `out_name`
// (the name without its folder): "clip.mp4.part-3-of-8.mkv" and
// "clip.mp4.part-003-of-008.mkv" both give 3/8; other names give nothing.
std::optional<PartSpec> part_of_file_name(std::string_view out_name, std::string_view file_name);

// The frames rendered before a range's first frame to settle the picture's
// history (the frames before those are stepped without pictures). The
// sculpture's resolve blends at least 12% of each new frame and clamps its
// history to the new frame's neighbourhood: after 16 frames a part's first
// frames were within one level of the whole run's at 99.6% of pixels or more
// (orbiting, listening, at a render share of 0.5), after 24 at every pixel.
inline constexpr uint64_t kPartWarmupFrames = 24;

// The digests of the files a run reads its events and its sound from: a name
// given twice may hold other bytes.
struct RunInputDigests {
  std::optional<uint64_t> script;  // the --script file's bytes
  std::optional<uint64_t> track;   // the track's bytes
};

// The run's options as a canonical text: every option of the runtime's and
// the app's tables that is given in `args`, in the tables' order, as
// "NAME=VALUE" or "NAME" lines, except those that only name outputs or say how
// to split or join the run (--record, --capture, --part, --join and the
// comparison's and bench's options); then the frame count, the frame's pixel
// size, the digests of the script's and the track's bytes and the program's
// version. Two runs with the same text render the same frames.
std::string run_canonical_text(const AppConfig& config, Args args, uint64_t frames, uint32_t pixel_width,
                               uint32_t pixel_height, const RunInputDigests& inputs = {});
// The SipHash-1-3 of a file's bytes, read in pieces.
Result<uint64_t> file_bytes_digest(const std::string& path);
// Its SipHash-1-3, as 16 lower-case hex digits.
std::string run_fingerprint(const std::string& canonical_text);
// What differs between two canonical texts, for a person: "--at=1 where the
// join has --at=2", "--orbit, which the join lacks", "the join's --yaw=1",
// "the --script file's contents differ".
std::string options_difference(const std::string& part, const std::string& join);

// What a part file records of itself.
struct PartTags {
  std::string fingerprint;
  std::string options;  // the canonical text, for a join to say what differs (may be empty)
  PartSpec part;
  FrameRange range;
  uint32_t width = 0;  // the video's pixel size
  uint32_t height = 0;
  double fps = 60.0;
  VideoContainer container = VideoContainer::Mp4;  // the joined recording's
};
std::vector<std::pair<std::string, std::string>> part_tags(const PartTags& tags);
// The tags read back; the failure names the first one missing or malformed.
Result<PartTags> read_part_tags(const std::vector<std::pair<std::string, std::string>>& tags);

}  // namespace kestro
