/*
 * Writes .mp4 and .webm files, and Matroska parts of them, through FFmpeg. open_video sets up
 * encoders, streams and buffers in a VideoFile and writes the header; add_video_picture and
 * add_video_sound then convert their input into reusable frames and pass them to encode, which
 * hands the packets to the muxer. open_copied_video instead takes pictures that are already
 * encoded, through add_video_packet, and encodes just the sound. finish_video has to come before
 * commit_video, because the encoders and the muxer hold data back until then. Errors come back as
 * a Failure, and the destructor frees whatever was set up by that point.
 */
#include "runtime/src/video/video_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <thread>

#include "runtime/src/format/av_error.h"
#include "runtime/src/format/format.h"

namespace kestro {
namespace {

Failure failed(const std::string& what, int code) { return Failure{what + ": " + av_error_text(code)}; }

// What each encoder makes, for the message that names a missing one.
const char* encoder_purpose(const char* name) {
  if (std::strcmp(name, "libx264") == 0) return "H.264 video for .mp4";
  if (std::strcmp(name, "libvpx-vp9") == 0) return "VP9 video for .webm";
  if (std::strcmp(name, "aac") == 0) return "AAC sound for .mp4";
  // Any other name ends up here, so an encoder added to video_encoders needs a comparison of its
  // own above.
  return "Opus sound for .webm";
}

// Picture quality: constant quality (h264_crf, vp9_crf); the default is sharp
// enough that a still frame comes back within a few levels of the rendered one.
constexpr const char* kH264Preset = "veryfast";
constexpr const char* kVp9Speed = "8";  // cpu-used: 0 slowest .. 9 fastest
// The encoders' threads. Each of x264's frame threads and each frame of
// look-ahead holds whole frames (about 8 MB apiece at 1920x1200), so the
// default of a thread and a half for every core kept hundreds of megabytes;
// x264 splits each frame into slices across its threads instead, and both
// look ahead no further than needed. Each thread also keeps buffers of its own
// in proportion to the frame (libvpx's about 5 MB apiece at 1920x1200, beside
// a 111 MB token store whatever the threads), so a large frame gets fewer
// (encoder_threads).
constexpr unsigned kMostEncoderThreads = 4;
// A pixel budget shared by the threads: encoder_threads allows as many threads as whole frames fit
// into it.
constexpr uint64_t kPixelsForEncoderThreads = uint64_t{4} * 1280 * 800;
constexpr const char* kH264Lookahead = "3";  // frames; x264 looks at least as far as its B-frames
constexpr const char* kVp9Lag = "0";         // frames held back for the realtime encoder's alt-ref
constexpr int64_t kAacBitrate = 192000;
constexpr int64_t kOpusBitrate = 160000;

// Sends `frame` (null: the end) to `codec` and writes every packet it gives.
Status encode(VideoFile& v, AVCodecContext* codec, AVStream* stream, const AVFrame* frame) {
  // A null frame puts the encoder into draining: it gives up the packets it held back and takes no
  // further frames.
  int sent = avcodec_send_frame(codec, frame);
  if (sent < 0) return failed("the encoder refused a frame", sent);
  // One frame may give no packet or several, and an encoder with unread output can refuse the next
  // frame, so this reads until nothing is left.
  for (;;) {
    int got = avcodec_receive_packet(codec, v.packet);
    // Neither is an error: EAGAIN means the encoder wants another frame first, AVERROR_EOF that it
    // is fully drained.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
    if (got < 0) return failed("the encoder failed", got);
    // The encoder stamps packets in its own time base, but avformat_write_header may have given
    // the stream another. At 30 frames a second, frame 3 becomes 100 in a stream that counts
    // milliseconds.
    av_packet_rescale_ts(v.packet, codec->time_base, stream->time_base);
    v.packet->stream_index = stream->index;
    int written = av_interleaved_write_frame(v.format, v.packet);  // takes the packet's data
    if (written < 0) return failed(v.file.path, written);
    // Output is buffered, so a failed write, such as on a full disk, may show up in the I/O
    // context and not in the call's own result.
    if (v.format->pb->error < 0) return failed(v.file.path, v.format->pb->error);
  }
  return ok_status();
}

// Opens the picture encoder, then builds the stream and the reusable frame from its context, which
// by then holds the settings the encoder really uses.
Status open_picture_codec(VideoFile& v, VideoContainer container, uint32_t width, uint32_t height, double fps,
                          uint32_t quality, bool lossless) {
  const char* name = lossless ? "ffv1" : video_encoders(container).picture;
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) return Failure{std::string("this system's FFmpeg has no ") + name + " encoder"};
  // Stored in v at once, so that the destructor frees the context if a later step returns early.
  AVCodecContext* c = v.picture_codec = avcodec_alloc_context3(codec);
  if (!c) return Failure{"the video encoder could not be set up"};
  c->width = static_cast<int>(width);
  c->height = static_cast<int>(height);
  c->pix_fmt = lossless ? AV_PIX_FMT_0RGB32 : AV_PIX_FMT_YUV420P;
  // The time base is one frame, so a picture's timestamp is simply its index. A rate of 12.5
  // becomes 25/2 and the time base 2/25 of a second.
  c->framerate = av_d2q(fps, 1 << 24);
  c->time_base = av_inv_q(c->framerate);
  c->color_range = AVCOL_RANGE_MPEG;
  c->colorspace = AVCOL_SPC_BT709;
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_IEC61966_2_1;  // the pictures are sRGB-encoded
  c->sample_aspect_ratio = AVRational{1, 1};
  // Some containers keep the codec's headers once, in the file's header, and not in the stream.
  // The encoder has to know before it is opened.
  if (v.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  c->thread_count = static_cast<int>(encoder_threads(width, height, std::thread::hardware_concurrency()));
  AVDictionary* options = nullptr;
  if (lossless) {
    // The pictures stay full-range RGB here, so the limited range and the BT.709 matrix set above
    // are replaced.
    c->color_range = AVCOL_RANGE_JPEG;
    c->colorspace = AVCOL_SPC_RGB;
    av_dict_set(&options, "slicecrc", "0", 0);
  } else if (container == VideoContainer::Mp4) {
    c->thread_type = FF_THREAD_SLICE;
    std::string crf;
    // The H.264 value can have a fraction, so it goes in as decimal text; the VP9 one is a whole
    // number.
    append_plain(crf, h264_crf(quality));
    av_dict_set(&options, "crf", crf.c_str(), 0);
    av_dict_set(&options, "preset", kH264Preset, 0);
    av_dict_set(&options, "rc-lookahead", kH264Lookahead, 0);
  } else {
    av_dict_set_int(&options, "crf", vp9_crf(quality), 0);
    // For libvpx, crf means constant quality when the bitrate is zero; with a bitrate set, that
    // would act as a limit on it.
    av_dict_set(&options, "b", "0", 0);
    av_dict_set(&options, "deadline", "realtime", 0);
    av_dict_set(&options, "cpu-used", kVp9Speed, 0);
    av_dict_set(&options, "row-mt", "1", 0);
    av_dict_set(&options, "lag-in-frames", kVp9Lag, 0);
  }
  int opened = avcodec_open2(c, codec, &options);
  // avcodec_open2 leaves the options it didn't recognise in the dictionary, so it is freed before
  // the result is checked and the early return leaks nothing.
  av_dict_free(&options);
  if (opened < 0) return failed(std::string("the ") + name + " encoder didn't start", opened);
  v.picture_stream = avformat_new_stream(v.format, nullptr);
  if (!v.picture_stream) return Failure{"the video stream could not be set up"};
  // A request to the muxer, which may pick another time base when the header is written; encode
  // reads the stream's value afresh for that reason.
  v.picture_stream->time_base = c->time_base;
  v.picture_stream->avg_frame_rate = c->framerate;
  // Copied after avcodec_open2, because the headers the encoder generates exist in the context
  // from then on.
  if (int copied = avcodec_parameters_from_context(v.picture_stream->codecpar, c); copied < 0)
    return failed("the video stream could not be set up", copied);

  v.picture = av_frame_alloc();
  if (!v.picture) return Failure{"out of memory"};
  // av_frame_get_buffer works out the planes from the format and size, so these have to be set
  // before it is called.
  v.picture->format = c->pix_fmt;
  v.picture->width = c->width;
  v.picture->height = c->height;
  v.picture->color_range = c->color_range;
  v.picture->colorspace = c->colorspace;
  v.picture->color_primaries = c->color_primaries;
  v.picture->color_trc = c->color_trc;
  if (int got = av_frame_get_buffer(v.picture, 0); got < 0) return failed("the picture buffer", got);
  return ok_status();
}

Status open_sound_codec(VideoFile& v, VideoContainer container, double rate) {
  const char* name = video_encoders(container).sound;
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) return Failure{std::string("this system's FFmpeg has no ") + name + " encoder"};
  const int sample_rate = static_cast<int>(rate);
  // A null list means the codec states no limits; otherwise the list ends with 0. libopus, for
  // one, takes 48000 but not 44100, so the rate is refused here with a message that names it.
  if (codec->supported_samplerates) {
    bool taken = false;
    for (const int* r = codec->supported_samplerates; *r != 0; ++r) taken |= *r == sample_rate;
    if (!taken)
      return Failure{std::string("the ") + name + " encoder doesn't take sound at " + std::to_string(sample_rate) +
                     " Hz"};
  }
  // Float samples, interleaved or planar, as the encoder takes them.
  AVSampleFormat format = AV_SAMPLE_FMT_NONE;
  // The first float format in the encoder's list wins. A null list, or one without float formats,
  // leaves NONE and fails below.
  for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (*f == AV_SAMPLE_FMT_FLT || *f == AV_SAMPLE_FMT_FLTP) {
      format = *f;
      break;
    }
  }
  if (format == AV_SAMPLE_FMT_NONE) return Failure{std::string("the ") + name + " encoder takes no float samples"};
  AVCodecContext* c = v.sound_codec = avcodec_alloc_context3(codec);
  if (!c) return Failure{"the sound encoder could not be set up"};
  c->sample_fmt = format;
  c->sample_rate = sample_rate;
  av_channel_layout_default(&c->ch_layout, 2);
  c->bit_rate = container == VideoContainer::Mp4 ? kAacBitrate : kOpusBitrate;
  // One tick is one sample, so sound timestamps are running sample counts (sound_next).
  c->time_base = AVRational{1, sample_rate};
  if (v.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (int opened = avcodec_open2(c, codec, nullptr); opened < 0)
    return failed(std::string("the ") + name + " encoder didn't start", opened);
  v.sound_stream = avformat_new_stream(v.format, nullptr);
  if (!v.sound_stream) return Failure{"the sound stream could not be set up"};
  v.sound_stream->time_base = c->time_base;
  if (int copied = avcodec_parameters_from_context(v.sound_stream->codecpar, c); copied < 0)
    return failed("the sound stream could not be set up", copied);

  v.sound_planar = format == AV_SAMPLE_FMT_FLTP;
  v.sound = av_frame_alloc();
  if (!v.sound) return Failure{"out of memory"};
  v.sound->format = c->sample_fmt;
  v.sound->sample_rate = c->sample_rate;
  // A frame_size of 0 means the encoder takes frames of any length, and 1024 samples are used
  // then. Otherwise the frames must have exactly the encoder's size, the last one excepted if it
  // allows that.
  v.sound->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
  if (int copied = av_channel_layout_copy(&v.sound->ch_layout, &c->ch_layout); copied < 0)
    return failed("the sound buffer", copied);
  if (int got = av_frame_get_buffer(v.sound, 0); got < 0) return failed("the sound buffer", got);
  return ok_status();
}

// Encodes the sound frame filled so far (at the end, a short one).
Status flush_sound_frame(VideoFile& v) {
  // Reached from finish_video when the sound ended exactly on a frame boundary, or when none came:
  // no empty frame is sent.
  if (v.sound_filled == 0) return ok_status();
  const int full = v.sound->nb_samples;
  if (v.sound_filled < full) {
    if (v.sound_codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) {
      v.sound->nb_samples = v.sound_filled;
    } else {  // pad with silence
      for (int ch = 0; ch < (v.sound_planar ? 2 : 1); ++ch) {
        float* data = reinterpret_cast<float*>(v.sound->data[ch]);
        // Floats per sample in one buffer: 1 when planar, 2 when left and right alternate. With
        // 300 of 1024 samples filled, the zeros cover 300 to 1023 in both planes, or 600 to 2047
        // in the single interleaved buffer.
        const int per = v.sound_planar ? 1 : 2;
        std::fill(data + v.sound_filled * per, data + full * per, 0.0f);
      }
    }
  }
  // The start of this frame in samples: full frames of 1024 begin at 0, 1024, 2048 and so on.
  v.sound->pts = v.sound_next;
  v.sound_next += v.sound->nb_samples;
  Status sent = encode(v, v.sound_codec, v.sound_stream, v.sound);
  // Undoes the shortening above, since add_video_sound takes the frame's capacity from nb_samples.
  v.sound->nb_samples = full;
  v.sound_filled = 0;
  return sent;
}

}  // namespace

