/*
 * Joins separately rendered parts of a recording into one video by copying their encoded packets,
 * without re-encoding. find_joined_parts comes first: it finds the part files beside the output
 * and reads each one through to check it. open_joined_video then starts the output, and
 * copy_joined_packets, called as frames go by, writes the packets due so far. The JoinedParts
 * passed along holds the paths and frame ranges in part order, the delay that all the dts share,
 * and the place reached in copying. Sound comes in separately through joined_sound_sink.
 */
#include "runtime/src/headless/join.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <filesystem>
#include <map>

#include "runtime/src/format/escape.h"

namespace kestro {
namespace {

// The codec a joined container takes.
const char* codec_for(VideoContainer container) { return container == VideoContainer::Mp4 ? "H.264" : "VP9"; }
// Here and in codec_for, whatever isn't Mp4 is taken as WebM, so a third container would need a
// branch in both.
const char* extension_of(VideoContainer container) { return container == VideoContainer::Mp4 ? ".mp4" : ".webm"; }

// The last frame is included: first 10 and count 5 read "frames 10 to 14". An empty range has no
// last frame, and the subtraction would put one before the first, so it gets its own words.
std::string frames_text(FrameRange range) {
  if (range.count == 0) return "no frames";
  return "frames " + std::to_string(range.first) + " to " + std::to_string(range.first + range.count - 1);
}

// The part files beside `out` by the K and N their names give.
struct NamedPart {
  PartSpec part;
  std::string path;
};

std::vector<NamedPart> parts_beside(const std::string& out) {
  const std::filesystem::path target(out);
  const std::string out_name = target.filename().string();
  // Empty when `out` is a bare file name. The working directory is searched then, but the paths
  // found stay bare too, so messages show them in the form the output was given.
  std::filesystem::path folder = target.parent_path();
  std::vector<NamedPart> found;
  // A folder that can't be opened sets this and yields no entries instead of throwing;
  // find_joined_parts then reports that there are no parts.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (const std::optional<PartSpec> part = part_of_file_name(out_name, name))
      found.push_back({*part, folder.empty() ? name : (folder / name).string()});
  }
  // Directory order is unspecified. Sorting by N, then K, then path makes the part that a failure
  // names the same from run to run.
  std::sort(found.begin(), found.end(), [](const NamedPart& a, const NamedPart& b) {
    return a.part.n != b.part.n ? a.part.n < b.part.n : a.part.k != b.part.k ? a.part.k < b.part.k : a.path < b.path;
  });
  return found;
}

// The count the most part files name (the smallest of equals).
uint32_t usual_count(const std::vector<NamedPart>& found) {
  std::map<uint32_t, size_t> by_count;
  for (const NamedPart& p : found) ++by_count[p.part.n];
  uint32_t best = 0;
  size_t most = 0;
  // The map goes through the counts in ascending order and a later one must be strictly more
  // frequent to win: two parts of 3 and two of 4 give 3.
  for (const auto& [n, count] : by_count)
    if (count > most) best = n, most = count;
  return best;
}

// Checks one part against the plan and against the first part; fills the
// delay its packets' dts need.
Status check_part(JoinedParts& parts, size_t index, const VideoPart* first) {
  const std::string& path = parts.paths[index];
  const std::string named = escaped(path);
  const JoinPlan& plan = parts.plan;
  const uint32_t n = static_cast<uint32_t>(parts.paths.size());
  // What the file's name promised: index 0 is part 1. The tags inside the file have to agree, so a
  // renamed part is caught.
  const PartSpec spec{static_cast<uint32_t>(index + 1), n};
  auto opened = open_video_part(path);
  if (!opened) return Failure{named + " doesn't open as a video: " + opened.error()};
  VideoPart& part = *opened.value();
  auto tags = read_part_tags(part.tags);
  if (!tags) return Failure{named + " is not a recording's part: " + tags.error()};
  const PartTags& t = tags.value();
  // Precondition: plan.out names a video container, as the optional is dereferenced here.
  const VideoContainer container = *video_container_for(plan.out);
  // Compared before the other tags, so that a difference in options is reported as itself and not
  // through its effects. When the two option texts show no difference, the message falls back on
  // the fingerprints.
  if (t.fingerprint != plan.fingerprint) {
    const std::string differs = options_difference(t.options, plan.options);
    return Failure{named + " was rendered with other options than this join's (" +
                   (differs.empty()
                        ? "its options' fingerprint is " + t.fingerprint + ", the join's " + plan.fingerprint
                        : escaped(differs)) +
                   ")"};
  }
  if (t.part != spec)
    return Failure{named + " says it is part " + std::to_string(t.part.k) + " of " + std::to_string(t.part.n) +
                   ", not part " + std::to_string(spec.k) + " of " + std::to_string(spec.n)};
  const FrameRange expected = parts.ranges[index];
  // The tags number frames as the app does, while the ranges count from the join's first frame.
  // With first_frame 100, a part tagged 150 starts at 50. The min keeps the subtraction from going
  // below zero; a part tagged 40 would come out as 0 and could pass for part 1, which is why the
  // condition below also compares the tag itself with first_frame.
  const FrameRange held{t.range.first - std::min(t.range.first, plan.first_frame), t.range.count};
  if (t.range.first < plan.first_frame || !(held == expected))
    return Failure{named + " holds " + frames_text(t.range) + ", but part " + std::to_string(spec.k) + " of " +
                   std::to_string(n) + " is " + frames_text({expected.first + plan.first_frame, expected.count})};
  if (t.width != plan.width || t.height != plan.height || t.fps != plan.fps || t.container != container)
    return Failure{named + " was made for a " + std::to_string(t.width) + "x" + std::to_string(t.height) +
                   " video for " + extension_of(t.container) + ", not for this " + std::to_string(plan.width) + "x" +
                   std::to_string(plan.height) + " one for " + extension_of(container)};
  if (video_part_codec_name(part) != codec_for(container))
    return Failure{named + " holds " + video_part_codec_name(part) + " video, and " + extension_of(container) +
                   " takes " + codec_for(container) + ": it can't be joined without re-encoding"};
  // The packets in decode order: as many as the frames, each frame's once;
  // the dts each needs trails its place by the most any packet's pts does.
  uint64_t count = 0;
  for (;;) {
    auto packet = next_video_part_packet(part, plan.fps);
    if (!packet) return Failure{named + " doesn't read: " + packet.error()};
    if (!packet.value()) break;
    const int64_t pts = packet.value()->pts;
    if (pts < 0 || static_cast<uint64_t>(pts) >= expected.count)
      return Failure{named + " holds a picture at frame " + std::to_string(pts) + " of its own, outside its " +
                     std::to_string(expected.count) + " frames"};
    // The packet's place in decode order less its pts. Packets with pts 0, 3, 1, 2 give 0, -2, 1,
    // 1, so the delay is 1 and the dts -1, 0, 1, 2 never pass the pts. The maximum runs over all
    // the parts, since one delay has to serve the whole joined stream.
    parts.delay = std::max(parts.delay, static_cast<int64_t>(count) - pts);
    ++count;
  }
  if (count != expected.count)
    return Failure{named + " holds " + std::to_string(count) + (count == 1 ? " picture" : " pictures") + ", not the " +
                   std::to_string(expected.count) + " of its frames"};
  // A part cut short may not say how it is encoded: its pictures are counted first.
  if (first && !same_video_stream(part, *first))
    return Failure{named + "'s video was encoded otherwise than " + escaped(first->path) +
                   "'s (the encoder's set-up differs): they can't be joined without re-encoding"};
  return ok_status();
}

// The pictures copied from the current part against the count its check
// found; `more`: it holds another beyond them.
Status check_copied_count(const JoinedParts& parts, bool more = false) {
  const uint64_t expected = parts.ranges[parts.current].count;
  // Asked at two moments: at a part's end, where too few pictures may have been copied, and when
  // another packet turns up after the full count. In the second the numbers are equal, so `more`
  // has to force the failure.
  if (!more && parts.copied == expected) return ok_status();
  const std::string held = more ? "more than " + std::to_string(parts.copied) : std::to_string(parts.copied);
  return Failure{escaped(parts.paths[parts.current]) + " changed while it was joined: it now holds " + held +
                 (parts.copied == 1 && !more ? " picture" : " pictures") + ", not the " + std::to_string(expected) +
                 " it held when checked"};
}

Status open_part_for_copy(JoinedParts& parts) {
  auto opened = open_video_part(parts.paths[parts.current]);
  if (!opened) return Failure{escaped(parts.paths[parts.current]) + " doesn't open as a video: " + opened.error()};
  parts.reader = std::move(opened.value());
  parts.copied = 0;
  return ok_status();
}

}  // namespace

