// Recording a headless run as a video (--record): every frame's offscreen
// texture is read back while the next frame renders and handed, with the
// sound mixed for it, to an encoding thread through a few slots made once.
//
// On the main thread, per frame i: the texture is copied into readback buffer
// i mod 2 and its mapping requested; then frame i - 1's mapping is waited for
// and its rows copied into a free slot (waiting while the encoder is a few
// frames behind), so the GPU renders frame i while frame i - 1 is read. The
// encoding thread turns slots into the file; a failure there (a full disk)
// is seen by the main thread at the next frame, which stops the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/src/audio/audio.h"
#include "runtime/src/base/result.h"
#include "runtime/src/gpu/context.h"
#include "runtime/src/gpu/readback.h"
#include "runtime/src/headless/capture.h"
#include "runtime/src/video/handoff.h"
#include "runtime/src/video/video_file.h"

namespace kestro {

struct RecordSlot {
  enum class Kind : uint8_t { Picture, Sound, End };
  Kind kind = Kind::End;
  uint64_t index = 0;           // a picture's frame number
  std::vector<uint8_t> pixels;  // a picture's rows as the readback maps them
  std::vector<float> sound;     // interleaved stereo samples, at most a chunk
};

struct Recorder {
  std::string path;
  std::unique_ptr<VideoFile> video;  // the encoding thread's while it runs
  ReadbackRing readback;
  std::unique_ptr<Handoff<RecordSlot>> handoff;
  std::thread encoder;
  // Set by the encoding thread after it has written `failure`.
  std::atomic<bool> failed{false};
  std::string failure;
  // The main thread's own.
  bool waiting = false;         // a frame's readback has been started and not handed over
  uint64_t waiting_index = 0;   // that frame
  RecordSlot* sound = nullptr;  // a sound slot being filled
  std::string main_failure;     // a readback that failed
  uint64_t frames = 0;          // frames recorded: 0 to frames - 1

  Recorder() = default;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  // Stops the encoding thread if it runs; the temporary file goes with the video.
  ~Recorder();
};

// Opens the video at `path` for frames of the target's size at `fps` (with a
// stereo sound stream at `sound_rate`, or none for 0) and starts the encoding
// thread.
Result<std::unique_ptr<Recorder>> start_recorder(const GpuContext& gpu, const CaptureTarget& target,
                                                 const std::string& path, double fps, double sound_rate);
// The same with the rest of the video's description from `spec` (a part's
// container and tags); its size and channel order are the target's.
Result<std::unique_ptr<Recorder>> start_recorder(const GpuContext& gpu, const CaptureTarget& target,
                                                 const std::string& path, VideoSpec spec);

// After frame i has rendered (or was skipped, leaving the previous picture).
void record_frame(Recorder& r, const GpuContext& gpu, const CaptureTarget& target, uint64_t i);

// The mix's sink: the sound of the frames to come.
MixSink recorder_sink(Recorder& r);

// A failure in the encoding thread or a readback: the run should stop.
bool recorder_failed(const Recorder& r);

// Hands over the last frame (the texture as it is when no frame was
// recorded), waits for the encoding thread and writes the file's end; the file
// is still the temporary one.
Status finish_recorder(Recorder& r, const GpuContext& gpu, const CaptureTarget& target);
// Renames the finished file over the target.
Status commit_recorder(Recorder& r);
// Renames the finished file over `path` instead: the place of an
// interrupted recording's frames (partial_recording_path).
Status commit_recorder(Recorder& r, const std::string& path);
// Where an interrupted recording keeps its frames: beside the target, named
// after it, "clip.partial.mp4" for "clip.mp4".
std::string partial_recording_path(const std::string& path);
// Drops the recording: waits for the GPU's readbacks and the encoding thread;
// the temporary file is removed and the target left as it was.
void abandon_recorder(Recorder& r, const GpuContext& gpu);

// While a recording runs, SIGINT and SIGTERM are noted instead of ending the
// process at once, so that the run can stop and finish the frames done as
// the partial recording; a signal noted after the last frame changes nothing.
void catch_interrupts();
// The signal noted since catch_interrupts, or 0.
int interrupt_signal();
// The signals' default dispositions back.
void release_interrupts();

}  // namespace kestro