// Looks at the last path component alone, so a dot in a folder name doesn't count. "a/b.x.WEBM"
// gives Webm, while "clips.mp4/take" and the bare name ".mp4" give nothing.
std::optional<VideoContainer> video_container_for(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (equals_ignoring_case(extension, "mp4")) return VideoContainer::Mp4;
  if (equals_ignoring_case(extension, "webm")) return VideoContainer::Webm;
  return std::nullopt;
}

VideoEncoders video_encoders(VideoContainer container) {
  if (container == VideoContainer::Mp4) return {"libx264", "aac"};
  return {"libvpx-vp9", "libopus"};
}

bool ffmpeg_has_encoder(const char* name) { return avcodec_find_encoder_by_name(name) != nullptr; }

// Asks for the sound encoder only if there will be sound, and reports the first one missing,
// pictures before sound. The lookup is a parameter, so a caller can supply its own in place of
// ffmpeg_has_encoder.
Status check_video_encoders(VideoContainer container, bool sound, bool (*has_encoder)(const char*)) {
  const VideoEncoders names = video_encoders(container);
  for (const char* name : {names.picture, sound ? names.sound : nullptr}) {
    if (name && !has_encoder(name))
      return Failure{std::string("this system's FFmpeg has no ") + name + " encoder (" + encoder_purpose(name) + ")"};
  }
  return ok_status();
}

