#include "runtime/src/audio/decoder/decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "runtime/src/format/av_error.h"

namespace kestro {

// The converter's quality: libsamplerate's medium sinc, far faster than real
// time and clean for music.
constexpr int kConverter = SRC_SINC_MEDIUM_QUALITY;
// libsamplerate converts within ratios of 1/256 .. 256.
constexpr double kMaxRatio = 256.0;
constexpr size_t kMaxChunkSamples = 16384;
// How long the decoder sleeps when the ring is full.
constexpr auto kFullRingPause = std::chrono::milliseconds(2);

// A file FFmpeg reads, through the descriptor opened for it.
struct FfmpegInput {
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int taken = 0;          // samples per channel of `frame` already read
  bool holding = false;   // `frame` holds decoded samples
  bool draining = false;  // the file's packets are all sent
  bool ended = false;

  ~FfmpegInput() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

struct TrackDecoder::Work {
  std::string path;
  int fd = -1;
  SNDFILE* file = nullptr;              // libsndfile's reading, or
  std::unique_ptr<FfmpegInput> ffmpeg;  // FFmpeg's
  std::string ffmpeg_log;               // FFmpeg's messages on the decoder thread
  SRC_STATE* converter = nullptr;
  double ratio = 1.0;
  size_t chunk_frames = kDecodeChunkFrames;
  std::vector<float> raw;        // a chunk as read: chunk_frames x channels
  std::vector<float> stereo;     // the chunk in stereo
  std::vector<float> converted;  // the converter's output
  int64_t frames_read = 0;

  ~Work() {
    if (converter) src_delete(converter);
    if (file) sf_close(file);
    ffmpeg.reset();
    if (fd >= 0) close(fd);
  }
};

namespace {

// FFmpeg's messages go to the calling thread's catcher, if it has one, and
// nowhere else.
thread_local std::string* t_ffmpeg_log = nullptr;
constexpr size_t kMostLogBytes = 16384;

void catch_ffmpeg_log(void* context, int level, const char* format, va_list args) {
  if (!t_ffmpeg_log || level > AV_LOG_WARNING || t_ffmpeg_log->size() >= kMostLogBytes) return;
  char line[1024];
  int print_prefix = 0;  // no "[mp3float @ 0x...]": the address says nothing
  va_list copy;
  va_copy(copy, args);
  av_log_format_line2(context, level, format, copy, line, sizeof line, &print_prefix);
  va_end(copy);
  t_ffmpeg_log->append(line);
}

// Sets the calling thread's catcher for as long as it lives.
struct FfmpegLogScope {
  std::string* previous;
  explicit FfmpegLogScope(std::string& log) : previous(t_ffmpeg_log) {
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(catch_ffmpeg_log); });
    t_ffmpeg_log = &log;
  }
  ~FfmpegLogScope() { t_ffmpeg_log = previous; }
  FfmpegLogScope(const FfmpegLogScope&) = delete;
  FfmpegLogScope& operator=(const FfmpegLogScope&) = delete;
};

// Standard error, caught while libsndfile opens a file: its MPEG decoder
// (mpg123) prints its complaints there. The descriptor is swapped for a
// memory file for that moment only.
struct CaughtStderr {
  int saved = -1;
  int file = -1;
};

CaughtStderr catch_stderr() {
  CaughtStderr c;
  std::fflush(stderr);
  c.file = memfd_create("kestro-decoder-messages", MFD_CLOEXEC);
  if (c.file < 0) return c;
  c.saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (c.saved < 0 || dup2(c.file, 2) < 0) {
    if (c.saved >= 0) close(c.saved);
    close(c.file);
    return CaughtStderr{};
  }
  return c;
}

std::string release_stderr(CaughtStderr& c) {
  if (c.file < 0) return {};
  std::fflush(stderr);
  dup2(c.saved, 2);
  close(c.saved);
  std::string text(kMostLogBytes, '\0');
  const ssize_t got = pread(c.file, text.data(), text.size(), 0);
  close(c.file);
  c = CaughtStderr{};
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

// A decoder's messages as a clause of the one failure line: the first
// line, without mpg123's "[src/...:function():line] " source position, and
// how many more there were.
std::string folded_messages(const std::string& log) {
  std::vector<std::string_view> lines;
  std::string_view rest(log);
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.starts_with("[")) {
      if (const size_t close = line.find("] "); close != std::string_view::npos) line.remove_prefix(close + 2);
    }
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.empty()) return {};
  std::string text = " (the decoder said \"" + std::string(lines.front()) + "\"";
  if (lines.size() > 1) {
    text += log.size() >= kMostLogBytes ? ", and more" : ", and " + std::to_string(lines.size() - 1) + " more";
    text += lines.size() == 2 && log.size() < kMostLogBytes ? " line" : " lines";
  }
  return text + ")";
}

