/*
 * Reads a recorded part through FFmpeg's demuxer without decoding it. open_video_part fills a
 * VideoPart with the format context, the chosen stream, the tags and one packet, which
 * next_video_part_packet then reuses for each read. The other functions look only at the stream's
 * parameters, and they need a part that opened successfully.
 */
#include "runtime/src/video/video_part.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstring>

#include "runtime/src/format/av_error.h"

namespace kestro {

// Also runs for a part whose opening failed midway, so either pointer may still be null.
VideoPart::~VideoPart() {
  av_packet_free(&packet);
  if (format) avformat_close_input(&format);
}

Result<std::unique_ptr<VideoPart>> open_video_part(const std::string& path) {
  // This level is global to the process, so it silences FFmpeg's own messages everywhere, not just
  // for this part.
  av_log_set_level(AV_LOG_QUIET);
  auto part = std::make_unique<VideoPart>();
  part->path = path;
  if (int opened = avformat_open_input(&part->format, path.c_str(), nullptr, nullptr); opened < 0)
    return Failure{av_error_text(opened)};
  if (int found = avformat_find_stream_info(part->format, nullptr); found < 0)
    return Failure{"its streams don't read: " + av_error_text(found)};
  part->stream = av_find_best_stream(part->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (part->stream < 0) return Failure{"it holds no video"};
  const AVDictionaryEntry* entry = nullptr;
  // Handing the previous entry back continues the search after it. The strings are copied because
  // the entries belong to the format context.
  while ((entry = av_dict_get(part->format->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
    part->tags.emplace_back(entry->key, entry->value);
  part->packet = av_packet_alloc();
  if (!part->packet) return Failure{"out of memory"};
  return part;
}

const AVCodecParameters* video_part_stream(const VideoPart& part) {
  return part.format->streams[part.stream]->codecpar;
}

std::string video_part_codec_name(const VideoPart& part) {
  switch (video_part_stream(part)->codec_id) {
    case AV_CODEC_ID_H264: return "H.264";
    case AV_CODEC_ID_VP9: return "VP9";
    case AV_CODEC_ID_FFV1: return "FFV1";
    default: return avcodec_get_name(video_part_stream(part)->codec_id);
  }
}

bool same_video_stream(const VideoPart& a, const VideoPart& b) {
  const AVCodecParameters* x = video_part_stream(a);
  const AVCodecParameters* y = video_part_stream(b);
  if (x->codec_id != y->codec_id || x->width != y->width || x->height != y->height || x->format != y->format)
    return false;
  if (x->extradata_size != y->extradata_size) return false;
  // The size test comes first so that memcmp is not given null pointers when neither stream has
  // extradata.
  return x->extradata_size == 0 || std::memcmp(x->extradata, y->extradata, static_cast<size_t>(x->extradata_size)) == 0;
}

Result<AVPacket*> next_video_part_packet(VideoPart& part, double fps) {
  for (;;) {
    // Releases the packet handed out last time, or one just skipped, before its storage is filled
    // again.
    av_packet_unref(part.packet);
    const int read = av_read_frame(part.format, part.packet);
    // The end of the file is a success holding a null pointer, so callers must test the pointer as
    // well as the result.
    if (read == AVERROR_EOF) return static_cast<AVPacket*>(nullptr);
    if (read < 0) return Failure{av_error_text(read)};
    if (part.packet->stream_index != part.stream) continue;
    // The marker for a missing timestamp is a huge negative number, which would otherwise be
    // converted as if it were a time.
    if (part.packet->pts == AV_NOPTS_VALUE) return Failure{"a packet has no timestamp"};
    const AVRational base = part.format->streams[part.stream]->time_base;
    const double frames = static_cast<double>(part.packet->pts) * base.num / base.den * fps;
    // Rounding undoes the container's coarse clock: at 30 fps with a 1/1000 time base, frame 1 is
    // stored as 33, which gives 0.99 and becomes 1 again.
    part.packet->pts = static_cast<int64_t>(std::llround(frames));
    return part.packet;
  }
}

}  // namespace kestro