Status check_video_rate(VideoContainer container, double fps) {
  // Matroska's clock counts milliseconds: past 1000 frames a second two
  // frames would share a timestamp.
  constexpr double kWebmMostFps = 1000.0;
  // Written as a negation, like the check below, so that a NaN, which fails any comparison, is
  // refused too.
  if (container == VideoContainer::Webm && !(fps <= kWebmMostFps)) {
    std::string text = "--fps ";
    append_plain(text, fps);
    return Failure{text + " is more than .webm can time: it counts milliseconds, so at most 1000 frames a second"};
  }
  if (!(fps > 0.0)) return Failure{"a video needs a positive frame rate"};
  return ok_status();
}

// 4:2:0 video keeps one colour sample for each 2x2 block, so an odd side loses its last row or
// column: 1081 becomes 1080. A side of 1 becomes 0, which open_video refuses.
uint32_t even_side(uint32_t side) { return side & ~1u; }

// The smallest of three limits: frames that fit the pixel budget, cores, and kMostEncoderThreads.
// With 8 cores, 1280x800 gets 4 threads, 1600x1000 gets 2 (4096000 / 1600000 rounded down) and
// 1920x1200 gets 1. A core count of 0, which is how hardware_concurrency says it doesn't know,
// counts as 1, and an empty picture doesn't divide by zero.
unsigned encoder_threads(uint32_t width, uint32_t height, unsigned cores) {
  const uint64_t pixels = std::max<uint64_t>(uint64_t{width} * height, 1);
  const uint64_t fit = std::max<uint64_t>(kPixelsForEncoderThreads / pixels, 1);
  return static_cast<unsigned>(std::min<uint64_t>({fit, std::max(cores, 1u), kMostEncoderThreads}));
}

