// Writing frames as a video file through FFmpeg's libraries: ".mp4" holds
// H.264 (libx264) in yuv420p with its index at the front, and AAC sound;
// ".webm" holds VP9 (libvpx-vp9) in yuv420p and Opus sound. The extension is
// compared without regard to case.
//
// The pictures are sRGB-encoded 8-bit RGBA or BGRA; they are converted with
// the BT.709 matrix into limited-range YUV with 4:2:0 colour and tagged so.
// 4:2:0 needs even sides: an odd width or height loses its last column or row.
// The sound is stereo 32-bit float, interleaved.
//
// The file is written to a temporary file beside the target and renamed over
// it by commit_video; a video dropped before that leaves the target as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/src/base/file_write.h"
#include "runtime/src/base/result.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace kestro {

enum class VideoContainer { Mp4, Webm };

// The container `path`'s extension names, or nothing.
std::optional<VideoContainer> video_container_for(std::string_view path);

// The FFmpeg encoders a container's streams are made with.
struct VideoEncoders {
  const char* picture;  // "libx264", "libvpx-vp9"
  const char* sound;    // "aac", "libopus"
};
VideoEncoders video_encoders(VideoContainer container);

// Whether the system's FFmpeg has the encoder of that name.
bool ffmpeg_has_encoder(const char* name);

// Every encoder a video of `container` needs (the sound's when `sound`) is
// there; the failure names the first one missing:
// "this system's FFmpeg has no libx264 encoder (H.264 video for .mp4)".
Status check_video_encoders(VideoContainer container, bool sound,
                            bool (*has_encoder)(const char*) = ffmpeg_has_encoder);

// The frame rate against the container's clock: WebM times frames to the
// millisecond, so it takes at most 1000 frames a second; MP4 takes any rate
// from 0.001 to a million. The failure names the rate and the limit.
Status check_video_rate(VideoContainer container, double fps);

struct VideoSpec {
  uint32_t width = 0;  // of the pictures handed in
  uint32_t height = 0;
  double fps = 60.0;
  bool bgra = false;        // pictures in B, G, R, A order (else R, G, B, A)
  double sound_rate = 0.0;  // stereo sound at this rate; 0: no sound stream
  // A recording's part: the pictures encoded as for this container's video,
  // into a Matroska file (whatever the path's extension) that carries `tags`
  // as its global tags. Absent: the container the path's extension names.
  std::optional<VideoContainer> part_of;
  std::vector<std::pair<std::string, std::string>> tags;
  // With part_of: the pictures kept exactly, as FFV1 in 8-bit RGB (a part to
  // check pixel for pixel; such a part is not joined).
  bool lossless = false;
};

// The video's own size: the picture's, each side rounded down to even.
uint32_t even_side(uint32_t side);

struct VideoFile {
  PendingFile file;
  AVFormatContext* format = nullptr;
  AVCodecContext* picture_codec = nullptr;
  AVCodecContext* sound_codec = nullptr;
  AVStream* picture_stream = nullptr;
  AVStream* sound_stream = nullptr;
  AVFrame* picture = nullptr;  // yuv420p, reused for every frame
  AVFrame* sound = nullptr;    // one encoder frame of sound, filled across calls
  AVPacket* packet = nullptr;
  SwsContext* convert = nullptr;
  uint32_t width = 0;  // of the pictures handed in
  uint32_t height = 0;
  int sound_filled = 0;    // samples per channel in `sound` so far
  int64_t sound_next = 0;  // the next sound frame's first sample
  bool sound_planar = false;
  // A video of copied pictures: the time base their packets come in (the
  // stream's own may differ once the header is written).
  int copied_time_base_num = 0;
  int copied_time_base_den = 1;

  VideoFile() = default;
  VideoFile(const VideoFile&) = delete;
  VideoFile& operator=(const VideoFile&) = delete;
  // Releases the encoders and removes the temporary file unless finished.
  ~VideoFile();
};

// Creates the temporary file, sets up the encoders and writes the header. The
// failure says what could not be set up.
Result<std::unique_ptr<VideoFile>> open_video(const std::string& path, const VideoSpec& spec);

// Encodes picture number `index` (shown from index / fps): `rows` holds the
// picture's rows of `stride` bytes, top to bottom.
Status add_video_picture(VideoFile& video, uint64_t index, std::span<const uint8_t> rows, size_t stride);

// A video whose pictures are packets copied from other files (the parts of
// a recording), with a sound stream at `sound_rate` encoded here (none for 0).
// `picture` describes the copied stream; the packets' time base is 1 / fps.
Result<std::unique_ptr<VideoFile>> open_copied_video(const std::string& path, const AVCodecParameters* picture,
                                                     double fps, double sound_rate);
// Writes a copied picture packet, its timestamps in frames of the video's
// clock; the packet is taken (left blank).
Status add_video_packet(VideoFile& video, AVPacket* packet);

// Encodes the next stretch of sound, following what came before without a gap.
Status add_video_sound(VideoFile& video, std::span<const float> stereo);

// Drains the encoders and writes the index; the file is complete but still
// the temporary one.
Status finish_video(VideoFile& video);
// Flushes the finished file to the disk and renames it over the target.
Status commit_video(VideoFile& video);

}  // namespace kestro