Result<JoinedParts> find_joined_parts(const JoinPlan& plan) {
  JoinedParts parts;
  parts.plan = plan;
  const std::vector<NamedPart> found = parts_beside(plan.out);
  if (found.empty())
    return Failure{"no parts of " + escaped(plan.out) + " to join: none named " + escaped(plan.out) +
                   ".part-KKK-of-NNN.mkv beside it"};
  // This comes before the numbers are used: K - 1 indexes the slots below, and N sets how many
  // slots are allocated.
  for (const NamedPart& p : found) {
    if (p.part.k < 1 || p.part.k > p.part.n || p.part.n > kMostParts)
      return Failure{escaped(p.path) + " is named part " + std::to_string(p.part.k) + " of " +
                     std::to_string(p.part.n) + ", which no part is (K from 1 to N, N at most " +
                     std::to_string(kMostParts) + ")"};
  }
  // The most frequent N is taken as the right one so that the failure names the odd file: with
  // three parts of 4 and one of 3, the part of 3 is reported.
  const uint32_t n = usual_count(found);
  for (const NamedPart& p : found) {
    if (p.part.n != n)
      return Failure{escaped(p.path) + " is a part of " + std::to_string(p.part.n) + ", but the other parts are of " +
                     std::to_string(n)};
  }
  // One slot for each K, empty until a file claims it. A slot already filled means two files for
  // the same part; one still empty afterwards is a missing part. As N comes from the names, a
  // missing last part is noticed too.
  parts.paths.assign(n, std::string());
  for (const NamedPart& p : found) {
    std::string& slot = parts.paths[p.part.k - 1];
    if (!slot.empty())
      return Failure{escaped(slot) + " and " + escaped(p.path) + " are both part " + std::to_string(p.part.k) + " of " +
                     std::to_string(n)};
    slot = p.path;
  }
  for (uint32_t k = 1; k <= n; ++k) {
    if (parts.paths[k - 1].empty())
      return Failure{"the part " + escaped(part_file_path(plan.out, {k, n})) + " is missing (" + std::to_string(k) +
                     " of " + std::to_string(n) + ")"};
    parts.ranges.push_back(part_range(plan.frames, {k, n}));
  }
  // Part 1 stays open as the one whose stream the later parts are compared with. It is opened
  // again for this, as check_part closes its own reader on return, and it is null while part 1
  // itself is checked.
  std::unique_ptr<VideoPart> first;
  for (size_t i = 0; i < parts.paths.size(); ++i) {
    if (auto checked = check_part(parts, i, first.get()); !checked) return Failure{checked.error()};
    if (i == 0) {
      auto opened = open_video_part(parts.paths[0]);
      if (!opened) return Failure{escaped(parts.paths[0]) + " doesn't open as a video: " + opened.error()};
      first = std::move(opened.value());
    }
  }
  return parts;
}