double h264_crf(uint32_t quality) {
  // Capped first, because the unsigned subtraction below would wrap for a larger quality.
  const uint32_t q = std::min(quality, kMostQuality);
  // A lower crf means better quality: the top quality gives 0 and a step down adds 0.4, so ten
  // steps below the top give 4.
  return static_cast<double>(2 * (kMostQuality - q)) / 5.0;
}

int vp9_crf(uint32_t quality) {
  const uint32_t q = std::min(quality, kMostQuality);
  // Adds 1 for two steps of quality: one or two steps below the top give 1, three give 2.
  if (q >= kDefaultQuality) return static_cast<int>((kMostQuality - q + 1) / 2);  // halves round up
  // Below the default libvpx loses fidelity more slowly than x264 does, so
  // its scale is walked faster there: from 20 at the default to 58 at 0.
  constexpr uint32_t kAtDefault = (kMostQuality - kDefaultQuality) / 2, kMost = 58;
  // A straight line from kAtDefault to kMost; adding half the divisor before dividing rounds to
  // the nearest whole number. At quality 0 the fraction comes to exactly kMost - kAtDefault, which
  // gives 58.
  return static_cast<int>(kAtDefault +
                          ((kDefaultQuality - q) * (kMost - kAtDefault) + kDefaultQuality / 2) / kDefaultQuality);
}

