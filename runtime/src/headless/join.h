// Joining a recording's parts (`--join OUT`): the part files beside OUT are
// found and checked against the join's own run, then their video packets are
// copied into OUT in order, without re-encoding, their timestamps shifted to
// each part's place, beside the sound the join mixes over the whole run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/src/audio/audio.h"
#include "runtime/src/base/result.h"
#include "runtime/src/headless/parts.h"
#include "runtime/src/video/video_file.h"
#include "runtime/src/video/video_part.h"

namespace kestro {

// What the joined recording is: the parts must say the same of themselves.
struct JoinPlan {
  std::string out;
  std::string fingerprint;
  uint64_t first_frame = 0;  // the first frame recorded (--from)
  uint64_t frames = 0;       // the frames recorded, from first_frame on
  uint32_t width = 0;        // the video's pixel size
  uint32_t height = 0;
  double fps = 60.0;
};

struct JoinedParts {
  JoinPlan plan;
  std::vector<std::string> paths;  // part 1 .. N
  std::vector<FrameRange> ranges;  // each part's frames, counted from plan.first_frame
  int64_t delay = 0;               // frames by which a packet's dts trails its place in decode order
  std::unique_ptr<VideoFile> video;
  // The part being copied, the packets copied from it, and the packet read
  // but not yet written.
  size_t current = 0;
  std::unique_ptr<VideoPart> reader;
  uint64_t copied = 0;
  AVPacket* pending = nullptr;
  bool done = false;
  std::string sound_failure;  // the sound's encoding failed: the join stops
};

// Finds the parts beside plan.out and checks that they belong together and to
// this run; the failure names the part at fault (its path escaped) and why.
Result<JoinedParts> find_joined_parts(const JoinPlan& plan);

// Opens the joined recording's temporary file with a sound stream at
// `sound_rate` (none for 0).
Status open_joined_video(JoinedParts& parts, double sound_rate);

// The mix's sink: the sound encoded into the joined recording.
MixSink joined_sound_sink(JoinedParts& parts);

// Copies the packets due by frame `frame` (its dts at or before it), or every
// one left for UINT64_MAX.
Status copy_joined_packets(JoinedParts& parts, uint64_t frame);

}  // namespace kestro