int read_descriptor(void* self, uint8_t* buffer, int size) {
  const int fd = *static_cast<int*>(self);
  for (;;) {
    const ssize_t got = read(fd, buffer, static_cast<size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t seek_descriptor(void* self, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(self);
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// Content FFmpeg recognises this weakly is not taken for audio: noise can
// look like a few MPEG frames.
constexpr int kLeastProbeScore = AVPROBE_SCORE_EXTENSION / 2;

// Opens the file at `fd` (read from its start) through FFmpeg: its best
// audio stream and that stream's decoder, one thread, on this thread's log.
Result<std::unique_ptr<FfmpegInput>> open_ffmpeg(int& fd) {
  if (lseek(fd, 0, SEEK_SET) != 0) return Failure{std::strerror(errno)};
  auto in = std::make_unique<FfmpegInput>();
  constexpr int kBufferBytes = 65536;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferBytes));
  if (!buffer) return Failure{"out of memory"};
  in->io = avio_alloc_context(buffer, kBufferBytes, 0, &fd, read_descriptor, nullptr, seek_descriptor);
  if (!in->io) {
    av_free(buffer);
    return Failure{"out of memory"};
  }
  in->format = avformat_alloc_context();
  if (!in->format) return Failure{"out of memory"};
  in->format->pb = in->io;
  in->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (int opened = avformat_open_input(&in->format, nullptr, nullptr, nullptr); opened < 0) {
    in->format = nullptr;  // freed by the failed open
    return Failure{av_error_text(opened)};
  }
  if (in->format->probe_score < kLeastProbeScore) return Failure{av_error_text(AVERROR_INVALIDDATA)};
  if (int found = avformat_find_stream_info(in->format, nullptr); found < 0) return Failure{av_error_text(found)};
  const AVCodec* codec = nullptr;
  in->stream = av_find_best_stream(in->format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (in->stream < 0 || !codec) return Failure{"it holds no sound FFmpeg decodes"};
  in->codec = avcodec_alloc_context3(codec);
  if (!in->codec) return Failure{"out of memory"};
  if (int copied = avcodec_parameters_to_context(in->codec, in->format->streams[in->stream]->codecpar); copied < 0)
    return Failure{av_error_text(copied)};
  in->codec->thread_count = 1;  // its messages stay on the decoder's thread
  in->codec->pkt_timebase = in->format->streams[in->stream]->time_base;
  if (int opened = avcodec_open2(in->codec, codec, nullptr); opened < 0) return Failure{av_error_text(opened)};
  in->packet = av_packet_alloc();
  in->frame = av_frame_alloc();
  if (!in->packet || !in->frame) return Failure{"out of memory"};
  return in;
}

// Sample `index` of `channel` in a decoded frame, as a float.
float frame_sample(const AVFrame& f, int channel, int index, int channels) {
  const auto format = static_cast<AVSampleFormat>(f.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const uint8_t* plane = f.extended_data[planar ? channel : 0];
  const size_t at = planar ? static_cast<size_t>(index) : static_cast<size_t>(index) * channels + channel;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return (static_cast<float>(plane[at]) - 128.0f) / 128.0f;
    case AV_SAMPLE_FMT_S16: return static_cast<float>(reinterpret_cast<const int16_t*>(plane)[at]) / 32768.0f;
    case AV_SAMPLE_FMT_S32:
      return static_cast<float>(static_cast<double>(reinterpret_cast<const int32_t*>(plane)[at]) / 2147483648.0);
    case AV_SAMPLE_FMT_S64:
      return static_cast<float>(static_cast<double>(reinterpret_cast<const int64_t*>(plane)[at]) /
                                9223372036854775808.0);
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(plane)[at];
    case AV_SAMPLE_FMT_DBL: return static_cast<float>(reinterpret_cast<const double*>(plane)[at]);
    default: return 0.0f;
  }
}

// Reads up to `frames` frames of `channels` interleaved floats through FFmpeg;
// fewer only at the end. A decoding failure sets `error`.
size_t read_ffmpeg(FfmpegInput& in, float* out, size_t frames, int channels, std::string& error) {
  size_t got = 0;
  while (got < frames) {
    if (in.holding) {
      const int n =
          static_cast<int>(std::min<size_t>(frames - got, static_cast<size_t>(in.frame->nb_samples - in.taken)));
      const int have = in.frame->ch_layout.nb_channels;
      for (int k = 0; k < n; ++k) {
        for (int c = 0; c < channels; ++c) {
          out[(got + static_cast<size_t>(k)) * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
              c < have ? frame_sample(*in.frame, c, in.taken + k, have) : 0.0f;
        }
      }
      got += static_cast<size_t>(n);
      in.taken += n;
      if (in.taken >= in.frame->nb_samples) {
        in.holding = false;
        av_frame_unref(in.frame);
      }
      continue;
    }
    if (in.ended) break;
    const int received = avcodec_receive_frame(in.codec, in.frame);
    if (received == 0) {
      in.holding = true;
      in.taken = 0;
      continue;
    }
    if (received == AVERROR_EOF) {
      in.ended = true;
      break;
    }
    if (received != AVERROR(EAGAIN)) {
      error = av_error_text(received);
      in.ended = true;
      break;
    }
    const int read = av_read_frame(in.format, in.packet);
    if (read == AVERROR_EOF) {
      in.draining = true;
      avcodec_send_packet(in.codec, nullptr);
      continue;
    }
    if (read < 0) {
      error = av_error_text(read);
      in.ended = true;
      break;
    }
    int sent = 0;
    if (in.packet->stream_index == in.stream) sent = avcodec_send_packet(in.codec, in.packet);
    av_packet_unref(in.packet);
    if (sent < 0) {
      error = av_error_text(sent);
      in.ended = true;
      break;
    }
  }
  return got;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// libsndfile's log names a data chunk whose length the file cannot hold:
// "data : 4294967040 (should be 192000)".
bool header_overstates_data(SNDFILE* file) {
  char log[4096] = {};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  const std::string_view text(log);
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    if ((line.starts_with("data") || line.starts_with("SSND")) && line.find("(should be") != std::string_view::npos)
      return true;
    at = end + 1;
  }
  return false;
}

// Silence for what is not a number; everything else within -1 .. 1.
float clean(float v) { return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f; }

// Pushes `count` samples, sleeping while the ring is full; false when asked to
// stop first.
bool push_samples(TrackDecoder& d, const float* data, size_t count) {
  Track& t = *d.track;
  while (count > 0) {
    if (d.stop.load(std::memory_order_acquire)) return false;
    const size_t n = t.samples.push_bulk(data, count);
    if (n == 0) {
      std::this_thread::sleep_for(kFullRingPause);
      continue;
    }
    data += n;
    count -= n;
    t.progress.fetch_add(1, std::memory_order_release);
    t.progress.notify_all();
  }
  return true;
}

// Runs the converter over `frames` stereo frames (none at the end of input)
// and pushes what it makes; false when asked to stop.
bool convert_and_push(TrackDecoder& d, size_t frames, bool end_of_input, std::string& failure) {
  TrackDecoder::Work& w = *d.work;
  const float* in = w.stereo.data();
  long left = static_cast<long>(frames);
  for (;;) {
    SRC_DATA data{};
    data.data_in = in;
    data.input_frames = left;
    data.data_out = w.converted.data();
    data.output_frames = static_cast<long>(w.converted.size() / 2);
    data.end_of_input = end_of_input ? 1 : 0;
    data.src_ratio = w.ratio;
    if (const int error = src_process(w.converter, &data); error != 0) {
      failure = std::string("the sample rate converter failed: ") + src_strerror(error);
      return true;
    }
    if (!push_samples(d, w.converted.data(), 2 * static_cast<size_t>(data.output_frames_gen))) return false;
    in += 2 * data.input_frames_used;
    left -= data.input_frames_used;
    if (left == 0 && (!end_of_input || data.output_frames_gen == 0)) return true;
  }
}

void decode(TrackDecoder& d) {
  TrackDecoder::Work& w = *d.work;
  Track& t = *d.track;
  FfmpegLogScope log(w.ffmpeg_log);
  const int channels = d.info.channels;
  std::string failure;
  bool stopped = false;
  for (;;) {
    if (d.stop.load(std::memory_order_acquire)) {
      stopped = true;
      break;
    }
    size_t frames = 0;
    std::string error;
    if (w.ffmpeg) {
      frames = read_ffmpeg(*w.ffmpeg, w.raw.data(), w.chunk_frames, channels, error);
      if (!error.empty()) error += folded_messages(w.ffmpeg_log);
    } else {
      const sf_count_t got = sf_readf_float(w.file, w.raw.data(), static_cast<sf_count_t>(w.chunk_frames));
      frames = got > 0 ? static_cast<size_t>(got) : 0;
      if (frames == 0 && sf_error(w.file) != SF_ERR_NO_ERROR) error = sf_strerror(w.file);
    }
    if (!error.empty()) {
      failure = "decoding stopped after " +
                seconds_text(static_cast<double>(w.frames_read + static_cast<int64_t>(frames)) / d.info.sample_rate) +
                ": " + error;
    }
    w.frames_read += static_cast<int64_t>(frames);
    for (size_t i = 0; i < frames; ++i) {
      const float* frame = w.raw.data() + i * static_cast<size_t>(channels);
      // Mono plays on both sides; more than two channels play their first
      // two, the front left and right of the usual layouts.
      w.stereo[2 * i] = clean(frame[0]);
      w.stereo[2 * i + 1] = clean(channels > 1 ? frame[1] : frame[0]);
    }
    const bool end = frames == 0;
    const bool pushed =
        w.converter ? convert_and_push(d, frames, end, failure) : push_samples(d, w.stereo.data(), 2 * frames);
    if (!pushed) {
      stopped = true;
      break;
    }
    if (end || !failure.empty()) break;
  }
  if (!stopped && failure.empty() && d.info.frames > 0 && w.frames_read < d.info.frames) {
    failure = "the file ends after " + std::to_string(w.frames_read) + " of the " + std::to_string(d.info.frames) +
              " frames its header announces";
  }
  if (!failure.empty()) {
    t.message = w.path + ": " + failure;
    t.status.store(TrackStatus::Failed, std::memory_order_release);
  } else if (!stopped) {
    t.status.store(TrackStatus::Ready, std::memory_order_release);
  }
  t.finished.store(true, std::memory_order_release);
  t.progress.fetch_add(1, std::memory_order_release);
  t.progress.notify_all();
}

}  // namespace

TrackDecoder::~TrackDecoder() { stop_track_decoder(*this); }

void stop_track_decoder(TrackDecoder& decoder) {
  decoder.stop.store(true, std::memory_order_release);
  if (decoder.thread.joinable()) decoder.thread.join();
  if (decoder.track && !decoder.track->finished.load(std::memory_order_acquire)) {
    decoder.track->finished.store(true, std::memory_order_release);
    decoder.track->progress.fetch_add(1, std::memory_order_release);
    decoder.track->progress.notify_all();
  }
}

std::shared_ptr<Track> failed_track(const std::string& message) {
  auto t = std::make_shared<Track>(2);
  t->message = message;
  t->status.store(TrackStatus::Failed, std::memory_order_release);
  t->finished.store(true, std::memory_order_release);
  return t;
}

void wait_for_track(Track& track, size_t samples) {
  for (;;) {
    const uint32_t seen = track.progress.load(std::memory_order_acquire);
    if (track.finished.load(std::memory_order_acquire) || track.samples.size() >= samples) return;
    track.progress.wait(seen, std::memory_order_acquire);
  }
}

Result<std::unique_ptr<TrackDecoder>> start_track_decoder(const std::string& path, float sample_rate) {
  auto fail = [&](const std::string& why) { return Failure{path + ": " + why}; };
  auto work = std::make_unique<TrackDecoder::Work>();
  work->path = path;
  // Opened without waiting (a named pipe would block until a writer came) and
  // accepted only as a regular file.
  work->fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (work->fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  if (fstat(work->fd, &st) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return fail("it is a directory");
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (const int flags = fcntl(work->fd, F_GETFL); flags < 0 || fcntl(work->fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return fail(std::strerror(errno));

  // libsndfile first, its MPEG decoder's complaints caught; MP3 itself is
  // read through FFmpeg, whose messages can be kept off the terminal while
  // the decoder thread runs.
  SF_INFO sf{};
  CaughtStderr caught = catch_stderr();
  // libsndfile gets a descriptor of its own, which it closes with the file,
  // or at once when the open fails.
  if (const int own = fcntl(work->fd, F_DUPFD_CLOEXEC, 3); own >= 0)
    work->file = sf_open_fd(own, SFM_READ, &sf, SF_TRUE);
  const std::string sndfile_said = release_stderr(caught);
  const std::string sndfile_reason = work->file ? std::string() : sf_strerror(nullptr);
  if (work->file && (sf.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
    sf_close(work->file);
    work->file = nullptr;
  }
  TrackFileInfo info;
  if (work->file) {
    info.sample_rate = static_cast<double>(sf.samplerate);
    info.channels = sf.channels;
    info.frames = sf.frames >= 0 && sf.frames < SF_COUNT_MAX ? static_cast<int64_t>(sf.frames) : -1;
    if (info.frames >= 0 && sf.samplerate > 0) info.seconds = static_cast<double>(info.frames) / sf.samplerate;
    SF_FORMAT_INFO name{};
    name.format = sf.format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &name, sizeof name) == 0 && name.name) info.format = name.name;
  } else {
    FfmpegLogScope log(work->ffmpeg_log);
    auto opened = open_ffmpeg(work->fd);
    if (!opened) {
      // Neither reads it: libsndfile's reason, unless it took the file for
      // MP3, and FFmpeg's.
      const std::string ffmpeg_reason = opened.error() + folded_messages(work->ffmpeg_log);
      if (sndfile_reason.empty()) return fail(ffmpeg_reason);
      // mpg123 speaks only when libsndfile took the file for MPEG audio,
      // whatever its own reason then says.
      const std::string sndfile_text =
          sndfile_said.empty() ? sndfile_reason : "no MPEG audio found" + folded_messages(sndfile_said);
      return fail(sndfile_text + " (FFmpeg: " + ffmpeg_reason + ")");
    }
    work->ffmpeg = std::move(opened.value());
    work->ffmpeg_log.clear();
    const AVCodecContext& c = *work->ffmpeg->codec;
    const AVStream& stream = *work->ffmpeg->format->streams[work->ffmpeg->stream];
    info.sample_rate = static_cast<double>(c.sample_rate);
    info.channels = c.ch_layout.nb_channels;
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
      info.seconds = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    } else if (work->ffmpeg->format->duration != AV_NOPTS_VALUE && work->ffmpeg->format->duration > 0) {
      info.seconds = static_cast<double>(work->ffmpeg->format->duration) / AV_TIME_BASE;
    }
    if (work->ffmpeg->format->iformat->long_name) info.format = work->ffmpeg->format->iformat->long_name;
  }
  if (info.channels < 1) return fail("it has no channels");
  const double ratio = static_cast<double>(sample_rate) / info.sample_rate;
  if (!(info.sample_rate > 0.0) || !(ratio <= kMaxRatio && ratio >= 1.0 / kMaxRatio))
    return fail("its sample rate of " + std::to_string(static_cast<long long>(info.sample_rate)) +
                " Hz is out of range");
  if (work->file && header_overstates_data(work->file))
    return fail("its header announces more audio than the file holds");

  auto d = std::make_unique<TrackDecoder>();
  d->info = info;
  d->sample_rate = sample_rate;
  const size_t ring_frames = static_cast<size_t>(std::ceil(kTrackRingSeconds * static_cast<double>(sample_rate)));
  d->track = std::make_shared<Track>(2 * ring_frames);

  // A chunk holds at most kDecodeChunkFrames frames and 16384 samples, and
  // the converter's output at most kDecodeChunkFrames frames whatever the
  // ratio (it takes in only what fits), so memory never grows with the file.
  work->chunk_frames =
      std::max<size_t>(1, std::min(kDecodeChunkFrames, kMaxChunkSamples / static_cast<size_t>(info.channels)));
  work->raw.resize(work->chunk_frames * static_cast<size_t>(info.channels));
  work->stereo.resize(2 * work->chunk_frames);
  if (info.sample_rate != static_cast<double>(sample_rate)) {
    int error = 0;
    work->converter = src_new(kConverter, 2, &error);
    if (!work->converter) return fail(std::string("no sample rate converter: ") + src_strerror(error));
    work->ratio = ratio;
    work->converted.resize(2 * kDecodeChunkFrames);
  }
  d->work = std::move(work);
  TrackDecoder* raw = d.get();
  d->thread = std::thread([raw] { decode(*raw); });
  return d;
}

}  // namespace kestro
