// Reading a recording's part back for a join: its global tags, its one video
// stream's description and its packets, in decode order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/src/base/result.h"

struct AVCodecParameters;
struct AVFormatContext;
struct AVPacket;

namespace kestro {

struct VideoPart {
  std::string path;
  AVFormatContext* format = nullptr;
  int stream = -1;  // the video stream's index
  AVPacket* packet = nullptr;
  std::vector<std::pair<std::string, std::string>> tags;  // the file's global tags

  VideoPart() = default;
  VideoPart(const VideoPart&) = delete;
  VideoPart& operator=(const VideoPart&) = delete;
  ~VideoPart();
};

// Opens the file and finds its video stream; the failure says why it isn't a
// readable video.
Result<std::unique_ptr<VideoPart>> open_video_part(const std::string& path);

// The video stream's description (borrowed from the part).
const AVCodecParameters* video_part_stream(const VideoPart& part);
// Its codec as a person names it: "H.264", "VP9", "FFV1", or FFmpeg's name.
std::string video_part_codec_name(const VideoPart& part);
// Whether two parts' streams have the same codec, size and extradata (what a
// decoder needs before the first packet).
bool same_video_stream(const VideoPart& a, const VideoPart& b);

// The next video packet in decode order, its pts counted in frames at `fps`
// (dts left as read); nothing at the end of the file. The packet is the
// part's own, valid until the next call.
Result<AVPacket*> next_video_part_packet(VideoPart& part, double fps);

}  // namespace kestro