// Needs the result of find_joined_parts. The output's stream is described by part 1 alone, which
// holds for the others because check_part compared them with it. `done` and `pending` are not
// reset here, so a JoinedParts serves one join.
Status open_joined_video(JoinedParts& parts, double sound_rate) {
  auto first = open_video_part(parts.paths[0]);
  if (!first) return Failure{escaped(parts.paths[0]) + " doesn't open as a video: " + first.error()};
  auto opened = open_copied_video(parts.plan.out, video_part_stream(*first.value()), parts.plan.fps, sound_rate);
  if (!opened) return Failure{opened.error()};
  parts.video = std::move(opened.value());
  parts.current = 0;
  return open_part_for_copy(parts);
}

namespace {

void take_joined_sound(void* self, const float* stereo, size_t samples) {
  JoinedParts& parts = *static_cast<JoinedParts*>(self);
  // The callback can't return a status, so the first failure is kept in `parts` and later sound is
  // dropped. copy_joined_packets doesn't look at it: the caller has to.
  if (!parts.failure.empty()) return;
  if (auto added = add_video_sound(*parts.video, {stereo, samples}); !added) parts.failure = added.error();
}

}  // namespace

// The sink keeps a pointer to `parts`, which must stay in place as long as the sink is used, and
// needs the video opened before sound arrives.
MixSink joined_sound_sink(JoinedParts& parts) { return MixSink{&parts, take_joined_sound}; }

// Writes the packets whose dts is at or before `frame`, going on to further parts as needed. The
// first one not yet due stays in `pending` for the next call. UINT64_MAX writes all that is left;
// it is tested apart because it would turn into -1 as a signed number.
Status copy_joined_packets(JoinedParts& parts, uint64_t frame) {
  while (!parts.done) {
    if (!parts.pending) {
      auto packet = next_video_part_packet(*parts.reader, parts.plan.fps);
      if (!packet) return Failure{escaped(parts.reader->path) + " doesn't read: " + packet.error()};
      if (!packet.value()) {
        // The part copied holds the pictures its check counted, or it
        // changed since.
        if (auto held = check_copied_count(parts); !held) return held;
        // The next part, or the end.
        if (++parts.current == parts.paths.size()) {
          // `current` is now one past the last part, so a later call must not reach the indexing
          // above; `done` makes it return at once.
          parts.done = true;
          parts.reader.reset();
          break;
        }
        if (auto opened = open_part_for_copy(parts); !opened) return opened;
        continue;
      }
      AVPacket* p = packet.value();
      // Tested before the packet is stamped: one beyond the count would get a dts that belongs to
      // the next part.
      if (parts.copied == parts.ranges[parts.current].count) return check_copied_count(parts, true);
      // The joined recording's frames count from its first one.
      const int64_t first = static_cast<int64_t>(parts.ranges[parts.current].first);
      // With a delay of 1 and part 2 starting at frame 50, its first packet gets dts 49 and its
      // pts 0 becomes 50. The last packet of part 1, the 50th, had dts 48, so the dts rise by one
      // across the seam, as a muxer needs.
      p->dts = first + static_cast<int64_t>(parts.copied) - parts.delay;
      p->pts += first;
      p->duration = 1;
      ++parts.copied;
      parts.pending = p;
    }
    // Due: its dts (in frames) is at or before `frame`.
    if (frame != UINT64_MAX && parts.pending->dts > static_cast<int64_t>(frame)) break;
    AVPacket* p = parts.pending;
    // Cleared before the write, so that a packet whose write failed isn't offered again by a later
    // call.
    parts.pending = nullptr;
    if (auto written = add_video_packet(*parts.video, p); !written) return written;
  }
  return ok_status();
}

}  // namespace kestro