// Also runs on a half-built VideoFile: the FFmpeg free functions accept null. The output is still
// open here unless finish_video closed it, and avformat_free_context frees the streams but not pb,
// so pb is closed first. The file itself is discarded last, once the muxer's output is closed.
VideoFile::~VideoFile() {
  if (format) {
    if (format->pb) avio_closep(&format->pb);
    avformat_free_context(format);
  }
  avcodec_free_context(&picture_codec);
  avcodec_free_context(&sound_codec);
  av_frame_free(&picture);
  av_frame_free(&sound);
  av_packet_free(&packet);
  sws_freeContext(convert);
  discard_file(file);
}

Result<std::unique_ptr<VideoFile>> open_video(const std::string& path, const VideoSpec& spec) {
  // With part_of set, the path's extension is not looked at: the encoders are chosen for that
  // container, but the part itself is written as Matroska.
  const std::optional<VideoContainer> container = spec.part_of ? spec.part_of : video_container_for(path);
  if (!container) return Failure{path + ": not a video file name (.mp4 or .webm)"};
  const uint32_t width = even_side(spec.width);
  const uint32_t height = even_side(spec.height);
  if (width == 0 || height == 0)
    return Failure{"a video can't be " + std::to_string(spec.width) + "x" + std::to_string(spec.height) + " pixels"};
  if (auto timed = check_video_rate(*container, spec.fps); !timed) return Failure{timed.error()};
  // FFmpeg's own messages would interleave with the run's lines; failures come
  // back as values instead.
  av_log_set_level(AV_LOG_QUIET);

  auto v = std::make_unique<VideoFile>();
  // The caller's size, not the even one: add_video_picture checks incoming rows against it, and
  // they still hold the odd last row and column.
  v->width = spec.width;
  v->height = spec.height;
  auto begun = begin_file(path);
  if (!begun) return Failure{begun.error()};
  v->file = std::move(begun.value());
  // FFmpeg reopens the file by name to move the index to the front, so it is
  // named through this process's descriptor: the same file whatever happens
  // to the folder meanwhile.
  const std::string url = "file:/proc/self/fd/" + std::to_string(v->file.fd);
  const char* muxer = spec.part_of ? "matroska" : *container == VideoContainer::Mp4 ? "mp4" : "webm";
  if (int made = avformat_alloc_output_context2(&v->format, nullptr, muxer, url.c_str()); made < 0 || !v->format)
    return failed("the video container could not be set up", made);

  // Set before avformat_write_header, which writes the metadata out.
  for (const auto& [key, value] : spec.tags) av_dict_set(&v->format->metadata, key.c_str(), value.c_str(), 0);
  // Lossless applies to parts alone; for a finished file the flag has no effect.
  if (auto opened =
          open_picture_codec(*v, *container, width, height, spec.fps, spec.quality, spec.part_of && spec.lossless);
      !opened)
    return Failure{opened.error()};
  if (spec.sound_rate > 0.0) {
    if (auto opened = open_sound_codec(*v, *container, spec.sound_rate); !opened) return Failure{opened.error()};
  }
  v->packet = av_packet_alloc();
  if (!v->packet) return Failure{"out of memory"};

  const AVPixelFormat source = spec.bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA;
  // Input and output sizes are equal, so this changes the pixel format and doesn't resize. It is
  // given the even sides, so an odd last row or column is never read.
  v->convert = sws_getContext(static_cast<int>(width), static_cast<int>(height), source, static_cast<int>(width),
                              static_cast<int>(height), v->picture_codec->pix_fmt,
                              SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
  if (!v->convert) return Failure{"the colour conversion could not be set up"};
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // Full-range input (1), limited-range output (0), both with BT.709 coefficients to match the
  // tags on the codec; swscale's default matrix is BT.601. The last three leave brightness,
  // contrast and saturation alone, 1 << 16 being 1.0 in fixed point.
  sws_setColorspaceDetails(v->convert, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);

  if (int opened = avio_open(&v->format->pb, url.c_str(), AVIO_FLAG_WRITE); opened < 0) return failed(path, opened);
  // Matroska's segment and track identifiers are random unless asked not to
  // be: without them one run's recording (or part) is byte for byte the next
  // one's.
  if (spec.part_of || *container == VideoContainer::Webm) v->format->flags |= AVFMT_FLAG_BITEXACT;
  AVDictionary* options = nullptr;
  // Moves the index to the front when the trailer is written, so that a player can start before it
  // has the whole file.
  if (*container == VideoContainer::Mp4 && !spec.part_of) av_dict_set(&options, "movflags", "+faststart", 0);
  // Streams, metadata and the open output have to be in place by now; the header also settles the
  // streams' time bases.
  int header = avformat_write_header(v->format, &options);
  av_dict_free(&options);
  if (header < 0) return failed(path, header);
  return v;
}

Status add_video_picture(VideoFile& v, uint64_t index, std::span<const uint8_t> rows, size_t stride) {
  // Stride is in bytes and may include padding, but has to hold 4 bytes per pixel. A 101x51
  // picture needs a stride of at least 404 and 51 full rows, though 100x50 pixels of it are
  // encoded.
  if (rows.size() < stride * v.height || stride < static_cast<size_t>(v.width) * 4)
    return Failure{"a picture of " + std::to_string(rows.size()) + " bytes is short of " + std::to_string(v.width) +
                   "x" + std::to_string(v.height) + " pixels"};
  // The encoder may still hold a reference to the previous picture. This gives the frame a buffer
  // of its own in that case, so the conversion doesn't overwrite pixels waiting to be encoded.
  if (int writable = av_frame_make_writable(v.picture); writable < 0) return failed("the picture buffer", writable);
  const uint8_t* source[1] = {rows.data()};
  const int source_stride[1] = {static_cast<int>(stride)};
  sws_scale(v.convert, source, source_stride, 0, v.picture->height, v.picture->data, v.picture->linesize);
  // In units of one frame, so an index left out becomes a gap in time, and the indices have to
  // rise from call to call.
  v.picture->pts = static_cast<int64_t>(index);
  return encode(v, v.picture_codec, v.picture_stream, v.picture);
}

Status add_video_sound(VideoFile& v, std::span<const float> stereo) {
  // A file opened without a sound rate has no sound frame, and sound given to it is dropped
  // without an error.
  if (!v.sound) return ok_status();
  size_t at = 0;
  const size_t samples = stereo.size() / 2;
  while (at < samples) {
    // Input of any length is cut into encoder-sized frames. With 1024-sample frames, 1500 samples
    // send one and leave 476 waiting in v.sound for the next call or for finish_video.
    const size_t room = static_cast<size_t>(v.sound->nb_samples - v.sound_filled);
    const size_t n = std::min(room, samples - at);
    const float* in = stereo.data() + 2 * at;
    // A frame the encoder still holds is not written into.
    if (v.sound_filled == 0) {
      if (int writable = av_frame_make_writable(v.sound); writable < 0) return failed("the sound buffer", writable);
    }
    if (v.sound_planar) {
      float* left = reinterpret_cast<float*>(v.sound->data[0]) + v.sound_filled;
      float* right = reinterpret_cast<float*>(v.sound->data[1]) + v.sound_filled;
      // Splits left-right pairs into the two planes; the interleaved case below can copy them as
      // they are.
      for (size_t k = 0; k < n; ++k) {
        left[k] = in[2 * k];
        right[k] = in[2 * k + 1];
      }
    } else {
      std::memcpy(reinterpret_cast<float*>(v.sound->data[0]) + 2 * v.sound_filled, in, n * 2 * sizeof(float));
    }
    v.sound_filled += static_cast<int>(n);
    at += n;
    // Sent as soon as it is full, which resets sound_filled to 0, so there is room on each pass of
    // the loop and it moves forward.
    if (v.sound_filled == v.sound->nb_samples) {
      if (auto sent = flush_sound_frame(v); !sent) return sent;
    }
  }
  return ok_status();
}

Status finish_video(VideoFile& v) {
  if (v.sound) {
    // The partly filled frame goes first, since the encoder accepts no frames after the null one
    // that follows.
    if (auto sent = flush_sound_frame(v); !sent) return sent;
    if (auto drained = encode(v, v.sound_codec, v.sound_stream, nullptr); !drained) return drained;
  }
  // A file from open_copied_video has no picture encoder, so there is nothing to drain.
  if (v.picture_codec) {
    if (auto drained = encode(v, v.picture_codec, v.picture_stream, nullptr); !drained) return drained;
  }
  // Also writes the packets the muxer still held back to interleave sound and pictures, so the
  // encoders have to be drained before it.
  if (int written = av_write_trailer(v.format); written < 0) return failed(v.file.path, written);
  if (v.format->pb->error < 0) return failed(v.file.path, v.format->pb->error);
  // Closing flushes the last buffered bytes and can fail in its own right. It also sets pb to
  // null, so the destructor doesn't close it again.
  if (int closed = avio_closep(&v.format->pb); closed < 0) return failed(v.file.path, closed);
  return ok_status();
}

Status commit_video(VideoFile& v) { return commit_file(v.file); }

// Sets up a file whose pictures are copied as encoded packets, described by picture, while sound
// is encoded as in open_video. There is no picture encoder, frame or converter, so pictures go in
// through add_video_packet and not add_video_picture.
Result<std::unique_ptr<VideoFile>> open_copied_video(const std::string& path, const AVCodecParameters* picture,
                                                     double fps, double sound_rate) {
  const std::optional<VideoContainer> container = video_container_for(path);
  if (!container) return Failure{path + ": not a video file name (.mp4 or .webm)"};
  if (auto timed = check_video_rate(*container, fps); !timed) return Failure{timed.error()};
  av_log_set_level(AV_LOG_QUIET);
  auto v = std::make_unique<VideoFile>();
  v->width = static_cast<uint32_t>(picture->width);
  v->height = static_cast<uint32_t>(picture->height);
  auto begun = begin_file(path);
  if (!begun) return Failure{begun.error()};
  v->file = std::move(begun.value());
  const std::string url = "file:/proc/self/fd/" + std::to_string(v->file.fd);
  const char* muxer = *container == VideoContainer::Mp4 ? "mp4" : "webm";
  if (int made = avformat_alloc_output_context2(&v->format, nullptr, muxer, url.c_str()); made < 0 || !v->format)
    return failed("the video container could not be set up", made);
  v->picture_stream = avformat_new_stream(v->format, nullptr);
  if (!v->picture_stream) return Failure{"the video stream could not be set up"};
  if (int copied = avcodec_parameters_copy(v->picture_stream->codecpar, picture); copied < 0)
    return failed("the video stream could not be set up", copied);
  v->picture_stream->codecpar->codec_tag = 0;  // the container's own tag for the codec
  const AVRational rate = av_d2q(fps, 1 << 24);
  v->picture_stream->time_base = av_inv_q(rate);
  v->picture_stream->avg_frame_rate = rate;
  // Kept because avformat_write_header below may replace the stream's time base, and
  // add_video_packet needs the one the packets are counted in.
  v->copied_time_base_num = v->picture_stream->time_base.num;
  v->copied_time_base_den = v->picture_stream->time_base.den;
  if (sound_rate > 0.0) {
    // Adds the second stream, so it has to happen before the header is written.
    if (auto opened = open_sound_codec(*v, *container, sound_rate); !opened) return Failure{opened.error()};
  }
  v->packet = av_packet_alloc();
  if (!v->packet) return Failure{"out of memory"};
  if (int opened = avio_open(&v->format->pb, url.c_str(), AVIO_FLAG_WRITE); opened < 0) return failed(path, opened);
  // As a recording's: one join of the parts is byte for byte the next one's.
  if (*container == VideoContainer::Webm) v->format->flags |= AVFMT_FLAG_BITEXACT;
  AVDictionary* options = nullptr;
  if (*container == VideoContainer::Mp4) av_dict_set(&options, "movflags", "+faststart", 0);
  int header = avformat_write_header(v->format, &options);
  av_dict_free(&options);
  if (header < 0) return failed(path, header);
  return v;
}

Status add_video_packet(VideoFile& v, AVPacket* packet) {
  // Expects timestamps in units of one frame at the rate given to open_copied_video, and changes
  // the caller's packet in place.
  av_packet_rescale_ts(packet, AVRational{v.copied_time_base_num, v.copied_time_base_den}, v.picture_stream->time_base);
  packet->stream_index = v.picture_stream->index;
  // The byte position in the file the packet came from means nothing here; -1 stands for unknown.
  packet->pos = -1;
  // Takes over the packet's reference and leaves it blank, even on failure, so the caller must not
  // use its data afterwards.
  int written = av_interleaved_write_frame(v.format, packet);
  if (written < 0) return failed(v.file.path, written);
  if (v.format->pb->error < 0) return failed(v.file.path, v.format->pb->error);
  return ok_status();
}

}  // namespace kestro
