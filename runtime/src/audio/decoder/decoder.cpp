#include "runtime/src/audio/decoder/decoder.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kestro {

// The converter's quality: libsamplerate's medium sinc, far faster than real
// time and clean for music.
constexpr int kConverter = SRC_SINC_MEDIUM_QUALITY;
// libsamplerate converts within ratios of 1/256 .. 256.
constexpr double kMaxRatio = 256.0;
constexpr size_t kMaxChunkSamples = 16384;
// How long the decoder sleeps when the ring is full.
constexpr auto kFullRingPause = std::chrono::milliseconds(2);

struct TrackDecoder::Work {
  std::string path;
  int fd = -1;
  SNDFILE* file = nullptr;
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
    if (fd >= 0) close(fd);
  }
};

namespace {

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
  const int channels = d.info.channels;
  std::string failure;
  bool stopped = false;
  for (;;) {
    if (d.stop.load(std::memory_order_acquire)) {
      stopped = true;
      break;
    }
    const sf_count_t got = sf_readf_float(w.file, w.raw.data(), static_cast<sf_count_t>(w.chunk_frames));
    const size_t frames = got > 0 ? static_cast<size_t>(got) : 0;
    if (frames == 0 && sf_error(w.file) != SF_ERR_NO_ERROR) {
      failure = "decoding stopped after " + seconds_text(static_cast<double>(w.frames_read) / d.info.sample_rate) +
                ": " + sf_strerror(w.file);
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

  SF_INFO info{};
  work->file = sf_open_fd(work->fd, SFM_READ, &info, SF_FALSE);
  if (!work->file) return fail(sf_strerror(nullptr));
  if (info.channels < 1) return fail("it has no channels");
  const double ratio = static_cast<double>(sample_rate) / static_cast<double>(info.samplerate);
  if (info.samplerate <= 0 || !(ratio <= kMaxRatio && ratio >= 1.0 / kMaxRatio))
    return fail("its sample rate of " + std::to_string(info.samplerate) + " Hz is out of range");
  if (header_overstates_data(work->file)) return fail("its header announces more audio than the file holds");

  auto d = std::make_unique<TrackDecoder>();
  d->info.sample_rate = static_cast<double>(info.samplerate);
  d->info.channels = info.channels;
  d->info.frames = info.frames >= 0 && info.frames < SF_COUNT_MAX ? static_cast<int64_t>(info.frames) : -1;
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
  if (static_cast<double>(info.samplerate) != static_cast<double>(sample_rate)) {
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
