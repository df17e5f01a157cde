// A live input: the desktop's own sound (the default output's monitor) or the
// microphone (the default input), heard through the sound server's protocol
// (libpulse; PipeWire serves the same protocol) and never played back.
//
// Threads: libpulse's threaded main loop runs the server client on a thread of
// its own. Its read callback pushes the samples, mono f32 at the engine's rate,
// into the capture's ring, which the window thread's analysis drains; the two
// share nothing else but the `lost` flag and the text written before it is
// raised. The stream asks for 10 ms fragments, so that from the sound to the
// analysis the capture adds about one fragment.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <kestro/audio.h>

#include "runtime/src/audio/ring/ring.h"
#include "runtime/src/base/result.h"

namespace kestro {

// What the server client holds (capture.cpp).
struct PulseClient;

// The samples a capture's ring holds: over a second at 48000 Hz.
constexpr size_t kCaptureRingCapacity = 65536;
// The fragment the stream asks the server for.
constexpr double kCaptureFragmentSeconds = 0.010;

struct LiveCapture {
  LiveInput input = LiveInput::None;
  float sample_rate = 48000.0f;
  // The device heard, as the statistics name it: "monitor of SINK" for the
  // desktop's sound, the source's name for the microphone.
  std::string device_text;
  // Capture thread to window thread: the mono samples as they arrive.
  SpscRing<float> samples{kCaptureRingCapacity};
  // Raised by the capture thread when the server or the device went away,
  // after `lost_reason` is written.
  std::atomic<bool> lost{false};
  std::string lost_reason;
  std::unique_ptr<PulseClient> client;

  LiveCapture();
  LiveCapture(const LiveCapture&) = delete;
  LiveCapture& operator=(const LiveCapture&) = delete;
  // Stops the stream and the client's thread.
  ~LiveCapture();
};

// "the desktop's sound" or "the microphone", as the messages name the input.
const char* live_input_description(LiveInput input);
// "system" or "mic", as the command line names it.
const char* live_input_name(LiveInput input);

// Connects to the default server (PULSE_SERVER, else the session's), never
// starting one, and starts recording `input` at `sample_rate`: on return the
// stream runs, or the failure says why (no server, no device; at most a few
// seconds for a server that doesn't answer).
Result<std::unique_ptr<LiveCapture>> start_live_capture(LiveInput input, float sample_rate);

}  // namespace kestro
